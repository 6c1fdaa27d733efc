/*
 * Moves performances into and out of two slots and passes the engine's block work on to their
 * tracks and patches. A request becomes the pending performance; the timer later activates it,
 * once it is loaded and its target slot is empty, and also empties slots whose performance is
 * over. Control methods hold the context's write lock and change the slots and the pending request
 * in jobs run through runOnEngine. A second part lists state machines in transition and ends them
 * early when voices, buses, effect slots or patch slots are needed, crediting what they held as
 * reserved.
 */
#include "Engine/QftManager.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Context/CostRecord.h"
#include "Context/SynthLimits.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/ParameterSmoother.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Performance.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/PatchThreadAssignment.h"
#include "Performance/Programs/Program.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Performance/Voices/StealRequest.h"
#include "Pool/DynamicObjectPoolBase.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SubRate/Fx/EffectSlotManager.h"
#include "SubRate/Mixer/MixerResources.h"
#include "Thread/VoiceRandomSeed.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>

namespace Calypter
{

QftManager::QftManager(Context& owner)
    : context(owner), editParts(owner.get<EditResources>()), engineParts(owner.get<EngineResources>()),
      mixerParts(owner.get<MixerResources>()), audioBusParts(owner.get<AudioBusResources>()),
      sampleParts(owner.get<SampleResources>()), productParts(owner.get<ProductResources>()),
      slotAudioStates{{PerformanceSlotAudioState(&owner, 0), PerformanceSlotAudioState(&owner, 1)}}
{
    // The slots' random states start apart: the seed word's address joins the counter.
    for (PerformanceAudioRateParams& record : slotRecords)
        record.layerRotate.randomState = VoiceRandomSeed::seedFor(&record.layerRotate.randomState);
    // Both lists get their full capacity here: addStateMachine refuses an entry rather than grow
    // its list, and the collector holds at most as many entries as that list.
    activeStateMachines.reserve(getTransitionCapacity());
    holdingCollector.reserve(getTransitionCapacity());
    listenToSampleBanks();
    startTimer(context, timerPeriodMs);
}

std::size_t QftManager::getTransitionCapacity()
{
    // With a nominal maximum of 16 tracks this is 2 + 8 * 16 = 130; a negative maximum counts as
    // 0.
    return 2 + 8 * static_cast<std::size_t>(std::max(0, SynthLimits::getNominalMaxPerformanceTracks()));
}

QftManager::~QftManager()
{
    if (SampleBankManager* banks = sampleParts.sampleBankManager)
        banks->removeListener(this);
    // The timer is stopped before the pending request and the slots are cleared, since its
    // callback works on both.
    SharedThreadTimer::stopTimer(context, true);
    pendingPerformance = nullptr;
    pendingUse.clear();
    for (int slot = 0; slot < numSlots; ++slot)
    {
        slotPerformances[static_cast<size_t>(slot)].store(nullptr);
        slotUses[static_cast<size_t>(slot)].clear();
    }
}

void QftManager::listenToSampleBanks()
{
    if (SampleBankManager* banks = sampleParts.sampleBankManager)
        banks->addListener(this);
}

void QftManager::sampleBankWillClose(SampleBankManager&, Poco::UUID)
{
    Context::WriteLock exclusive(context);
    stopVoicesAndCloseSamples();
}

void QftManager::sampleBankRemoved(SampleBankManager&, Poco::UUID)
{
    Context::WriteLock exclusive(context);
    tellSamplesChanged();
}

// Callers hold the context's write lock, which the timer callback takes too, so no performance is
// activated between the steps.
void QftManager::stopVoicesAndCloseSamples()
{
    // Every voice stops, also those of a paused performance or of none:
    // none may read on from a bank's memory once it is gone.
    const auto stopAll = [this]
    {
        runOnEngine(
            [this]
            {
                if (VoicePool* pool = engineParts.voicePool)
                    pool->stopAllVoices();
            });
    };
    stopAll();
    forEachLivePatch([](ProgramPatchBase& patch) { patch.sampleBanksClosing(); });
    // A note the blocks took before the patches let go started on what they
    // held then: it stops too, before the bank can go.
    stopAll();
}

void QftManager::tellSamplesChanged()
{
    SampleMemoryPool* memory = sampleParts.sampleMemoryPool;
    forEachLivePatch([memory](ProgramPatchBase& patch) { patch.sampleBanksChanged(memory, true); });
}

// The caller's work in between runs after the live patches were told that their banks are closing
// and before they are told of the change. The one lock spans all of it, so no request or timer
// pass can bring in a performance halfway. The result is that of the last callback.
bool QftManager::refreshSamplesInUse(const std::function<void()>& between, const std::function<bool()>& after)
{
    Context::WriteLock exclusive(context);
    stopVoicesAndCloseSamples();
    between();
    tellSamplesChanged();
    return after();
}

void QftManager::runOnEngine(const std::function<void()>& job)
{
    // Jobs capture the caller's locals by reference, so they must be over before this returns;
    // without a queue the job runs directly on the calling thread.
    if (SynchronousEditQueue* queue = editParts.synchronousEditQueue)
        queue->callAndWait(job);
    else
        job();
}

Performance* QftManager::getCurrentPerformance() const
{
    return getSlotPerformance(currentSlot.load());
}

bool QftManager::isSlotPlaying(int slot) const
{
    const Performance* performance = slot >= 0 && slot < numSlots ? getSlotPerformance(slot) : nullptr;
    return performance != nullptr && performance->getState() > QftStateMachine::Idle;
}

Performance* QftManager::getLivePerformance(int slot) const
{
    Performance* performance = slot >= 0 && slot < numSlots ? getSlotPerformance(slot) : nullptr;
    return performance != nullptr && performance->isLive() ? performance : nullptr;
}

// An empty slot wins. With both taken and slot 0 current, slot 1 is tried first, then slot 0; if
// neither can be replaced the answer is 1, and switchTo stops the performance there.
int QftManager::chooseTargetSlot() const
{
    for (int slot = 0; slot < numSlots; ++slot)
        if (getSlotPerformance(slot) == nullptr)
            return slot;
    const int current = currentSlot.load();
    const int next = (current + 1) % numSlots;
    // Both slots are occupied at this point, so the pointers are not null.
    for (const int slot : {next, current})
        if (getSlotPerformance(slot)->isReplaceable())
            return slot;
    return next;
}

void QftManager::requestPerformance(Performance* performance)
{
    Context::WriteLock exclusive(context);
    // After releaseAll no request is accepted any more.
    if (stopped || performance == nullptr)
        return;
    Performance* old = getCurrentPerformance();
    // Only a performance that is being left for another one is detached; asking again for the
    // current one keeps it in its pool.
    if (old != nullptr && old != performance && old->hasUnsavedChanges())
        if (DynamicObjectPoolBase* pool = old->getPool())
            pool->detachObject(old);
    // Both references outlive the engine job. switchTo only swaps them with the pending one, so
    // whatever is displaced is given back here, when they go out of scope, and not inside the job.
    PoolObjectReference use;
    use.take(performance);
    PoolObjectReference spare;
    runOnEngine([&] { switchTo(*performance, old, use, spare); });
}

void QftManager::switchTo(Performance& performance, Performance* old, PoolObjectReference& use, PoolObjectReference& spare)
{
    if (old != nullptr && old->getState() == QftStateMachine::Active && old != &performance)
        static_cast<QftStateMachine*>(old)->release();
    const int32_t before = performance.getState();
    // A performance already on its way out is not picked up again: it is stopped and takes the
    // pending path below.
    if (before == QftStateMachine::Holding || before == QftStateMachine::FadingOut)
        performance.stop();

    // Read again, because stop() may have changed the state.
    const int32_t state = performance.getState();
    if (state == QftStateMachine::Idle || state == QftStateMachine::Finished || performance.isStopped()
        || performance.isKilled())
    {
        // A slot is chosen only when nothing is pending. If an idle performance replaces an
        // earlier pending one, it inherits the target chosen for that request, so no second
        // occupant is stopped.
        if (state == QftStateMachine::Idle && pendingPerformance == nullptr)
        {
            const int target = chooseTargetSlot();
            if (Performance* occupant = getSlotPerformance(target))
                occupant->stop();
            targetSlot = target;
        }
        else if (state != QftStateMachine::Idle)
            targetSlot = performance.getSlotIndex() >= 0 ? performance.getSlotIndex() & 1 : targetSlot;
        // The pending use changes places with the request's; the request gives the old one back.
        std::swap(pendingUse, use);
        pendingPerformance = &performance;
        return;
    }

    // Still sounding in its slot: current again there.
    currentSlot.store(performance.getSlotIndex() & 1);
    performance.prepareForSlot();
    if (old != nullptr && old != &performance)
        if (ProductMidi* product = productParts.midi)
            product->transferSustain(*old, performance);
    // The performance sounds already, so an older request must not replace it later; its reference
    // moves to the caller's spare.
    pendingPerformance = nullptr;
    std::swap(pendingUse, spare);
}

// The performance is deactivated first, then taken out of the slot in an engine job that also
// finishes its parameter smoothing. Its reference is moved out there and dropped only afterwards,
// so the performance is held until the slot no longer points to it.
void QftManager::releaseSlot(int slot)
{
    Performance* performance = getSlotPerformance(slot);
    if (performance == nullptr)
        return;
    performance->deactivateFromSlot();
    PoolObjectReference moved;
    runOnEngine([&] {
        if (ParameterSmoother* smoother = context.getParameterSmoother())
            smoother->finishSmoothing(performance, false);
        slotPerformances[static_cast<size_t>(slot)].store(nullptr);
        moved = std::move(slotUses[static_cast<size_t>(slot)]);
    });
    moved.clear();
}

// Each pass first tends the occupied slots and then tries to activate the pending performance;
// what cannot be done yet is left to a later pass.
void QftManager::timerCallback()
{
    Context::WriteLock exclusive(context);
    const int current = currentSlot.load();
    for (int k = 1; k <= numSlots; ++k)
    {
        // The other slot comes first and the current one last: with slot 1 current the order is 0,
        // 1.
        const int slot = (current + k) % numSlots;
        Performance* performance = getSlotPerformance(slot);
        if (performance == nullptr)
            continue;
        const int32_t state = performance->getState();
        // A performance that is over stays only while a request waits for the other slot and that
        // slot is empty; it can then still hand its sustain to the newcomer. The slots are read
        // anew each time: with both over, slot 0 current and 1 the target, slot 1 is released, and
        // slot 0 then stays.
        if (state >= QftStateMachine::Active && state <= QftStateMachine::FadingOut)
            performance->refreshRouting(state);
        else if (pendingPerformance == nullptr
                 || (getSlotPerformance(0) != nullptr && getSlotPerformance(1) != nullptr) || slot == targetSlot)
            releaseSlot(slot);
    }

    if (pendingPerformance == nullptr || pendingPerformance->getLoadState() != PoolObject::Loaded
        || getSlotPerformance(targetSlot) != nullptr)
        return;
    Performance* const incoming = pendingPerformance;
    PoolObjectReference use;
    // The pending request is taken in an engine job because switchTo changes it in one too.
    runOnEngine([&] {
        use = std::move(pendingUse);
        pendingPerformance = nullptr;
    });
    // The predecessor is looked up before currentSlot moves to the target.
    Performance* previous = getCurrentPerformance();
    if (previous == nullptr)
        previous = getSlotPerformance(currentSlot.load() + 1);
    const int target = targetSlot;
    // Activated between two blocks before any engine pass finds it in the slot.
    incoming->activateInSlot(target);
    // One job makes the slot current and fills it, so that other engine jobs do not meet the new
    // current slot while it is still empty.
    runOnEngine([&] {
        currentSlot.store(target);
        slotUses[static_cast<size_t>(target)] = std::move(use);
        slotPerformances[static_cast<size_t>(target)].store(incoming);
    });
    if (previous != nullptr && previous != incoming)
        if (ProductMidi* product = productParts.midi)
            runOnEngine([&] { product->transferSustain(*previous, *incoming); });
}

// The pending request goes first, then both slots. The write lock keeps the timer from activating
// anything in between, and the flag set at the end turns away later requests.
void QftManager::releaseAll()
{
    Context::WriteLock exclusive(context);
    PoolObjectReference pending;
    runOnEngine([&] {
        pending = std::move(pendingUse);
        pendingPerformance = nullptr;
    });
    pending.clear();
    releaseSlot(0);
    releaseSlot(1);
    stopped = true;
}

void QftManager::stopTimer()
{
    SharedThreadTimer::stopTimer(context, true);
}

// Skips empty slots and performances in the idle state, and hands the slot number to the work as
// well, for state kept per slot.
template <typename Work>
void QftManager::forEachSoundingPerformance(Work work) const
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        Performance* performance = getSlotPerformance(slot);
        if (performance != nullptr && performance->getState() > QftStateMachine::Idle)
            work(*performance, slot);
    }
}

