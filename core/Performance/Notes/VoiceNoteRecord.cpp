/*
 * Copies note records field by field so that source can name the copy itself while the other
 * fields are taken over. A field added to the struct must be added to the assignment too, or
 * copies silently lose it.
 */
#include "Performance/Notes/VoiceNoteRecord.h"

namespace Calypter
{
VoiceNoteRecord::VoiceNoteRecord() : message(MidiMessage::noteOn(0, 60, 100)), secondMessage(message) {}

VoiceNoteRecord::VoiceNoteRecord(const VoiceNoteRecord& other)
{
    *this = other;
}

VoiceNoteRecord& VoiceNoteRecord::operator=(const VoiceNoteRecord& other)
{
    // Without this check, assigning a record to itself would overwrite a source that names another
    // record.
    if (this == &other)
        return *this;
    patch = other.patch;
    handOverPatch = other.handOverPatch;
    message = other.message;
    secondMessage = other.secondMessage;
    chordNoteIndex = other.chordNoteIndex;
    chordVelocity = other.chordVelocity;
    noteOffset = other.noteOffset;
    level = other.level;
    enabled = other.enabled;
    leader = other.leader;
    source = this;
    // The pointer is copied as it stands: the copy continues with the original's successor, not
    // with the original.
    nextInEntry = other.nextInEntry;
    waveSequencerState = other.waveSequencerState;
    vectorEG = other.vectorEG;
    unisonDetune = other.unisonDetune;
    unisonSpreadSign = other.unisonSpreadSign;
    value = other.value;
    pitchOffset = other.pitchOffset;
    randomSeed = other.randomSeed;
    randomValue = other.randomValue;
    delay = other.delay;
    startKind = other.startKind;
    keyState = other.keyState;
    unisonFollowers = other.unisonFollowers;
    cost = other.cost;
    soundingCost = other.soundingCost;
    streamCount = other.streamCount;
    ownCluster = other.ownCluster;
    return *this;
}

} // namespace Calypter
