/*
 * Presets a cached-glyph label for combo boxes, buffered to an image so that unchanged text need
 * not be drawn again.
 */
#include "ComboBoxLabel.h"

namespace Calypter::Common
{

ComboBoxLabel::ComboBoxLabel(const juce::String& text, const juce::Font& font)
    : CachedGlyphLabel(text, font, juce::Justification::centredLeft)
{
    setBufferedToImage(true);
    setBorderSize(juce::BorderSize<int>(0, 4, 0, 2));
    setComponentID(componentId);
}

} // namespace Calypter::Common
