#pragma once

#include "Parameter/Modulation/FourLanes.h"
#include "Performance/VectorEG/PerformanceNoteVectorEG.h"
#include "Performance/VectorEG/PerformanceVectorEG.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Calypter
{

class Context;
class MidiMessage;
class PerformanceSoundServices;
class ProgramPatchBase;
class RhythmicStepGeneratorSubRateParams;

/** The run-time side of the performances' vector envelopes, one per engine
    context. It runs a performance's ClassicVectorEG once per engine slot
    (the performance-wide run: started by the rise of the performance's
    gate, released by its fall) and once per played note (note vector EGs:
    started when the note's first voice sounds, released at the note-off
    under the damper and sostenuto rules), and writes each run's outputs
    and vector weights into the voices that follow it.

    Note vector EGs and their blocks are made ahead (the most voices) and
    reused through index lists. The pool grows by 16 where growing is
    allowed (off the engine's audio side); there an empty pool gives a note
    none, and its voices follow the performance-wide run.

    Threads: the engine thread that plays the performances' MIDI and blocks;
    grow off it. No lock. */
class VectorEGPool
{
public:
    /** Answers whether the calling thread may allocate; empty: always. */
    using GrowthCheck = std::function<bool()>;
    static constexpr int32_t growthStep = 16;
    static constexpr int numSlots = 2;

    /** Both performance-wide runs reset; then the most voices' note vector EGs. */
    explicit VectorEGPool(Context& context, GrowthCheck mayGrow = GrowthCheck());
    ~VectorEGPool();

    VectorEGPool(const VectorEGPool&) = delete;
    VectorEGPool& operator=(const VectorEGPool&) = delete;

    /** n more note vector EGs with their blocks, free. Allocates: never on
        the engine's audio side. */
    void grow(int32_t n);
    /** Every MIDI event the performance plays (after its input channel
        values took it): note-ons take a note vector EG, note-offs release
        theirs, controllers 64 and 66 hold and let go. */
    void handleMidiEvent(PerformanceSoundServices& performance, const MidiMessage& message);
    /** The vector EG a new note of patch follows: the performance-wide one
        of the patch's slot for a mono program, a running arpeggiator or no
        note vector EG; else the note vector EG taken last. Null when the
        patch plays in no performance slot. */
    PerformanceVectorEG* chooseVectorEG(const ProgramPatchBase& patch);
    /** Once per sub-rate block of a sounding performance. */
    void processBlock(PerformanceSoundServices& performance);
    /** Every note vector EG of the performance is freed (it leaves its slot). */
    void freeAllOfPerformance(PerformanceSoundServices& performance);
    /** Output 0 to 3 of the performance-wide run of the performance's slot (zeros otherwise). */
    FourFloats getPerformanceOutput(const PerformanceSoundServices& performance, int32_t output) const;

    /** Back onto the free list: its block inactive and reset. */
    void freeNote(PerformanceNoteVectorEG& note);
    /** A note vector EG got its first voice: its block becomes active and is
        reset; false when it was active already. */
    bool activateNote(PerformanceNoteVectorEG& note);
    /** Its block. */
    RhythmicStepGeneratorSubRateParams& getNoteBlock(const PerformanceNoteVectorEG& note) const;

    Context& getContext() const { return context; }
    int32_t getNumNoteVectorEGs() const { return static_cast<int32_t>(notes.size()); }
    int32_t getNumFree() const { return static_cast<int32_t>(freeList.size()); }
    int32_t getNumActive() const { return static_cast<int32_t>(activeList.size()); }
    PerformanceNoteVectorEG& getNoteVectorEG(int32_t index) const { return *notes[static_cast<size_t>(index)]; }
    /** The index taken by the last note-on; -1 when it got none. */
    int32_t getLastAllocated() const { return lastAllocated; }
    PerformanceVectorEG& getPerformanceVectorEG(int slot) { return slotVectorEGs[static_cast<size_t>(slot & 1)]; }
    RhythmicStepGeneratorSubRateParams& getPerformanceBlock(int slot) const
    {
        return *slotBlocks[static_cast<size_t>(slot & 1)];
    }
    bool isDamperHeld() const { return damperHeld; }
    bool isSostenutoOn() const { return sostenutoOn; }

private:
    void releaseNow(PerformanceNoteVectorEG& note);
    void releasePending(PerformanceSoundServices& performance);
    /** Held by the sostenuto set or the damper. */
    bool isHeld(int32_t note) const;

    Context& context;
    GrowthCheck mayGrow;
    std::array<std::unique_ptr<RhythmicStepGeneratorSubRateParams>, numSlots> slotBlocks;
    std::array<PerformanceVectorEG, numSlots> slotVectorEGs;
    std::array<uint8_t, numSlots> previousGate{};
    std::vector<std::unique_ptr<PerformanceNoteVectorEG>> notes;
    std::vector<std::unique_ptr<RhythmicStepGeneratorSubRateParams>> noteBlocks;
    std::vector<uint8_t> blockActive;
    std::vector<int32_t> freeList;
    std::vector<int32_t> activeList;
    int32_t lastAllocated = -1;
    std::bitset<128> sostenutoNotes;
    bool damperHeld = false;
    bool sostenutoOn = false;
};

} // namespace Calypter
