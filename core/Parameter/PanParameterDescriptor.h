#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{

/** A pan position from -100 (hard left) to 100 (hard right), shown as "L37",
    "C0" or "R37" and stored as a float of the same number. */
class PanParameterDescriptor : public ScaledValueParameterDescriptor<1>
{
public:
    explicit PanParameterDescriptor(const char* name, bool modulatable = false);

    /** Reads "C0", "L<n>", "R<n>" or a plain number (case and blanks around
        the text do not matter); not clipped. Throws Poco::SyntaxException
        ("Not a valid integer") when the number part is no number. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    /** "L" or "R" and the amount, "C0" for 0 and for a value that is not an int; not clipped. */
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getCoarseStepSize() const override { return 10; }
    int32_t getMaxTextLength() const override { return 4; }
};

} // namespace Calypter
