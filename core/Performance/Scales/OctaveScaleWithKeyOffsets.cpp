/*
 * Corrects the octave table's offset by a second table indexed by key, and stores both tables side
 * by side in messages.
 */
#include "Performance/Scales/OctaveScaleWithKeyOffsets.h"

namespace Calypter
{

float OctaveScaleWithKeyOffsets::getPitchOffset(uint8_t note, uint8_t key) const
{
    // Key 14 reads key offset 2; a pitch offset of 0.5 and a key offset of 0.25 give 0.25.
    return pitchOffsets[static_cast<size_t>(pitchClass(note, key))] - keyOffsets[static_cast<size_t>(key % 12)];
}

void OctaveScaleWithKeyOffsets::writeToMessage(ZarvProtocolMessage::Scale& message) const
{
    ZarvProtocolMessage::Scale::OctaveWithKeyOffsets& scale = *message.mutable_octave_with_key_offsets();
    scale.clear_pitch_offset();
    scale.clear_key_offset();
    for (size_t i = 0; i < 12; ++i)
    {
        scale.add_pitch_offset(pitchOffsets[i]);
        scale.add_key_offset(keyOffsets[i]);
    }
}

void OctaveScaleWithKeyOffsets::readFromMessage(const ZarvProtocolMessage::Scale& message)
{
    if (!message.has_octave_with_key_offsets())
        return;
    const auto& scale = message.octave_with_key_offsets();
    // Stops at the shorter list, so entries change in pairs: 12 pitch offsets with 5 key offsets
    // replace the first 5 of each.
    for (int i = 0; i < 12 && i < scale.pitch_offset_size() && i < scale.key_offset_size(); ++i)
    {
        pitchOffsets[static_cast<size_t>(i)] = sanitise(scale.pitch_offset(i));
        keyOffsets[static_cast<size_t>(i)] = sanitise(scale.key_offset(i));
    }
}

} // namespace Calypter
