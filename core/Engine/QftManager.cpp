#include "Engine/QftManager.h"

#include "Context/Context.h"
#include "Context/CostRecord.h"
#include "Engine/Engine.h"
#include "Engine/SoundingInstrumentTrackData.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/DynamicTrack.h"
#include "Product/ProductBase.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace Calypter
{

QftManager::QftManager(Context& owner) : context(owner)
{
    listenToSampleBanks();
}

QftManager::~QftManager()
{
    if (SampleBankManager* banks = context.getSampleBankManager())
        banks->removeListener(this);
}

void QftManager::listenToSampleBanks()
{
    if (SampleBankManager* banks = context.getSampleBankManager())
        banks->addListener(this);
}

void QftManager::sampleBankWillClose(SampleBankManager&, Poco::UUID)
{
    Context::WriteLock exclusive(context);
    const auto stopVoices = [this] {
        if (VoicePool* pool = context.getVoicePool())
            pool->stopAllVoices();
    };
    SynchronousEditQueue* queue = context.getSynchronousEditQueue();
    if (queue != nullptr)
        queue->callAndWait(stopVoices);
    else
        stopVoices();
}

void QftManager::setSlotTracks(int slot, std::vector<DynamicTrack*> tracks)
{
    if (slot < 0 || slot >= numSlots)
        throw std::out_of_range("no such performance slot");
    slots[static_cast<size_t>(slot)] = std::move(tracks);
}

void QftManager::setActiveSlot(int slot)
{
    if (slot < 0 || slot >= numSlots)
        throw std::out_of_range("no such performance slot");
    activeSlot = slot;
}

bool QftManager::isSlotPlaying(int slot) const
{
    return slot >= 0 && slot < numSlots && !slots[static_cast<size_t>(slot)].empty();
}

template <typename Work>
void QftManager::forEachPlayingTrack(Work work) const
{
    for (const auto& tracks : slots)
        for (DynamicTrack* track : tracks)
            work(*track);
}

void QftManager::collectTrackWork(WorkLists& lists) const
{
    for (WorkList& list : lists)
        list.clear();
    size_t next = 0;
    forEachPlayingTrack([&](DynamicTrack& track) {
        lists[next].push_back(&track);
        next = (next + 1) % lists.size();
    });
}

void QftManager::prepareTracks()
{
    forEachPlayingTrack([](DynamicTrack& track) { track.prepareBlock(); });
}

void QftManager::renderPatchesBeforeVoices(int synthesisThread)
{
    forEachPlayingTrack([synthesisThread](DynamicTrack& track) { track.renderPatchesBeforeVoices(synthesisThread); });
}

void QftManager::renderVoices(int synthesisThread)
{
    forEachPlayingTrack([synthesisThread](DynamicTrack& track) { track.renderVoices(synthesisThread); });
}

void QftManager::renderPatchesAfterVoices(int synthesisThread)
{
    forEachPlayingTrack([synthesisThread](DynamicTrack& track) { track.renderPatchesAfterVoices(synthesisThread); });
}

void QftManager::mixPerformances()
{
    forEachPlayingTrack([](DynamicTrack& track) { track.mix(); });
}

void QftManager::finishBlock()
{
}

void QftManager::stealFixedCost(int32_t synthesisCycles, int32_t mixerCycles)
{
    CostRecord freed;
    const auto done = [&] { return freed.fixedSynthesis >= synthesisCycles && freed.fixedMixer >= mixerCycles; };
    const auto& fading = slots[static_cast<size_t>(1 - activeSlot)];
    for (DynamicTrack* track : fading)
    {
        CostRecord item;
        while (!done() && track->retireOutgoingItem(item))
        {
            freed.fixedSynthesis += item.fixedSynthesis;
            freed.fixedMixer += item.fixedMixer;
            item = CostRecord();
        }
        if (done())
            break;
    }
    Engine* engine = context.getEngine();
    if (SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr)
        cost->add(freed);
}

void QftManager::processMidiMessage(const MidiMessageDescription& description, const MidiMessage& message)
{
    const uint32_t index = numHandedMessages.load(std::memory_order_relaxed);
    HandedMessage& record = handedMessages[index % handedMessageRecordSize];
    record.kind = description.kind;
    record.size = message.getSize();
    record.bytes = {};
    for (int32_t i = 0; i < message.getSize() && i < 4; ++i)
        record.bytes[static_cast<size_t>(i)] = message.getData()[i];
    numHandedMessages.store(index + 1, std::memory_order_release);

    const int current = activeSlot & 1;
    for (DynamicTrack* track : slots[static_cast<size_t>(current)])
        if (SoundingInstrumentTrackData* data = track->getSoundingTrackData())
            data->receiveMidiMessage(message);

    const auto& fading = slots[static_cast<size_t>(1 - current)];
    if (fading.empty())
        return;
    ProductBase* product = ProductBase::instance();
    if (product == nullptr || !product->isReleaseMessage(message))
        return;
    for (DynamicTrack* track : fading)
        if (SoundingInstrumentTrackData* data = track->getSoundingTrackData())
            data->receiveMidiMessage(message);
}

QftManager::HandedMessage QftManager::getHandedMessage(uint32_t index) const
{
    const uint32_t count = numHandedMessages.load(std::memory_order_acquire);
    const uint32_t kept = count < handedMessageRecordSize ? count : handedMessageRecordSize;
    if (index >= kept)
        return HandedMessage();
    return handedMessages[(count - kept + index) % handedMessageRecordSize];
}

void QftManager::addStateMachine(QftStateMachine* machine)
{
    if (machine != nullptr
        && std::find(activeStateMachines.begin(), activeStateMachines.end(), machine) == activeStateMachines.end())
        activeStateMachines.push_back(machine);
}

void QftManager::removeStateMachine(QftStateMachine* machine)
{
    activeStateMachines.erase(std::remove(activeStateMachines.begin(), activeStateMachines.end(), machine),
                              activeStateMachines.end());
}

bool QftManager::finishPendingTransitions()
{
    // A finished sound may leave the list itself; work on a taken copy.
    std::vector<QftStateMachine*> pending;
    pending.swap(activeStateMachines);
    for (QftStateMachine* machine : pending)
        machine->finishTransition();
    return !pending.empty();
}

int32_t QftManager::releaseKeptSounds(StealRequest&)
{
    return 0;
}

bool QftManager::shedLoad(StealRequest&)
{
    return false;
}

void resetWhirlaPhysicsMidiState(uint8_t* block)
{
    // Centre 8192 as two 7-bit bytes, low first: 0x00, 0x40.
    const uint8_t neutral[whirlaPhysicsMidiStateSize] = {0, 0x00, 0x40, 0x00, 0x40, 0, 0, 0, 0};
    std::copy(std::begin(neutral), std::end(neutral), block);
}

void QftManager::releaseAllNotes()
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (!isSlotPlaying(slot))
            continue;
        for (DynamicTrack* track : slots[static_cast<size_t>(slot)])
            track->releaseAllNotes();
        resetWhirlaPhysicsMidiState(physicsStates[static_cast<size_t>(slot)].data());
    }
}

void QftManager::resetHeldNotes()
{
    for (int slot = 0; slot < numSlots; ++slot)
        if (isSlotPlaying(slot))
            for (DynamicTrack* track : slots[static_cast<size_t>(slot)])
                track->resetHeldNotes();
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
    physicsStates[static_cast<size_t>(slot & 1)] = state;
    physicsStateFlags[static_cast<size_t>(slot & 1)] = flag;
}

} // namespace Calypter
