#pragma once

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterTextConverter.h"

namespace Calypter
{

/** The wet/dry balance of an effect in whole percents of wet signal: 0 is
    "Dry", 100 "Wet", -100 "-Wet" (inverted wet), 30 "30:70". Stored as a
    float of the percent; continuous; always modulatable (default intensity
    0); coarse steps of 10. Immutable after construction; any thread. */
class WetDryPercentParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** "Dry", "Wet", "-Wet", else v, ":" and 100 - |v| (not clipped). Reads
        "DRY", "WET", "-WET" (ASCII case and blanks around them do not matter),
        else the leading integer as sscanf's "%d" reads it, limited to the
        int32 range, else 50. Stateless; one instance is shared. */
    class WetDryPercentParameterTextConverter : public ParameterTextConverter
    {
    public:
        std::string convertValueToText(int32_t value) const override;
        int32_t convertTextToValue(const std::string& text) const override;
    };

    /** name is not copied (a static text). */
    WetDryPercentParameterDescriptor(const char* name, int32_t minimum, int32_t maximum);

    int32_t getCoarseStepSize() const override { return 10; }

    /** The converter shared by every wet/dry descriptor, built on first use. */
    static const WetDryPercentParameterTextConverter& getSharedTextConverter();
};

} // namespace Calypter
