#pragma once

#include "CachedGlyphLabel.h"

namespace Calypter::Common
{

/** The text box inside the framework's combo boxes: a cached-glyph label,
    centred-left, drawn through a cached image, with a border of 4 pixels on the
    left and 2 on the right, and the component ID "ComboBoxCachedGlyphLabel".
    The look and feel creates it (see CommonLookAndFeel::createComboBoxTextBox).
    Message thread only. */
class ComboBoxLabel : public CachedGlyphLabel
{
public:
    static constexpr const char* componentId = "ComboBoxCachedGlyphLabel";

    ComboBoxLabel(const juce::String& text, const juce::Font& font);
};

} // namespace Calypter::Common
