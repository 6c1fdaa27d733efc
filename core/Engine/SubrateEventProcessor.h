#pragma once

#include "MIDI/MidiMessage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Calypter
{

class Context;
class MidiInputDevice;

/** The hand-over of received MIDI to the audio thread: receiving threads
    queue each message with its source and time into a 129-slot ring; once
    per block the audio thread hands every queued message, in order, to the
    engine's processMidiMessage.

    Producers serialise on the processor's mutex (a message queued to a full
    ring is dropped); the audio thread takes no lock: it reads the slots
    between its read count and the published write count and then frees
    them. Messages are copied into the slots on the producer's thread, so the
    audio thread copies nothing and allocates nothing. */
class SubrateEventProcessor
{
public:
    static constexpr int numSlots = 129;

    /** The three processor-cycle budgets the engine sets per block. */
    struct CycleBudgets
    {
        uint32_t normal = 0;
        uint32_t reduced = 0;
        uint32_t full = 0;
    };

    explicit SubrateEventProcessor(Context& context);
    virtual ~SubrateEventProcessor();

    SubrateEventProcessor(const SubrateEventProcessor&) = delete;
    SubrateEventProcessor& operator=(const SubrateEventProcessor&) = delete;

    /** Copies the message with its source and time into the ring; false
        (dropped) when the ring is full. Any thread but the audio thread. */
    bool queueMidiMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp = 0);

    /** Hands every queued message to the engine's processMidiMessage (audio
        thread). overloaded: the block load is above 1.0; the messages are
        still handed on. Returns the number handed on. */
    int processMidiMessages(bool overloaded);

    void setCycleBudgets(const CycleBudgets& budgets);
    CycleBudgets getCycleBudgets() const;

    /** Messages waiting in the ring. Any thread. */
    uint32_t getNumQueued() const { return written.load() - read.load(); }
    /** Messages dropped because the ring was full. */
    uint32_t getNumDropped() const { return dropped.load(); }

private:
    struct Slot
    {
        MidiInputDevice* source = nullptr;
        uint64_t timeStamp = 0;
        MidiMessage message;
    };

    Context& context;
    std::array<Slot, numSlots> ring;
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> normalBudget{0};
    std::atomic<uint32_t> reducedBudget{0};
    std::atomic<uint32_t> fullBudget{0};
    std::mutex mutex;
};

} // namespace Calypter