// Besides a track's current sounding data, its previous ones are visited as long as they are
// active, so patches reached through older data still get their calls. Tracks that are not
// processed are left out.
template <typename Work>
void QftManager::forEachActiveTrackData(Work work, int onlySlot) const
{
    const auto visit = [&work](SoundingTrackData* data) {
        if (data != nullptr && data->isActive())
            work(*data);
    };
    forEachLiveTrack(
        [&visit](DynamicTrack& track)
        {
            if (!track.isProcessed())
                return;
            visit(track.getCurrentSoundingData());
            for (int i = 0; i < track.getNumPreviousSoundingData(); ++i)
                visit(track.getPreviousSoundingData(i));
        },
        onlySlot);
}

template <typename Work>
void QftManager::forEachLivePatch(Work work, int onlySlot) const
{
    forEachActiveTrackData(
        [&work](SoundingTrackData& data)
        {
            // Sounding data may have no program; the loop condition then ends it before the first
            // patch.
            const Program* program = data.getProgram();
            for (int i = 0; program != nullptr && i < program->getNumPatches(); ++i)
                if (const DynamicProgramPatch& slot = program->getPatchSlot(i); slot.isLive())
                    work(slot.getPatch());
        },
        onlySlot);
}

bool QftManager::assignPatchThreads(PatchThreadAssignment& assignment) const
{
    bool allSlotted = true;
    forEachActiveTrackData([&](SoundingTrackData& data) {
        if (Program* program = data.getProgram())
            allSlotted = program->assignPatchesToThreads(assignment) && allSlotted;
    });
    return allSlotted;
}

