/*
 * Looks up a note's pitch offset in a 128-entry table, whatever the key, and copies the table to
 * and from messages.
 */
#include "Performance/Scales/ArbitraryScale.h"

#include "SubRate/Midi/MidiStatus.h"

namespace Calypter
{

float ArbitraryScale::getPitchOffset(uint8_t note, uint8_t) const
{
    return pitchOffsets[MidiData::bitsOf(note)];
}

void ArbitraryScale::writeToMessage(ZarvProtocolMessage::Scale& message) const
{
    ZarvProtocolMessage::Scale::Arbitrary& arbitrary = *message.mutable_arbitrary();
    arbitrary.clear_pitch_offset();
    arbitrary.clear_pitch_offset_parts();
    for (float offset : pitchOffsets)
        arbitrary.add_pitch_offset(offset);
}

void ArbitraryScale::readFromMessage(const ZarvProtocolMessage::Scale& message)
{
    if (!message.has_arbitrary())
        return;
    const auto& offsets = message.arbitrary().pitch_offset();
    // Entries beyond 128 are ignored; a shorter list leaves the remaining offsets as they were,
    // which is zero in a new object.
    for (int i = 0; i < 128 && i < offsets.size(); ++i)
        pitchOffsets[static_cast<size_t>(i)] = sanitise(offsets.Get(i));
}

} // namespace Calypter
