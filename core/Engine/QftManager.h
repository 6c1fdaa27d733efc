#pragma once

#include "Bank/PCM/SampleBankManager.h"
#include "Context/CostRecord.h"
#include "MIDI/MidiMessageDescription.h"
#include "Context/SharedThreadTimer.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Pool/PoolObjectReference.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Calypter
{

class Context;
struct AudioBusResources;
struct EditResources;
struct EngineResources;
struct MixerResources;
struct ProductResources;
struct SampleResources;
class DynamicTrack;
class MidiMessage;
class PatchThreadAssignment;
class Performance;
struct StealRequest;

/** The bytes of the physics modulator's MIDI output state. */
constexpr int whirlaPhysicsMidiStateSize = 9;

/** Writes the neutral output state of the physics modulator into block:
    byte 0 is 0, then two unsigned 14-bit values at their centre 8192 and two
    signed 14-bit values at 0, each as two 7-bit bytes, low byte first. */
void resetWhirlaPhysicsMidiState(uint8_t* block);

/** The context's sound-transition manager: the two engine slots with the
    performances that sound (the current one and one that rings out), a
    pending performance that waits for a free slot, and the list of sounds in
    transition. A 20 ms timer installs pending performances and gives up
    silent slots; every engine pass runs over the performances of both slots
    (slot 0 first), so an old performance is processed like the current one
    until it is gone.

    Threads: requests come under the context's write lock; slot changes run
    as jobs of the synchronous edit queue (between blocks, or at once while
    no driver runs blocks) or on the timer thread under the write lock. The
    audio threads read the slots without a lock; the passes allocate nothing.
    The list of sounds in transition changes under the sound-transition lock.

    It listens to the context's sample banks: before a bank closes, every
    voice stops, so that none plays on from the bank's memory, and the live
    patches are told; after a bank went, they look their samples up again.
*/
class QftManager : public SharedThreadTimer, public SampleBankManager::Listener
{
public:
    static constexpr int numSlots = 2;
    static constexpr int numWorkLists = 4;
    static constexpr int handedMessageRecordSize = 256;
    static constexpr int32_t timerPeriodMs = 20;

    /** What the engine reads of a performance slot: its state (1 while its
        performance is active) and its transpose in semitones, written by the
        performance's owner and read by the MIDI threads (atomics). */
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

    /** Listens to the context's sample-bank manager when that exists already
        and starts the 20 ms timer. */
    explicit QftManager(Context& context);
    /** Stops listening to the sample banks and the timer (waiting for a
        running tick), then gives back the pending and slot uses. */
    ~QftManager() override;

    QftManager(const QftManager&) = delete;
    QftManager& operator=(const QftManager&) = delete;

    /** Appends the manager to the listeners of the context's sample-bank
        manager (once; nothing while the context has none). The context calls
        it after making that manager, which comes after this one. */
    void listenToSampleBanks();
    /** A bank is about to close (on the closing thread, which holds no bank
        lock): under the context's write lock, every voice stops between two
        blocks (at once while no driver runs blocks), then every live patch
        hears sampleBanksClosing and the voices stop again (a note started
        in between played what the patches held). The collection does not
        matter. */
    void sampleBankWillClose(SampleBankManager& manager, Poco::UUID collection) override;
    /** A bank was let go: under the context's write lock, every live patch
        looks its samples up again (sampleBanksChanged with the context's
        sample memory). The collection does not matter. */
    void sampleBankRemoved(SampleBankManager& manager, Poco::UUID collection) override;
    /** Under the context's write lock (taken here too): every voice stops
        (between two blocks), the live patches are told that sample banks
        close (sampleBanksClosing), between runs, the live patches look their
        samples up again (sampleBanksChanged), and after's answer is returned.
        An empty between or after throws std::bad_function_call at its turn,
        so an empty between comes after the voices stopped and the patches
        were told. */
    bool refreshSamplesInUse(const std::function<void()>& between, const std::function<bool()>& after);

    // --- Performances ------------------------------------------------------------------
    /** The grid query of a pattern that starts now: the delay in tempo
        clocks to the next point of a grid of clockUnit clocks on the clock of
        performance slot slot, as the first live patch of that slot's live
        performance that answers it supplies it; false (delay unchanged) when
        none does. Audio threads; allocates nothing. */
    bool queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const;
    /** Switches to performance (the performance selection, which holds the
        context's write lock; taken here too). The previous one begins its
        transition; a performance still sounding in its slot becomes current
        again at once, otherwise it waits as the pending one for its slot.
        Ignored after releaseAll or for null. */
    void requestPerformance(Performance* performance);
    /** Gives up the pending performance and both slots (without handing them
        back for reuse) and takes no request afterwards (engine shutdown,
        under the context's write lock). */
    void releaseAll();
    /** Stops the timer, waiting for a running tick. */
    void stopTimer();
    /** Under the context's write lock: ticks the sounding slots, gives up
        silent ones and installs a loaded pending performance into its free
        target slot. Shared timer thread, every 20 ms. */
    void timerCallback() override;

    /** The performance of the current slot; null when it is empty. */
    Performance* getCurrentPerformance() const;
    /** The performance of slot 0 or 1; null when empty. Any thread. */
    Performance* getSlotPerformance(int slot) const { return slotPerformances[static_cast<size_t>(slot & 1)].load(); }
    /** The pending performance (null for none) and its target slot. */
    Performance* getPendingPerformance() const { return pendingPerformance; }
    int getTargetSlot() const { return targetSlot; }
    /** Which slot holds the current performance; the other one rings out. */
    int getCurrentSlot() const { return currentSlot.load(); }
    /** Slot's performance sounds (state above 0). */
    bool isSlotPlaying(int slot) const;
    /** The performance of the slot when it is live (sounding, no processing
        pause pending); null otherwise. */
    Performance* getLivePerformance(int slot) const;
    bool isStopped() const { return stopped; }

    // --- Engine passes (audio threads) ---------------------------------------------------
    /** Empties the four lists, then deals every track of the live
        performances, slot 0's first, to list 0, 1, 2, 3, 0, ... in turn. */
    void collectTrackWork(WorkLists& lists) const;
    /** Every track's block preparation of the live performances, on the calling thread. */
    void prepareTracks();
    /** The thread pass: every program of the active track data (current,
        then older, of each processed track of the live performances) gives
        its slot-bound patches their synthesis threads. False when such a
        patch had no slot; every program is visited all the same. */
    bool assignPatchThreads(PatchThreadAssignment& assignment) const;
    /** The work of every playing track's patches placed on the synthesis
        thread, before their voices; then the voice vectors; then the work after. */
    void renderPatchesBeforeVoices(int synthesisThread);
    void renderVoices(int synthesisThread);
    void renderPatchesAfterVoices(int synthesisThread);
    /** The mixer pass: every sounding performance's processMixer, then each
        sounding slot latches a cut its record requests. */
    void mixPerformances();
    /** The sub-rate pass at the end of a block: every sounding performance
        steps its transition (processBlock) and pushes its parameters. */
    void finishBlock();

    /** The slot of the current performance. */
    PerformanceSlot* getCurrentPerformanceSlot() { return &performanceSlots[static_cast<size_t>(currentSlot.load() & 1)]; }
    PerformanceSlot& getPerformanceSlot(int slot) { return performanceSlots[static_cast<size_t>(slot & 1)]; }
    /** The output stage of slot 0 or 1 and the record its occupant writes;
        they do not move while the manager lives. */
    PerformanceSlotAudioState& getSlotAudioState(int slot) { return slotAudioStates[static_cast<size_t>(slot & 1)]; }
    PerformanceAudioRateParams& getSlotRecord(int slot) { return slotRecords[static_cast<size_t>(slot & 1)]; }

    /** The MIDI pass, for one processed message from the engine (audio
        thread): recorded, then given to every sounding performance, the
        current one and those in transition alike (receiveMidiMessage, which
        passes it on to its tracks' sounding data). Allocates nothing. */
    void processMidiMessage(const MidiMessageDescription& description, const MidiMessage& message);
    /** The messages handed over so far (the record keeps the last 256).
        Read by the audio thread's owner while no block runs. */
    uint32_t getNumHandedMessages() const { return numHandedMessages.load(); }
    /** Entry index of the record, 0 the oldest kept. */
    HandedMessage getHandedMessage(uint32_t index) const;
    void clearHandedMessages() { numHandedMessages.store(0); }

    // --- Sounds in transition ----------------------------------------------------------
    // The list holds them oldest first. Every caller holds the
    // sound-transition lock (getSoundTransitionLock); nothing here allocates.
    /** Room of the list: 2 + 8 × the nominal tracks of a performance (each
        track's data and three older ones, and the performance, per slot). */
    static std::size_t getTransitionCapacity();
    /** Appends the machine unless it is listed; false when the list is full
        (the machine then fades unlisted). Not owned. */
    bool addStateMachine(QftStateMachine* machine);
    /** Erases the machine's entry, keeping the order; nothing when absent. */
    void removeStateMachine(QftStateMachine* machine);
    std::size_t getNumActiveStateMachines() const { return activeStateMachines.size(); }
    QftStateMachine* getActiveStateMachine(std::size_t index) const { return activeStateMachines[index]; }

    // Ending transitions early, oldest first: each ended machine is killed
    // (it leaves the list and is silent after one block). What the ended
    // machines held is credited afterwards, also when none was ended: their
    // cost to the engine's SystemCost as cost being released, their buses,
    // effect slots and patch slots to the "reserved" counters of the context's
    // AudioBusRegistry, EffectSlotManager and PatchSlotManager. Idle or
    // finished entries are dropped without counting, so every loop ends.
    /** Ends every transition, releasing each one's voices for request; the cost ended. */
    CostRecord finishAllTransitions(StealRequest& request);
    /** Ends every transition; true when at least one was ended. */
    bool finishAllTransitionsQuietly();
    /** Ends the transitions that hold or fade (states 3 and 4; waiting ones
        stay), releasing their voices for request; the cost ended. */
    CostRecord finishHoldingTransitions(StealRequest& request);
    /** Ends transitions until those ended held at least the given buses,
        effect slots and patch slots, or none is left. */
    void freeResources(int32_t buses, int32_t effectSlots, int32_t patchSlots);
    /** Ends at least one transition (when any is listed), and more until the
        freed fixed synthesis and mixer cost reach the arguments. With a
        synthesis need the ended machines release their voices for one fresh
        request of the manager's. */
    void freeCost(int32_t synthesisCost, int32_t mixerCost);

    // Note state of the sounding slots; owner's thread while no block runs
    // (the engine's synchronous edit channel).
    /** The clear pass: every sounding performance ends its notes, and each
        such slot's physics-modulator output state goes back to neutral. */
    void releaseAllNotes();
    /** The reset pass: every sounding performance forgets its note state
        (resetSounding) and its tracks' held keys. */
    void resetHeldNotes();
    /** Puts the physics-modulator output state of both slots back to
        neutral and clears the flag kept beside it. */
    void resetPhysicsMidiStates();
    using PhysicsMidiState = std::array<uint8_t, whirlaPhysicsMidiStateSize>;
    const PhysicsMidiState& getPhysicsMidiState(int slot) const { return physicsStates[static_cast<size_t>(slot & 1)]; }
    bool getPhysicsMidiStateFlag(int slot) const { return physicsStateFlags[static_cast<size_t>(slot & 1)]; }
    void setPhysicsMidiState(int slot, const PhysicsMidiState& state, bool flag);

private:
    /** The passes below visit both slots, or only onlySlot when it is 0 or above. */
    template <typename Work>
    void forEachLiveTrack(Work work, int onlySlot = -1) const;
    template <typename Work>
    void forEachSoundingPerformance(Work work) const;
    /** Of each processed track (instrument, active, not paused) of the live
        performances: the current sounding data, then the older ones, each
        only in activation state 2 or 3. */
    template <typename Work>
    void forEachActiveTrackData(Work work, int onlySlot = -1) const;
    /** The live patch slots (activated, not paused) of the programs of the active track data. */
    template <typename Work>
    void forEachLivePatch(Work work, int onlySlot = -1) const;
    /** The voice stop and sampleBanksClosing of a closing bank; under the write lock. */
    void stopVoicesAndCloseSamples();
    /** sampleBanksChanged of the live patches; under the write lock. */
    void tellSamplesChanged();
    /** Runs job through the context's synchronous edit queue (at once without one). */
    void runOnEngine(const std::function<void()>& job);
    /** The first empty slot; with both full the next slot after the current
        one whose performance is replaceable, else the current one if
        replaceable, else the next one. */
    int chooseTargetSlot() const;
    /** Detaches the slot's performance, drops its running smoothings and gives
        the slot's use back. */
    void releaseSlot(int slot);
    /** The job of requestPerformance on the engine side. */
    void switchTo(Performance& performance, Performance* old, PoolObjectReference& use, PoolObjectReference& spare);

    Context& context;
    const EditResources& editParts;
    const EngineResources& engineParts;
    const MixerResources& mixerParts;
    const AudioBusResources& audioBusParts;
    const SampleResources& sampleParts;
    /** The product's parts, taken when the manager is made. */
    const ProductResources& productParts;
    std::array<PoolObjectReference, numSlots> slotUses;
    std::array<std::atomic<Performance*>, numSlots> slotPerformances{};
    PoolObjectReference pendingUse;
    Performance* pendingPerformance = nullptr;
    int targetSlot = 0;
    std::atomic<int> currentSlot{0};
    bool stopped = false;
    /** What the early endings add up. */
    struct Freed
    {
        CostRecord cost;
        int32_t buses = 0;
        int32_t effectSlots = 0;
        int32_t patchSlots = 0;
    };
    /** Ends the first machine of the list (dropping an idle or finished
        one), adding its figures unless dropped. */
    void endFirstTransition(Freed& freed, StealRequest* request);
    void endTransition(QftStateMachine& machine, Freed& freed, StealRequest* request);
    void credit(const Freed& freed);

    std::vector<QftStateMachine*> activeStateMachines;
    /** The copy of holding entries that finishHoldingTransitions works on. */
    std::vector<QftStateMachine*> holdingCollector;
    std::array<PerformanceSlot, numSlots> performanceSlots;
    std::array<PerformanceAudioRateParams, numSlots> slotRecords{};
    std::array<PerformanceSlotAudioState, numSlots> slotAudioStates;
    std::array<HandedMessage, handedMessageRecordSize> handedMessages{};
    std::atomic<uint32_t> numHandedMessages{0};
    std::array<PhysicsMidiState, numSlots> physicsStates{};
    std::array<bool, numSlots> physicsStateFlags{};
};

} // namespace Calypter
