#pragma once

#include "Engine/EngineResources.h"
#include "MIDI/MidiMessage.h"
#include "Utility/LockFreeFifo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Calypter
{

class Context;
class MidiInputDevice;

/** The hand-over of received MIDI to the audio thread, within a budget of
    processor cycles: receiving threads queue each message with its source
    and time into a 129-slot ring; once per block the audio thread hands the
    queued messages, in order, to the engine's processMidiMessage until the
    cycles they took reach the block's MIDI budget (at least one message per
    block that has a budget); the rest wait for the next block.

    The budgets come from what the block leaves over: 85 % of the cycles per
    block (the normal budget the engine sets) minus the engine's mean block
    cost, of which 30 % go to sub-rate processors, 20 % to MIDI and 40 % to
    deferred work (armDeadline); a negative headroom gives each 10000
    cycles. What a block leaves unspent, or overspent, is carried into the
    next block's arithmetic. While the engine's cost books hold off after a
    steal, or the driver's headroom figure is below 2.8, no message is
    handled; neither in the first block of a late run (block load above 1),
    and later late blocks give MIDI no budget.

    Producers serialise on the processor's mutex (a message queued to a full
    ring, 128 waiting, is dropped); the ring is a LockFreeFifo, so the audio
    thread takes no lock: it hands on the oldest slot in place and then
    releases the slot to the producers, leaving its message there. Messages
    are copied on the producer's thread and moved into their slots there
    (the message a slot held before is freed then), so the audio thread
    copies, allocates and frees nothing. Budgets, carry, deadlines and the
    processors' turn are the audio thread's. */
class SubrateEventProcessor
{
public:
    static constexpr int numSlots = 129;
    /** Each budget of a block whose headroom is negative. */
    static constexpr int32_t minimumBudget = 10000;
    /** Below this driver headroom figure no message is handled. */
    static constexpr float minimumHeadroom = 2.8f;

    /** The three processor-cycle budgets the engine sets: 85 %, 50 % and
        100 % of the processor's cycles per block. Only the first is used. */
    struct CycleBudgets
    {
        uint32_t normal = 0;
        uint32_t reduced = 0;
        uint32_t full = 0;
    };

    /** The cycle counter the budgets are measured with (the processor's by default). */
    using CycleCounter = uint64_t (*)();

    explicit SubrateEventProcessor(Context& context);
    virtual ~SubrateEventProcessor();

    SubrateEventProcessor(const SubrateEventProcessor&) = delete;
    SubrateEventProcessor& operator=(const SubrateEventProcessor&) = delete;

    /** Copies the message with its source and time into the ring; false
        (dropped) when the ring is full. Any thread but the audio thread. */
    bool queueMidiMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp = 0);
    /** queueMidiMessage, but a full ring is tried again every millisecond
        for at most waitMs while the blocks take its messages, so that a
        sender faster than the blocks loses no message (a note-off a note
        waits for) while the engine runs; then dropped and counted once.
        Never on the audio thread. */
    bool queueMidiMessageWaiting(MidiInputDevice* source, const MidiMessage& message, int32_t waitMs);

    /** The block's first step (audio thread): computes the budgets, gives
        every registered sub-rate processor its turn (starting after the one
        served last) within the processor budget, then hands queued messages
        to the engine's processMidiMessage within the MIDI budget. The "Edit
        Transaction" thread is not woken here: each post wakes it. behind:
        the block load is above 1.0. Returns the number handed on. */
    int process(bool behind);
    /** The budget part of process alone: false (every budget 0) while the
        cost books hold, and on the first block of a late run. */
    bool computeBudgets(bool behind);
    /** The block's second step (audio thread): unless the cost books hold,
        arms the deadline of deferred work at now plus the deadline budget
        (and a positive carry, which it takes) and hands it to the voice
        pool's queued starts, which run next. */
    void armDeadline();

    /** Set once by the engine at start-up, before blocks run. */
    void setCycleBudgets(const CycleBudgets& budgets);
    CycleBudgets getCycleBudgets() const;
    /** Replaces the cycle counter; while no block runs. */
    void setCycleCounter(CycleCounter counter) { cycleCounter = counter; }

    /** Messages waiting in the ring. Any thread. */
    uint32_t getNumQueued() const { return static_cast<uint32_t>(ring.size()); }
    /** Messages dropped because the ring was full. */
    uint32_t getNumDropped() const { return dropped.load(); }
    /** Messages the calling thread has had dropped so far, by any processor:
        a sender that hands a message on through listeners compares it before
        and after to learn whether the message was taken. */
    static uint32_t getNumDroppedOnThisThread();

    // The last block's figures (audio thread, or while no block runs).
    int32_t getMidiBudget() const { return midiBudget; }
    int32_t getProcessorBudget() const { return processorBudget; }
    int32_t getDeadlineBudget() const { return deadlineBudget; }
    int32_t getCarry() const { return carry; }
    int32_t getHeadroom() const { return headroom; }
    uint64_t getArmedDeadline() const { return armedDeadline; }
    /** The cycle-counter value the last block's processors were to finish by. */
    uint64_t getProcessorDeadline() const { return processorDeadline; }

private:
    /** Into the ring when there is room; nothing counted. */
    bool tryQueue(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp);
    struct Slot
    {
        MidiInputDevice* source = nullptr;
        uint64_t timeStamp = 0;
        MidiMessage message;
    };

    bool costBooksHold() const;
    uint32_t cyclesSince(uint64_t start) const;

    Context& context;
    // Taken once: the audio side looks no role up per block or voice.
    const EngineResources& engineParts;
    LockFreeFifo<Slot, numSlots> ring{"SubrateEventProcessor::mMidiMessageQueue"};
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> normalBudget{0};
    std::atomic<uint32_t> reducedBudget{0};
    std::atomic<uint32_t> fullBudget{0};
    std::mutex mutex;

    CycleCounter cycleCounter;
    int32_t behindCount = 0;
    int32_t headroom = 0;
    int32_t processorBudget = 0;
    int32_t midiBudget = 0;
    int32_t deadlineBudget = 0;
    uint64_t processorDeadline = 0;
    uint64_t armedDeadline = 0;
    int32_t carry = 0;
    int32_t processorIndex = -1;
};

} // namespace Calypter
