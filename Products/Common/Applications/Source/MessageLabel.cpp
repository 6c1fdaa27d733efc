/*
 * Draws a label whose text wraps, and measures the height that the wrapped text takes. Measuring
 * and painting build their layouts from the same attributed text and the same width less the side
 * borders, so a label given the measured height shows its whole text. A change of text calls the
 * parent's resized, where the parent can ask for the height again.
 */
#include "MessageLabel.h"

#include "WrappedText.h"

#include <cmath>

namespace Calypter::Common
{

MessageLabel::MessageLabel(const juce::String& componentName, const juce::String& text)
    : AsyncLabel(componentName, text)
{
    const auto border = getBorderSize();
    setBorderSize({ 0, border.getLeft(), 0, border.getRight() });
}

juce::AttributedString MessageLabel::getAttributedText() const
{
    juce::AttributedString text;
    text.setJustification(getJustificationType());
    auto colour = findColour(juce::Label::textColourId);
    if (! isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    text.append(getText(), getFont(), colour);
    return text;
}

int MessageLabel::getHeightForWidth(int width, int minimumHeight) const
{
    const auto border = getBorderSize();
    const int textWidth = width - border.getLeftAndRight();
    // With a width of 100 and side borders of 5 each, the text gets 90 pixels; at a width of 10 or
    // less there is nothing to wrap into.
    if (getText().isEmpty() || textWidth <= 0)
        return minimumHeight;
    juce::TextLayout layout;
    WrappedText::createLayout(layout, getAttributedText(), static_cast<float>(textWidth));
    // Rounded up, since a layout 26.4 high cut to 26 pixels would lose part of its last line.
    const int needed = static_cast<int>(std::ceil(layout.getHeight())) + border.getTopAndBottom();
    return std::max(needed, minimumHeight);
}

void MessageLabel::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::Label::backgroundColourId));
    if (! isBeingEdited() && getText().isNotEmpty())
    {
        const auto area = getBorderSize().subtractedFrom(getLocalBounds()).toFloat();
        if (area.getWidth() > 0.0f)
        {
            juce::TextLayout layout;
            WrappedText::createLayout(layout, getAttributedText(), area.getWidth());
            layout.draw(g, area);
        }
    }
    g.setColour(findColour(juce::Label::outlineColourId));
    g.drawRect(getLocalBounds());
}

void MessageLabel::textWasChanged()
{
    AsyncLabel::textWasChanged();
    // The parent sizes the label to its text.
    if (auto* parent = getParentComponent())
        parent->resized();
}

} // namespace Calypter::Common
