#pragma once

#include "Performance/Notes/VoiceNoteRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Calypter
{

class MidiMessage;

/** The context's reusable note records: every note that a patch plays is
    described by a record taken here when the note is planned and given back
    when its voice ends. Records are never freed while the pool lives.

    Used on the engine's note path only (no lock). The pool grows by 16
    records when it runs dry, but only where growing is allowed: the audio
    side never allocates, so there an empty pool refuses (take answers null
    and the caller drops the note). */
class NoteRecordPool
{
public:
    /** Answers whether the calling thread may allocate; empty: always. */
    using GrowthCheck = std::function<bool()>;

    /** Makes initialCount records in the default state. */
    explicit NoteRecordPool(int32_t initialCount, GrowthCheck mayGrow = GrowthCheck());
    ~NoteRecordPool();

    NoteRecordPool(const NoteRecordPool&) = delete;
    NoteRecordPool& operator=(const NoteRecordPool&) = delete;

    /** Makes room for n more records in both lists, then n new free ones. */
    void grow(int32_t n);
    /** The most recently given back record; when none is free, grows by 16
        first where allowed, else answers null. Its key state is held again. */
    VoiceNoteRecord* take();
    /** A record as take gives it, with every field copied from the template,
        then the owner and both messages set; null as for take. */
    VoiceNoteRecord* takeFromTemplate(ProgramPatchBase* owner, const MidiMessage& noteMessage);
    /** Back onto the free records, detached from its wave-sequencer block
        (WaveSequencerSubRateParamsPool::detach). Never allocates: the free
        list has room for every record. */
    void giveBack(VoiceNoteRecord* record);
    /** The record's position among the owned records; -1 for another. */
    int32_t indexOf(const VoiceNoteRecord* record) const;

    int32_t getNumRecords() const { return static_cast<int32_t>(records.size()); }
    int32_t getNumFree() const { return static_cast<int32_t>(freeRecords.size()); }
    VoiceNoteRecord& getTemplate() { return templateRecord; }

private:
    VoiceNoteRecord templateRecord;
    std::vector<std::unique_ptr<VoiceNoteRecord>> records;
    std::vector<VoiceNoteRecord*> freeRecords;
    GrowthCheck mayGrow;
};

} // namespace Calypter
