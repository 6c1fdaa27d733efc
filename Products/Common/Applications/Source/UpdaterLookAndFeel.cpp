/*
 * Gives the updater its dark list rows, link colour and button text. Even and odd rows share one
 * colour, so rows are told apart by the line drawn at the bottom of each.
 */
#include "UpdaterLookAndFeel.h"

#include <algorithm>

namespace Calypter::Common
{

UpdaterLookAndFeel::UpdaterLookAndFeel()
{
    setColour(listRowEvenColourId, juce::Colour(0xff202020));
    setColour(listRowOddColourId, juce::Colour(0xff202020));
    setColour(juce::HyperlinkButton::textColourId, juce::Colour(0xff2e7cd5).brighter(0.4f));
}

void UpdaterLookAndFeel::drawListRowBackground(juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    const int id = rowIsSelected ? accentColourId : (rowNumber % 2 == 0 ? listRowEvenColourId : listRowOddColourId);
    g.fillAll(findColour(id));

    // findColour expects a registered colour, so black stands in when the even row colour is not
    // set.
    const auto separator = (isColourSpecified(listRowEvenColourId) ? findColour(listRowEvenColourId)
                                                                    : juce::Colours::black).brighter(0.1f);
    const auto clip = g.getClipBounds();
    // An empty clip gives height 0 and draws no line.
    const int lineHeight = std::min(clip.getHeight(), 1);
    g.setColour(separator);
    g.fillRect(clip.getX(), clip.getBottom() - lineHeight, clip.getWidth(), lineHeight);
}

void UpdaterLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    g.setColour(getButtonTextColour(button, highlighted, down));
    g.setFont(getApplicationFont(15.0f));
    // One line at scale 1.0: a long text is shortened, not squeezed.
    g.drawFittedText(button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                     juce::Justification::centred, 1, 1.0f);
}

} // namespace Calypter::Common