// A negative onlySlot means both slots; otherwise just the given one is visited, and only if its
// performance is live.
template <typename Work>
void QftManager::forEachLiveTrack(Work work, int onlySlot) const
{
    for (int slot = 0; slot < numSlots; ++slot)
        if (Performance* performance = onlySlot < 0 || slot == onlySlot ? getLivePerformance(slot) : nullptr)
            for (int i = 0; i < performance->getNumTracks(); ++i)
                work(*performance->getTrack(i));
}

// Deals the tracks out in turn: with three lists, tracks 0 to 4 give the first list 0 and 3, the
// second 1 and 4, and the third 2. The lists are emptied first, so they hold one pass only.
void QftManager::collectTrackWork(WorkLists& lists) const
{
    for (WorkList& list : lists)
        list.clear();
    size_t next = 0;
    forEachLiveTrack([&](DynamicTrack& track) {
        lists[next].push_back(&track);
        next = (next + 1) % lists.size();
    });
}

void QftManager::prepareTracks()
{
    forEachLiveTrack([](DynamicTrack& track) { track.processBlock(); });
}

// Every live track is called with the thread's number, and the track is left to pick the share of
// that thread; the same holds for the two methods that follow.
void QftManager::renderPatchesBeforeVoices(int synthesisThread)
{
    forEachLiveTrack([synthesisThread](DynamicTrack& track) { track.renderPatchesBeforeVoices(synthesisThread); });
}

