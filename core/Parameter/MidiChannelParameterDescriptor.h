#pragma once

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterTextConverter.h"

namespace Calypter
{

/** A MIDI channel kept 0-based and shown from 1; -1 (when in range) is
    "None". Stored as the plain integer; not continuous. */
class MidiChannelParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** "None" for -1, else the decimal of value + 1. Reads "None" (exactly)
        as -1, else the text as strtol reads it in base 10, minus 1, limited to
        the int32 range. */
    class ParameterTextConverter : public IntegerNumberParameterTextConverter<0>
    {
    public:
        std::string convertValueToText(int32_t value) const override;
        int32_t convertTextToValue(const std::string& text) const override;
    };

    /** Range minimum..maximum: 0..15, or -1..15 for a channel that may be none. */
    MidiChannelParameterDescriptor(const char* name, int32_t minimum = 0, int32_t maximum = 15);

private:
    ParameterTextConverter channelTextConverter;
};

} // namespace Calypter
