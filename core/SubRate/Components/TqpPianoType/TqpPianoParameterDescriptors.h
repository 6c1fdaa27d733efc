#pragma once

#include "Parameter/TableStringListParameterDescriptor.h"

#include <mutex>
#include <vector>

namespace Calypter
{

class Object;

/** "88 Keys", "92 Keys", "97 Keys" as 0..2. */
class ParameterDescriptorKeybedSize : public TableStringListParameterDescriptor<int32_t, int32_t, 3, 0>
{
public:
    static const char* const names[3];
    ParameterDescriptorKeybedSize(const char* name, bool modulatable);
};

/** "Stereo", "Left", "Right", "L + R" as 0..3. */
class ParameterDescriptorOutputSelect : public TableStringListParameterDescriptor<int32_t, int32_t, 4, 0>
{
public:
    static const char* const names[4];
    explicit ParameterDescriptorOutputSelect(const char* name);
};

/** The piano voice-model type objects that exist: each enters at
    construction and leaves at destruction. With them the process-wide
    piano-type-edit switch: a piano type is enabled for editing exactly while
    it is on. Any thread; guarded by its own mutex (a failed lock throws
    std::system_error). Lives for the whole run. */
class TqpPianoRegistry
{
public:
    /** Appends piano and sets its enabled flag to the switch, under the mutex. */
    static void add(Object* piano);
    /** Takes the first entry of piano out; the later ones move up. */
    static void remove(Object* piano);
    /** A copy of the entries, taken under the mutex. */
    static std::vector<Object*> getEntries();
    static std::mutex& getMutex();

    /** Off at start. */
    static bool isEditEnabled();
    /** When on differs from the switch: stores it and enables or disables
        every registered piano type to match, under the mutex. */
    static void setEditEnabled(bool on);

private:
    static std::vector<Object*>& entries();
    static bool& editEnabled();
};

/** The lower bound of the piano amplifier's per-voice velocity factor:
    1.0 minus the float below 1.0, that is 2^-24. */
inline constexpr float pianoAmpMinimumVelocityFactor = 1.0f - 0x1.fffffep-1f;

} // namespace Calypter