void QftManager::renderVoices(int synthesisThread)
{
    forEachLiveTrack([synthesisThread](DynamicTrack& track) { track.renderVoices(synthesisThread); });
}

void QftManager::renderPatchesAfterVoices(int synthesisThread)
{
    forEachLiveTrack([synthesisThread](DynamicTrack& track) { track.renderPatchesAfterVoices(synthesisThread); });
}

void QftManager::mixPerformances()
{
    forEachSoundingPerformance([](Performance& performance, int) { performance.processMixer(); });
    for (int slot = 0; slot < numSlots; ++slot)
    {
        PerformanceSlotAudioState& state = slotAudioStates[static_cast<size_t>(slot)];
        // Cuts are latched after both performances are mixed. From then on PatchSlotManager, which
        // asks for the latched cut, treats patches of that slot as not live.
        if (state.isSounding())
            state.latchCut(slotRecords[static_cast<size_t>(slot)]);
    }
}

void QftManager::finishBlock()
{
    // The channel values of every performance in a slot, whatever its state.
    for (int slot = 0; slot < numSlots; ++slot)
        if (Performance* performance = getSlotPerformance(slot))
            performance->updateChannelValues();
    forEachSoundingPerformance(
        [](Performance& performance, int)
        {
            performance.processBlock();
            performance.pushParameters();
        });
}

