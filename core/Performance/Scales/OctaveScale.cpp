/*
 * Looks up a note's pitch offset by its pitch class relative to the key, and copies the twelve
 * offsets to and from messages.
 */
#include "Performance/Scales/OctaveScale.h"

namespace Calypter
{

float OctaveScale::getPitchOffset(uint8_t note, uint8_t key) const
{
    // With key 2, note 64 lies 62 steps above the key and reads entry 2.
    return pitchOffsets[static_cast<size_t>(pitchClass(note, key))];
}

void OctaveScale::writeToMessage(ZarvProtocolMessage::Scale& message) const
{
    ZarvProtocolMessage::Scale::Octave& octave = *message.mutable_octave();
    octave.clear_pitch_offset();
    octave.clear_pitch_offset_parts();
    for (float offset : pitchOffsets)
        octave.add_pitch_offset(offset);
}

void OctaveScale::readFromMessage(const ZarvProtocolMessage::Scale& message)
{
    if (!message.has_octave())
        return;
    const auto& offsets = message.octave().pitch_offset();
    for (int i = 0; i < 12 && i < offsets.size(); ++i)
        pitchOffsets[static_cast<size_t>(i)] = sanitise(offsets.Get(i));
}

} // namespace Calypter
