/*
 * Draws a scroll bar in three layers: a full rectangle in the background colour, a track one pixel
 * smaller on each side, which leaves that rectangle visible as a frame, and a rounded thumb on
 * top.
 */
#include "ScrollBarLookAndFeel.h"

#include <algorithm>

namespace Calypter::Common
{

int ScrollBarLookAndFeel::getDefaultScrollbarWidth()
{
    return 12;
}

void ScrollBarLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width,
                                         int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                         bool isMouseOver, bool)
{
    const auto thumb = isScrollbarVertical ? juce::Rectangle<int>(x, thumbStartPosition, width, thumbSize)
                                           : juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height);

    g.setColour(scrollbar.findColour(juce::ScrollBar::backgroundColourId));
    g.fillRect(x, y, width, height);
    g.setColour(scrollbar.findColour(juce::ScrollBar::trackColourId));
    g.fillRect(x + 1, y + 1, std::max(width - 2, 0), std::max(height - 2, 0));

    auto colour = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    if (isMouseOver)
    {
        // Moves a channel a fifth of the way to 255: 100 becomes 255 - 155 * 0.8 = 131, and 255
        // stays 255. Alpha is passed on unchanged.
        const auto lighten = [](juce::uint8 c) { return static_cast<juce::uint8>(255 - (255 - c) * 0.8f); };
        colour = juce::Colour(lighten(colour.getRed()), lighten(colour.getGreen()), lighten(colour.getBlue()),
                              colour.getAlpha());
    }
    g.setColour(colour);
    // The thumb keeps 3 pixels clear on each side, so a 12-pixel bar shows a 6-pixel thumb; a
    // thumb shorter than 6 pixels gets size 0 instead of a negative one.
    g.fillRoundedRectangle(juce::Rectangle<int>(thumb.getX() + 3, thumb.getY() + 3, std::max(thumb.getWidth() - 6, 0),
                                                std::max(thumb.getHeight() - 6, 0))
                               .toFloat(),
                           4.0f);
}

} // namespace Calypter::Common