void QftManager::processMidiMessage(const MidiMessageDescription& description, const MidiMessage& message)
{
    const uint32_t index = numHandedMessages.load(std::memory_order_relaxed);
    // The record is a ring: once it is full, a new message overwrites the oldest.
    HandedMessage& record = handedMessages[index % handedMessageRecordSize];
    record.kind = description.kind;
    record.size = message.getSize();
    record.bytes = {};
    // At most four bytes are kept, with unused ones 0, while size still gives the message's full
    // length.
    for (int32_t i = 0; i < message.getSize() && i < 4; ++i)
        record.bytes[static_cast<size_t>(i)] = message.getData()[i];
    // The count rises only after the entry is filled. The release order pairs with the acquire in
    // getHandedMessage, so a reader that sees the new count also sees the entry's contents.
    numHandedMessages.store(index + 1, std::memory_order_release);

    MidiMessageContext origin;
    // The source's address serves as a number that tells origins apart.
    origin.source = static_cast<int64_t>(reinterpret_cast<std::uintptr_t>(description.source));
    origin.kind = description.kind == MidiMessageDescription::externalOtherChannel ? MidiMessageContext::byChannel
                                                                                   : MidiMessageContext::ownPlaying;
    forEachSoundingPerformance(
        [&](Performance& performance, int) { performance.receiveMidiMessage(origin, message, false); });
}

// Index 0 is the oldest message still kept. With room for N entries and N + 3 messages counted,
// index 0 reads entry 3, as entries 0 to 2 were overwritten. An index past the kept ones gives an
// empty record.
QftManager::HandedMessage QftManager::getHandedMessage(uint32_t index) const
{
    const uint32_t count = numHandedMessages.load(std::memory_order_acquire);
    const uint32_t kept = count < handedMessageRecordSize ? count : handedMessageRecordSize;
    if (index >= kept)
        return HandedMessage();
    return handedMessages[(count - kept + index) % handedMessageRecordSize];
}

