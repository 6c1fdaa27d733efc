#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{

/** A label that keeps the laid-out glyphs of its text instead of laying the
    text out on every repaint: they are laid out again when the label is resized
    or its text changes (a new font, border or justification shows from the
    next of these). The text fits into the bounds less the border on as many
    lines as the height holds whole lines of the font (at least one).

    Colours: the label's textColourId, or palette colour 37 of the look and feel
    while the label or a parent is disabled; the outline in outlineColourId,
    made darker(0.4) while disabled. Message thread only. */
class CachedGlyphLabel : public juce::Label
{
public:
    /** The text is the component name as well as the label's text. */
    CachedGlyphLabel(const juce::String& text, const juce::Font& font, juce::Justification justification);
    ~CachedGlyphLabel() override = default;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The colour the text is drawn in. */
    virtual juce::Colour getTextColour();
    /** The colour of the 1-pixel outline. */
    virtual juce::Colour getOutlineColour();

    /** The glyphs as laid out last (for inspection). */
    const juce::GlyphArrangement& getGlyphs() const { return glyphs; }

protected:
    void textWasChanged() override;

private:
    void rebuildGlyphs();

    juce::GlyphArrangement glyphs;
};

} // namespace Calypter::Common
