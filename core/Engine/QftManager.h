#pragma once

#include "Bank/PCM/SampleBankManager.h"
#include "MIDI/MidiMessageDescription.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calypter
{

class Context;
class DynamicTrack;
class MidiMessage;
struct StealRequest;

/** A sound in transition (an old performance or track that fades out while
    the new one plays). The manager ends it early when memory is short. */
class QftStateMachine
{
public:
    virtual ~QftStateMachine() = default;

    /** Ends the transition at once: the old sound is finished and its memory
        given back. Called by the manager with the sound-transition lock held. */
    virtual void finishTransition() = 0;
};

/** The context's sound-transition manager: two performance slots, the current
    one and the one being faded out, whose tracks the audio threads render
    each block.

    So far the slots hold the tracks of their performances directly (the
    performances come with their own subsystem); a slot plays while it holds
    a track. The slots are set on the owner's thread while no audio block
    runs; the block operations run on the audio threads and allocate nothing.

    It listens to the context's sample banks: before a bank closes, every
    voice stops, so that none plays on from the bank's memory.
*/
/** The bytes of the physics modulator's MIDI output state. */
constexpr int whirlaPhysicsMidiStateSize = 9;

/** Writes the neutral output state of the physics modulator into block:
    byte 0 is 0, then two unsigned 14-bit values at their centre 8192 and two
    signed 14-bit values at 0, each as two 7-bit bytes, low byte first. */
void resetWhirlaPhysicsMidiState(uint8_t* block);

class QftManager : public SampleBankManager::Listener
{
public:
    static constexpr int numSlots = 2;
    static constexpr int numWorkLists = 4;
    static constexpr int handedMessageRecordSize = 256;

    /** What the engine reads of a performance slot: its state (1 while its
        performance is active) and its transpose in semitones. Written by the
        performance's owner, read by the MIDI threads; atomics. */
    struct PerformanceSlot
    {
        std::atomic<int32_t> state{0};
        std::atomic<int32_t> transpose{0};
    };

    /** One message as the engine handed it over (at most its first 4 bytes). */
    struct HandedMessage
    {
        int32_t kind = 0;
        int32_t size = 0;
        std::array<uint8_t, 4> bytes{};
    };
    using WorkList = std::vector<DynamicTrack*>;
    using WorkLists = std::array<WorkList, numWorkLists>;

    /** Listens to the context's sample-bank manager when that exists already. */
    explicit QftManager(Context& context);
    /** Stops listening to the context's sample-bank manager, if any is left. */
    ~QftManager() override;

    QftManager(const QftManager&) = delete;
    QftManager& operator=(const QftManager&) = delete;

    /** Appends the manager to the listeners of the context's sample-bank
        manager (once; nothing while the context has none). The context calls
        it after making that manager, which comes after this one. */
    void listenToSampleBanks();
    /** A bank is about to close (on the closing thread, which holds no bank
        lock): under the context's write lock, every voice stops between two
        blocks (at once while no driver runs blocks). The collection does not
        matter: the voices of every sounding performance stop. */
    void sampleBankWillClose(SampleBankManager& manager, Poco::UUID collection) override;

    /** The tracks of slot 0 or 1 (not owned); none makes the slot silent. */
    void setSlotTracks(int slot, std::vector<DynamicTrack*> tracks);
    /** Which slot holds the current performance; the other one fades out. */
    void setActiveSlot(int slot);
    int getActiveSlot() const { return activeSlot; }
    bool isSlotPlaying(int slot) const;
    /** The tracks of slot 0 or 1 (audio callback thread or the owner's thread). */
    const std::vector<DynamicTrack*>& getSlotTracks(int slot) const { return slots[static_cast<size_t>(slot & 1)]; }

    /** Empties the four lists, then deals the tracks of the playing slots, in
        slot order, to list 0, 1, 2, 3, 0, ... in turn. */
    void collectTrackWork(WorkLists& lists) const;
    /** Every playing track's block preparation, on the calling thread. */
    void prepareTracks();
    /** The work of every playing track's patches placed on the synthesis
        thread, before their voices; then the voice vectors; then the work after. */
    void renderPatchesBeforeVoices(int synthesisThread);
    void renderVoices(int synthesisThread);
    void renderPatchesAfterVoices(int synthesisThread);
    /** Mixes every playing slot's performance. */
    void mixPerformances();
    /** Each slot's end-of-block step. */
    void finishBlock();

    /** The slot of the current performance (the active slot). */
    PerformanceSlot* getCurrentPerformanceSlot() { return &performanceSlots[static_cast<size_t>(activeSlot & 1)]; }
    PerformanceSlot& getPerformanceSlot(int slot) { return performanceSlots[static_cast<size_t>(slot & 1)]; }

    /** One processed MIDI message from the engine (audio thread): recorded,
        then given to the sounding track data of every track of the active
        slot, and to those of the other playing slot when it releases
        something there (ProductBase::isReleaseMessage: note off, pitch bend,
        sustain and all-notes-off controllers). Allocates nothing. */
    void processMidiMessage(const MidiMessageDescription& description, const MidiMessage& message);
    /** The messages handed over so far (the record keeps the last 256).
        Read by the audio thread's owner while no block runs. */
    uint32_t getNumHandedMessages() const { return numHandedMessages.load(); }
    /** Entry index of the record, 0 the oldest kept. */
    HandedMessage getHandedMessage(uint32_t index) const;
    void clearHandedMessages() { numHandedMessages.store(0); }

    /** Retires outgoing items of the faded-out slot, one after another, until
        at least the given fixed synthesis and mixer cycles are freed or none
        is left, and adds what was freed to the engine's system cost as cost
        being released. */
    void stealFixedCost(int32_t synthesisCycles, int32_t mixerCycles);

    // The sounds in transition, oldest first. The caller holds the
    // sound-transition lock (getSoundTransitionLock).
    /** Appends the transition unless it is listed (not owned). */
    void addStateMachine(QftStateMachine* machine);
    void removeStateMachine(QftStateMachine* machine);
    /** Ends every pending transition and empties the list; true when it
        ended at least one. */
    bool finishPendingTransitions();
    std::size_t getNumPendingTransitions() const { return activeStateMachines.size(); }

    // Sounds kept alive for transitions, given up when voices must be stolen.
    // The caller holds the sound-transition lock. Nothing is kept yet.
    /** Gives up kept sounds against the request; returns the cost freed. */
    int32_t releaseKeptSounds(StealRequest& request);
    /** Sheds load for the request; true when that was enough. */
    bool shedLoad(StealRequest& request);

    // Note state of the playing slots; owner's thread while no block runs
    // (the engine's synchronous edit channel).
    /** Ends the sounding notes of every playing slot and puts each such
        slot's physics-modulator output state back to neutral. */
    void releaseAllNotes();
    /** Clears the held keys and note state of every playing slot. */
    void resetHeldNotes();
    /** Puts the physics-modulator output state of both slots back to
        neutral and clears the flag kept beside it. */
    void resetPhysicsMidiStates();
    using PhysicsMidiState = std::array<uint8_t, whirlaPhysicsMidiStateSize>;
    const PhysicsMidiState& getPhysicsMidiState(int slot) const { return physicsStates[static_cast<size_t>(slot & 1)]; }
    bool getPhysicsMidiStateFlag(int slot) const { return physicsStateFlags[static_cast<size_t>(slot & 1)]; }
    void setPhysicsMidiState(int slot, const PhysicsMidiState& state, bool flag);

private:
    template <typename Work>
    void forEachPlayingTrack(Work work) const;

    Context& context;
    std::array<std::vector<DynamicTrack*>, numSlots> slots;
    int activeSlot = 0;
    std::vector<QftStateMachine*> activeStateMachines;
    std::array<PerformanceSlot, numSlots> performanceSlots;
    std::array<HandedMessage, handedMessageRecordSize> handedMessages{};
    std::atomic<uint32_t> numHandedMessages{0};
    std::array<PhysicsMidiState, numSlots> physicsStates{};
    std::array<bool, numSlots> physicsStateFlags{};
};

} // namespace Calypter