// Answers true also when the machine is listed already, so it is never listed twice. False means
// null or a full list: the list is not grown, which would allocate.
bool QftManager::addStateMachine(QftStateMachine* machine)
{
    if (machine == nullptr)
        return false;
    if (std::find(activeStateMachines.begin(), activeStateMachines.end(), machine) != activeStateMachines.end())
        return true;
    if (activeStateMachines.size() >= activeStateMachines.capacity())
        return false;
    activeStateMachines.push_back(machine);
    return true;
}

void QftManager::removeStateMachine(QftStateMachine* machine)
{
    const auto found = std::find(activeStateMachines.begin(), activeStateMachines.end(), machine);
    // Erasing keeps the order of the others, so the front stays the entry that was added first.
    if (found != activeStateMachines.end())
        activeStateMachines.erase(found);
}

// Ends one machine and adds up what it held. Cost and counts are read before kill(), after which
// the machine may no longer report them. An idle or finished machine adds nothing and just leaves
// the list.
void QftManager::endTransition(QftStateMachine& machine, Freed& freed, StealRequest* request)
{
    const int32_t state = machine.getState();
    if (state != QftStateMachine::Idle && state != QftStateMachine::Finished)
    {
        const CostRecord cost = machine.getResourceCost();
        freed.cost.voice += cost.voice;
        freed.cost.fixedSynthesis += cost.fixedSynthesis;
        freed.cost.fixedMixer += cost.fixedMixer;
        freed.buses += machine.getNumBuses();
        freed.effectSlots += machine.getNumEffectSlots();
        freed.patchSlots += machine.getNumPatchSlots();
        if (request != nullptr)
            machine.releaseVoices(*request);
        machine.kill();
    }
    // An entry the machine did not take out itself (idle or finished) goes here.
    const auto found = std::find(activeStateMachines.begin(), activeStateMachines.end(), &machine);
    if (found != activeStateMachines.end())
    {
        activeStateMachines.erase(found);
        machine.leftTransitionList();
    }
}

// The list must not be empty. Each call takes out at least the front entry, which is what lets the
// callers' loops come to an end.
void QftManager::endFirstTransition(Freed& freed, StealRequest* request)
{
    endTransition(*activeStateMachines.front(), freed, request);
}

// What was freed is booked as reserved, so that those who wait do not ask for it again. If 2
// patches wait for 2 free slots and the machine ended for a third held 4 slots, three more patches
// can wait before addWaitingPatch ends another machine, if nothing else changes. Parts the engine
// does not have are skipped.
void QftManager::credit(const Freed& freed)
{
    Engine* engine = engineParts.engine;
    if (SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr)
        cost->add(freed.cost);
    if (AudioBusRegistry* buses = audioBusParts.audioBusRegistry)
        buses->getChannelAllocator().addReserved(freed.buses);
    if (EffectSlotManager* effects = mixerParts.effectSlotManager)
        effects->addReserved(freed.effectSlots);
    if (PatchSlotManager* patches = engineParts.patchSlotManager)
        patches->addReserved(freed.patchSlots);
}

CostRecord QftManager::finishAllTransitions(StealRequest& request)
{
    Freed freed;
    while (!activeStateMachines.empty())
        endFirstTransition(freed, &request);
    credit(freed);
    return freed.cost;
}

bool QftManager::finishAllTransitionsQuietly()
{
    Freed freed;
    bool ended = false;
    while (!activeStateMachines.empty())
    {
        // The state is read before the machine is ended: the result tells whether one was still
        // running, not whether the list had entries.
        const int32_t state = activeStateMachines.front()->getState();
        ended = ended || (state != QftStateMachine::Idle && state != QftStateMachine::Finished);
        endFirstTransition(freed, nullptr);
    }
    credit(freed);
    return ended;
}

