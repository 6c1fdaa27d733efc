#pragma once

#include "SubRate/Components/Arpeggiator/ArpNoteState.h"
#include "SubRate/Components/Arpeggiator/ArpSharedState.h"
#include "SubRate/Components/Arpeggiator/ArpStep.h"

#include <atomic>
#include <cstdint>

class ArpEventPool;
class ArpSoundingNotes;
class ArpeggiatorOwner;
struct ArpEvent;

namespace Calypter
{
class Context;
struct ComponentResources;
}

/** The arpeggiator's note engine: the step clock, the held keys and the
    five mode steps. It posts its notes and markers to the event pool of
    its owner's context; the front dispatches them.

    Everything runs on the thread that processes the owner's arpeggiator;
    nothing allocates. Without an owner or a context the engine plays into
    no pool and keeps its division table and random register to itself. */
class ArpEngine
{
public:
    static constexpr int32_t defaultLatchWindow = 37;

    ArpEngine();
    virtual ~ArpEngine() = default;

    ArpEngine(const ArpEngine&) = delete;
    ArpEngine& operator=(const ArpEngine&) = delete;

    /** The first owner with a context also gets the context's random
        register set to 1 (posted: the processing thread takes it over).
        The engine keeps the role of the owner's context it plays into. */
    void setOwner(ArpeggiatorOwner* newOwner);
    /** The table the pool plays into (the front's); with it a post that
        finds no free event has the queue carried out first, so none is lost. */
    void setSoundingNotes(ArpSoundingNotes* table) { sounding = table; }
    ArpeggiatorOwner* getOwner() const { return owner; }
    /** The owner's context, or null. */
    Calypter::Context* context() const;
    /** The context's pool, or null. */
    ArpEventPool* eventPool() const;
    /** The context's division table and random register (the engine's own without one). */
    ArpSharedState& shared();

    // --- Settings and state --------------------------------------------------------
    void attachParameters(const ArpParameters* parameters, const ArpPatternRecord* pattern,
                          const ArpModifiers* modifiers);
    void setSources(const ArpParameters* parameters, const ArpPatternRecord* pattern, const ArpModifiers* modifiers)
    {
        noteState.setSources(parameters, pattern, modifiers);
    }
    /** Random register from the clock's previous position; the table unless
        keepTable; the note state reset. */
    void reset(int32_t ticksPerQuarter, bool keepTable);
    void armRestart();

    // --- Keys ----------------------------------------------------------------------
    bool keyDown(int32_t key, int32_t velocity, bool& outRestart, int32_t& outRestartState, bool& outSyncStart);
    /** True when the key-up is to pass to the instrument. */
    bool keyUp(int32_t key, int32_t velocity, bool checkZone);
    bool inKeyZone(int32_t key) const;
    bool inVelocityZone(int32_t velocity) const;
    void pruneReleased() { noteState.keyList.prune(false); }

    // --- Steps ---------------------------------------------------------------------
    /** Advances the clock by ticks and posts the due step and the markers. */
    void process(uint32_t ticks, bool running, uint8_t value);
    void stepUp(uint32_t time);
    void stepDown(uint32_t time);
    void stepAlt1(uint32_t time);
    void stepAlt2(uint32_t time);
    void stepRandom(uint32_t time);
    int32_t advanceCounter();
    int32_t nextStepTime() const;

    // --- Events --------------------------------------------------------------------
    void postNote(const ArpNoteRecord& record, uint32_t time, uint16_t searchFlag, uint16_t slot, uint8_t active,
                  uint8_t velocity, uint32_t startTime);
    void postStepMarker(uint32_t time);
    void postReleaseAll(uint8_t active);
    void postTimeShift(uint32_t shift);

    // --- Position ------------------------------------------------------------------
    void rewind(bool immediate, uint32_t back);
    void clearPosition();
    void setPosition(uint32_t t);
    int32_t locate(uint32_t t);
    void locateCounter(int32_t s);
    uint32_t syncToSongPosition(int32_t numerator, int32_t denominator, bool zero);
    uint32_t songPositionTicks(int32_t numerator, int32_t denominator) const;
    void locateStep(uint32_t v);
    uint32_t attachPattern(const ArpPatternRecord* pattern);

    ArpeggiatorOwner* owner = nullptr;
    uint8_t startArmed = 1;
    uint8_t passCounts[128];
    ArpStep step;
    ArpNoteState noteState;
    uint8_t lastProcessValue = 0;
    uint8_t lastLatch = 0;
    uint8_t latchedRelease = 0;
    int32_t latchWindow = defaultLatchWindow;
    int32_t keyDownStamp = 0;

private:
    /** Posts the note of list index position at time (when there is one). */
    void playPosition(int32_t position, uint32_t time);
    /** Cycle restart by modulus with the time shift of the step time. */
    void restartCycle(uint32_t modulus, uint32_t time);
    /** Key count times T, or pattern length times T with a pattern. */
    uint32_t cycleTicks() const;
    uint32_t currentBlock() const;
    /** Queues a copy of filled in the context's pool (see setSoundingNotes). */
    void submit(const ArpEvent& filled);
    /** The components role of the owner's context (null without one): the
        kept one while that context stays, taken again when it changes (an
        owner made without a context takes its tree's later). */
    const Calypter::ComponentResources* components() const;
    /** Keeps the components role of owning (null: none). */
    const Calypter::ComponentResources* takeComponents(const Calypter::Context* owning) const;

    ArpSoundingNotes* sounding = nullptr;
    ArpSharedState ownShared;
    bool sharedRegisterSeeded = false;
    // Atomic: the engine's thread and an editor's reset may take them at once.
    mutable std::atomic<const Calypter::Context*> componentsContext{nullptr};
    mutable std::atomic<const Calypter::ComponentResources*> componentsRole{nullptr};
};
