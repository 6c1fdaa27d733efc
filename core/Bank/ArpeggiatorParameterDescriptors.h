#pragma once

#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/MidiKeyParameterDescriptor.h"
#include "Parameter/TableStringListParameterDescriptor.h"

namespace Calypter
{

/** The chord trigger's advance group 0..4: 0 shows "None"; the whole texts
    "None" and "Off" read as 0, others as integers. */
class TriggerAdvanceGroupDescriptor : public IntegerParameterDescriptor
{
public:
    explicit TriggerAdvanceGroupDescriptor(const char* name);
    std::string convertValueToText(const ParameterValue& value) const override;
    ParameterValue convertTextToValue(const std::string& text) const override;
};

/** A MIDI key or none: -1 shows "Off"; the whole texts "None" and "Off"
    read as -1; other values and texts follow the MIDI key rules. */
class NoteWithOffDescriptor : public MidiKeyParameterDescriptor
{
public:
    explicit NoteWithOffDescriptor(const char* name = "NoteWithOffDescriptor");
    std::string convertValueToText(const ParameterValue& value) const override;
    ParameterValue convertTextToValue(const std::string& text) const override;
};

/** The string lists of the arpeggiator slot; each stores its position i as
    the wire number i (an unknown number reads as the first entry). */
namespace ArpeggiatorSlotDescriptors
{

template <int N>
class ArpListParameterDescriptor : public TableStringListParameterDescriptor<int32_t, int32_t, N, 0>
{
public:
    ArpListParameterDescriptor(const char* name, const char* const* names)
        : TableStringListParameterDescriptor<int32_t, int32_t, N, 0>(name, names, identity())
    {
    }

private:
    static std::array<int32_t, N> identity()
    {
        std::array<int32_t, N> table{};
        for (int i = 0; i < N; ++i)
            table[i] = i;
        return table;
    }
};

/** "Up", "Down", "Alt1", "Alt2", "Random". */
class ArpModeParameterDescriptor : public ArpListParameterDescriptor<5>
{
public:
    static const char* const names[5];
    explicit ArpModeParameterDescriptor(const char* name) : ArpListParameterDescriptor(name, names) {}
};

/** "1" .. "4". */
class ArpOctaveParameterDescriptor : public ArpListParameterDescriptor<4>
{
public:
    static const char* const names[4];
    explicit ArpOctaveParameterDescriptor(const char* name) : ArpListParameterDescriptor(name, names) {}
};

/** "Trigger As Played", "Trigger All Tones". */
class ArpFixedMotionParameterDescriptor : public ArpListParameterDescriptor<2>
{
public:
    static const char* const names[2];
    explicit ArpFixedMotionParameterDescriptor(const char* name) : ArpListParameterDescriptor(name, names) {}
};

/** "Up", "Down", "Both", "Parallel". */
class ArpOctaveMotionParameterDescriptor : public ArpListParameterDescriptor<4>
{
public:
    static const char* const names[4];
    explicit ArpOctaveMotionParameterDescriptor(const char* name) : ArpListParameterDescriptor(name, names) {}
};

/** "x1", "x2", "x4". */
class ArpStepsPerBeatParameterDescriptor : public ArpListParameterDescriptor<3>
{
public:
    static const char* const names[3];
    explicit ArpStepsPerBeatParameterDescriptor(const char* name) : ArpListParameterDescriptor(name, names) {}
};

/** "Normal", "Fixed". */
class ArpToneModeParameterDescriptor : public ArpListParameterDescriptor<2>
{
public:
    static const char* const names[2];
    explicit ArpToneModeParameterDescriptor(const char* name) : ArpListParameterDescriptor(name, names) {}
};

/** "As Played", "As Played(fill)", "Running up", "Up & Down". */
class ArpTypeParameterDescriptor : public ArpListParameterDescriptor<4>
{
public:
    static const char* const names[4];
    explicit ArpTypeParameterDescriptor(const char* name) : ArpListParameterDescriptor(name, names) {}
};

} // namespace ArpeggiatorSlotDescriptors
} // namespace Calypter