CostRecord QftManager::finishHoldingTransitions(StealRequest& request)
{
    Freed freed;
    // The machines are gathered first because ending one erases it from the list, which would
    // break a loop running over it.
    holdingCollector.clear();
    for (QftStateMachine* machine : activeStateMachines)
    {
        const int32_t state = machine->getState();
        if (state == QftStateMachine::Holding || state == QftStateMachine::FadingOut)
            holdingCollector.push_back(machine);
    }
    for (QftStateMachine* machine : holdingCollector)
        endTransition(*machine, freed, &request);
    holdingCollector.clear();
    credit(freed);
    return freed.cost;
}

// Ends machines from the front until all three amounts are reached or the list is empty. A request
// for one patch slot also ends the machines ahead that hold none; a request of zeros ends nothing.
void QftManager::freeResources(int32_t buses, int32_t effectSlots, int32_t patchSlots)
{
    Freed freed;
    while (!activeStateMachines.empty()
           && (freed.buses < buses || freed.effectSlots < effectSlots || freed.patchSlots < patchSlots))
        endFirstTransition(freed, nullptr);
    credit(freed);
}

// At least one machine is ended, as the sums are tested afterwards. For a synthesis cost of 100
// and a mixer cost of 0, machines with fixed costs of 60 and 70 both end, for 130. Voice cost does
// not count towards the goal, and voices are released through the request only when synthesis cost
// is wanted.
void QftManager::freeCost(int32_t synthesisCost, int32_t mixerCost)
{
    Freed freed;
    StealRequest request;
    while (!activeStateMachines.empty())
    {
        endFirstTransition(freed, synthesisCost != 0 ? &request : nullptr);
        if (freed.cost.fixedMixer >= mixerCost && freed.cost.fixedSynthesis >= synthesisCost)
            break;
    }
    credit(freed);
}

// The block must have room for whirlaPhysicsMidiStateSize bytes. Both byte pairs read 0x40 * 128 +
// 0 = 8192.
void resetWhirlaPhysicsMidiState(uint8_t* block)
{
    // Centre 8192 as two 7-bit bytes, low first: 0x00, 0x40.
    const uint8_t neutral[whirlaPhysicsMidiStateSize] = {0, 0x00, 0x40, 0x00, 0x40, 0, 0, 0, 0};
    std::copy(std::begin(neutral), std::end(neutral), block);
}

void QftManager::releaseAllNotes()
{
    forEachSoundingPerformance([this](Performance& performance, int slot) {
        performance.releaseAllNotes();
        // Only slots whose performance is not idle are reset here, and their flags stay;
        // resetPhysicsMidiStates covers both slots and clears the flags.
        resetWhirlaPhysicsMidiState(physicsStates[static_cast<size_t>(slot)].data());
    });
}

void QftManager::resetHeldNotes()
{
    forEachSoundingPerformance([](Performance& performance, int) {
        performance.resetSounding();
        performance.resetHeldNotes();
    });
}

void QftManager::resetPhysicsMidiStates()
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        resetWhirlaPhysicsMidiState(physicsStates[static_cast<size_t>(slot)].data());
        physicsStateFlags[static_cast<size_t>(slot)] = false;
    }
}

void QftManager::setPhysicsMidiState(int slot, const PhysicsMidiState& state, bool flag)
{
    // Only the lowest bit of the slot counts, so 2 means slot 0.
    physicsStates[static_cast<size_t>(slot & 1)] = state;
    physicsStateFlags[static_cast<size_t>(slot & 1)] = flag;
}

bool QftManager::queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const
{
    // A negative slot has to be refused here, because the patch visit would take it to mean both
    // slots.
    if (slot < 0 || slot >= numSlots)
        return false;
    bool answered = false;
    forEachLivePatch(
        [&](const ProgramPatchBase& patch)
        {
            if (!answered)
                answered = patch.queryGridDelay(clockUnit, slot, delay);
        },
        slot);
    return answered;
}

} // namespace Calypter
