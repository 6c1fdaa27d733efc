#pragma once

#include "Parameter/BasicParameterDescriptor.h"

namespace Calypter
{

/** The key of a scale, 0..11 from "C" to "B" with sharps ("C#", "D", ...),
    stored as the plain integer; not continuous. Immutable after construction;
    any thread. */
class KeySignatureParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** name is not copied (a static text). */
    explicit KeySignatureParameterDescriptor(const char* name, bool modulatable = false);

    /** The key's name; a value outside 0..11 is clipped first, one that is
        not an integer counts as 0. */
    std::string convertValueToText(const ParameterValue& value) const override;
    /** Blanks around the text removed and letters upper-cased: the first key
        whose letter is the text's first character and which is sharp exactly
        when the second character is "#" ("db" reads as D, 2); 0 when none. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    int32_t getMaxTextLength() const override { return 4; }

    static const char* const keyNames[12];
};

} // namespace Calypter
