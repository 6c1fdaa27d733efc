/*
 * Draws a label from a glyph arrangement that is prepared ahead of painting. A resize or a text
 * change goes to rebuildGlyphs, which lays the text out inside the border, and paint then only
 * draws the stored result with the current colours. Code that changes what the layout depends on
 * must also trigger a rebuild, or the old glyphs stay on screen.
 */
#include "CachedGlyphLabel.h"

#include "CommonLookAndFeel.h"

namespace Calypter::Common
{

CachedGlyphLabel::CachedGlyphLabel(const juce::String& text, const juce::Font& font,
                                   juce::Justification justification)
    : juce::Label(text, text)
{
    setFont(font);
    if (getJustificationType() != justification)
        setJustificationType(justification);
}

void CachedGlyphLabel::rebuildGlyphs()
{
    // Cleared before the early return, so an empty text or an area without room leaves nothing to
    // draw.
    glyphs.clear();
    const auto border = getBorderSize();
    const auto area = juce::Rectangle<int>(border.getLeft(), border.getTop(),
                                           getWidth() - border.getLeftAndRight(),
                                           getHeight() - border.getTopAndBottom());
    const auto text = getText();
    if (text.isEmpty() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    const auto font = getFont();
    // An area 50 pixels high with a font height of 20 gives 2.5, cut to 2 lines; one 10 pixels
    // high gives 0, raised to 1.
    const int maxLines = juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
    glyphs.addFittedText(font, text, static_cast<float>(area.getX()), static_cast<float>(area.getY()),
                         static_cast<float>(area.getWidth()), static_cast<float>(area.getHeight()),
                         getJustificationType(), maxLines, getMinimumHorizontalScale());
}

void CachedGlyphLabel::resized()
{
    // This override replaces the base label's resizing, so an open editor has to be fitted here.
    if (auto* editor = getCurrentTextEditor())
        editor->setBounds(getLocalBounds());
    rebuildGlyphs();
}

void CachedGlyphLabel::textWasChanged()
{
    rebuildGlyphs();
}

void CachedGlyphLabel::paint(juce::Graphics& g)
{
    const auto background = findColour(juce::Label::backgroundColourId);
    g.fillAll(background);

    const bool editing = getCurrentTextEditor() != nullptr;
    if (! editing && g.clipRegionIntersects(getLocalBounds()))
    {
        g.setColour(getTextColour());
        g.setFont(getFont());
        glyphs.draw(g);
    }

    // While an editor is open a disabled label keeps the colour set last.
    g.setColour(editing && ! isEnabled() ? background : getOutlineColour());
    g.drawRect(getLocalBounds(), 1);
}

juce::Colour CachedGlyphLabel::getTextColour()
{
    if (isEnabled())
        return findColour(juce::Label::textColourId);
    return getLookAndFeel().findColour(CommonLookAndFeel::disabledLabelTextColourId);
}

juce::Colour CachedGlyphLabel::getOutlineColour()
{
    const auto outline = findColour(juce::Label::outlineColourId);
    return isEnabled() ? outline : outline.darker(0.4f);
}

} // namespace Calypter::Common
