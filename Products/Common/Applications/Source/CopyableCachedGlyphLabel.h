#pragma once

#include "CachedGlyphLabel.h"
#include "CopyableComponentBase.h"

namespace Calypter::Common
{

/** A cached-glyph label with the Copy / Paste menu of its binding's object.
    No screen of the updater shows one. Message thread only. */
class CopyableCachedGlyphLabel : public CopyableComponentBase<CachedGlyphLabel>
{
public:
    /** binding may be nullptr; not owned. */
    CopyableCachedGlyphLabel(CopyableBinding* binding, const juce::String& text, const juce::Font& font,
                             juce::Justification justification);
    ~CopyableCachedGlyphLabel() override;
};

} // namespace Calypter::Common
