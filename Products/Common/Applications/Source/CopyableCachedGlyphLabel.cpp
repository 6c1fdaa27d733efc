/*
 * Instantiates the copyable base for cached-glyph labels in this one translation unit and passes
 * the constructor's arguments through to it, the binding first and then the label's own.
 */
#include "CopyableCachedGlyphLabel.h"

namespace Calypter::Common
{

template class CopyableComponentBase<CachedGlyphLabel>;

CopyableCachedGlyphLabel::CopyableCachedGlyphLabel(CopyableBinding* binding, const juce::String& text,
                                                   const juce::Font& font, juce::Justification justification)
    : CopyableComponentBase<CachedGlyphLabel>(binding, text, font, justification)
{
}

CopyableCachedGlyphLabel::~CopyableCachedGlyphLabel()
{
    menu.reset();
}

} // namespace Calypter::Common
