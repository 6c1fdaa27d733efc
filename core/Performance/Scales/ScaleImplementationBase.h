#pragma once

#include "Bank/Scale.pb.h"

#include <cstdint>

namespace Calypter
{

/** One form of a scale's tuning table. Lookups read one table entry and
    allocate nothing; offsets read from a message that are not numbers read
    as 0, and entries a message leaves out stay 0. */
class ScaleImplementationBase
{
public:
    enum ScaleType
    {
        Octave = 0,
        OctaveWithKeyOffsets = 1,
        Arbitrary = 2
    };

    virtual ~ScaleImplementationBase() = default;

    /** The offset in semitones of note under base key key. */
    virtual float getPitchOffset(uint8_t note, uint8_t key) const = 0;
    virtual int getScaleType() const = 0;
    virtual void writeToMessage(ZarvProtocolMessage::Scale& message) const = 0;
    virtual void readFromMessage(const ZarvProtocolMessage::Scale& message) = 0;

protected:
    /** NaN reads as 0. */
    static float sanitise(float value) { return value == value ? value : 0.0f; }
    /** The pitch class of note counted from key, 0..11 (floor modulo). */
    static int pitchClass(uint8_t note, uint8_t key)
    {
        const int difference = static_cast<int>(note) - static_cast<int>(key);
        return ((difference % 12) + 12) % 12;
    }
};

} // namespace Calypter
