/*
 * Hands out note records from a last-in, first-out free list of raw pointers, while a second list
 * owns them until the pool is destroyed. Returning a record first cuts its vector EG and
 * wave-sequencer ties. An empty free list leads to growth or to null, which takeFromTemplate
 * passes on.
 */
#include "Performance/Notes/NoteRecordPool.h"

#include "Performance/Notes/VoiceNoteListener.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"

#include <algorithm>

namespace Calypter
{

NoteRecordPool::NoteRecordPool(int32_t initialCount, GrowthCheck growthCheck) : mayGrow(std::move(growthCheck))
{
    grow(initialCount);
}

NoteRecordPool::~NoteRecordPool()
{
    freeRecords.clear();
    records.clear();
}

void NoteRecordPool::grow(int32_t n)
{
    if (n <= 0)
        return;
    const size_t total = records.size() + static_cast<size_t>(n);
    // Pointers already handed out survive a reallocation here, because each record is its own heap
    // object and only the owning pointers move.
    records.reserve(total);
    freeRecords.reserve(total);
    for (int32_t i = 0; i < n; ++i)
    {
        records.push_back(std::make_unique<VoiceNoteRecord>());
        freeRecords.push_back(records.back().get());
    }
}

VoiceNoteRecord* NoteRecordPool::take()
{
    if (freeRecords.empty())
    {
        // An empty check counts as permission, so only a check that answers false makes this fail.
        if (mayGrow && !mayGrow())
            return nullptr;
        grow(16);
    }
    VoiceNoteRecord* record = freeRecords.back();
    freeRecords.pop_back();
    record->keyState = VoiceNoteRecord::keyHeld;
    return record;
}

VoiceNoteRecord* NoteRecordPool::takeFromTemplate(ProgramPatchBase* owner, const MidiMessage& noteMessage)
{
    // The key state set by take is overwritten by the template copy below.
    VoiceNoteRecord* record = take();
    if (record == nullptr)
        return nullptr;
    *record = templateRecord;
    record->patch = owner;
    record->message = noteMessage;
    record->secondMessage = noteMessage;
    return record;
}

void NoteRecordPool::giveBack(VoiceNoteRecord* record)
{
    // A linked record that never got a voice no longer holds its vector EG.
    if (record != nullptr && record->vectorEG != nullptr)
    {
        VoiceNoteListener* vectorEG = record->vectorEG;
        // Cleared before the call, so the record no longer points at the listener while it runs.
        record->vectorEG = nullptr;
        vectorEG->dropPendingNote();
    }
    // The note's wave-sequencer block loses this user (and goes back with its last).
    if (record != nullptr)
        WaveSequencerSubRateParams::letGo(*record);
    // Room for every record was reserved as the pool grew.
    if (record != nullptr && freeRecords.size() < records.size())
        freeRecords.push_back(record);
}

int32_t NoteRecordPool::indexOf(const VoiceNoteRecord* record) const
{
    // Linear search in creation order; growth appends, so an index stays the same.
    const auto it = std::find_if(records.begin(), records.end(),
                                 [record](const std::unique_ptr<VoiceNoteRecord>& owned) { return owned.get() == record; });
    return it == records.end() ? -1 : static_cast<int32_t>(it - records.begin());
}

} // namespace Calypter
