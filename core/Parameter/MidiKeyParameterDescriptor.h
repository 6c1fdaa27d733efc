#pragma once

#include "Parameter/BasicParameterDescriptor.h"

namespace Calypter
{

/** A MIDI note number shown as a note name and octave, 60 being "C4" and 0
    "C-1". Stored as the plain integer; not continuous. Neither direction of
    the text conversion clips to the range. */
class MidiKeyParameterDescriptor : public BasicParameterDescriptor
{
public:
    MidiKeyParameterDescriptor(const char* name, int32_t minimum = 0, int32_t maximum = 127,
                               bool modulatable = false);

    /** Reads a note name with octave ("D#4", "c-1"; case and blanks around it
        do not matter) or a plain number; 60 for text that is neither. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    /** The note name of the int of the value (0 for other kinds), not clipped. */
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getMaxTextLength() const override { return 4; }

    static std::string noteNameOf(int32_t key);
    static int32_t keyOfNoteName(const std::string& text);
};

} // namespace Calypter
