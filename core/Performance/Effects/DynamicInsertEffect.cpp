/*
 * Runs one slot of an effect rack: it holds the effect of the chosen type, stores and reads it,
 * and gets it a processing slot and its mixer cost. Activation has two levels: the slot goes from
 * requestActivation() through isReadyToActivate() and activate() to deactivate(), and once it has
 * a processing slot, enablement reserves the effect's own cost. Edits reach this state through
 * runJob(), while updateSubRate() advances both levels block by block and publishes the slot's
 * record. The two sides share the sound-transition lock, which the block work only tries.
 */
#include "Performance/Effects/DynamicInsertEffect.h"

#include "Context/CostRecord.h"
#include "Context/SoundTransitionLock.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Effects/EffectRackTrack.h"
#include "Performance/Effects/InsertEffectContainerInfo.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/EffectSlotManager.h"
#include "SubRate/Fx/FxDescriptorInstances.h"
#include "SubRate/Fx/LegacyBuiltInReferences.h"
#include "SubRate/Mixer/MixerResources.h"

namespace Calypter
{

namespace
{

std::string uuidBytes(const Poco::UUID& uuid)
{
    // The message holds a UUID as 16 raw bytes, the one length besides empty that
    // readFromMessage() accepts.
    std::string bytes(16, '\0');
    uuid.copyTo(&bytes[0]);
    return bytes;
}

} // namespace

// The slot manager is looked up once, here. It stays null without an engine context, and the slot
// then never activates.
DynamicInsertEffect::DynamicInsertEffect(const std::string& name, InsertEffectContainerInfo& container)
    : DatabaseObject(name), rack(container),
      slotManager(container.getEngineContext() != nullptr
                      ? container.getEngineContext()->get<MixerResources>().effectSlotManager
                      : nullptr)
{
    initialise(&NamedDescriptors::effectType(), 0);
}

DynamicInsertEffect::~DynamicInsertEffect()
{
    // The processing slot and the cost go back while the effect still exists, since deactivate()
    // calls it.
    if (getActivationState() != Inactive)
        runJob([this] { deactivate(); });
    // The effect may outlive this part of the object, so it must not call back into it.
    if (EffectBase* effect = getEffect())
        effect->setEffectListener(nullptr);
}

Context* DynamicInsertEffect::getContext() const
{
    if (Context* context = rack.getEngineContext())
        return context;
    return ServerObject::getContext();
}

Context* DynamicInsertEffect::getEngineContext() const
{
    return getContext();
}

void DynamicInsertEffect::setDisplayIndex(int32_t index)
{
    displayIndex = index;
    refreshDefaultName();
}

std::string DynamicInsertEffect::getDefaultName() const
{
    // The index counts from 0, the name from 1: index 0 gives "Effect 1".
    return "Effect " + std::to_string(displayIndex + 1);
}

EffectBase* DynamicInsertEffect::createObjectForType(int32_t type)
{
    const EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    // Types outside the list of algorithms become the bypass, index 0.
    const int32_t index = type >= 0 && type < manager.getNumAlgorithms() ? type : 0;
    const EffectAlgorithmBase& algorithm = manager.getAlgorithm(index);
    // The bypass is the first algorithm; its block step does nothing.
    bypass.store(index == 0, std::memory_order_relaxed);
    rack.noteSlotChange();
    EffectSlotConfiguration configuration;
    configuration.algorithm = &algorithm;
    configuration.insertEffect = this;
    configuration.container = &rack;
    // In a track's rack no cost owner is passed; there refuseEffectCost() turns to the track
    // instead of the effect.
    configuration.costOwner = rack.isTrackRack() ? nullptr : this;
    configuration.context = rack.getEngineContext();
    EffectBase* effect = algorithm.createEffect(configuration, configuration.costOwner);
    if (effect != nullptr)
        effect->setEffectListener(this);
    return effect;
}

void DynamicInsertEffect::typedObjectReplaced(EffectBase* oldObject)
{
    if (oldObject != nullptr)
        oldObject->setEffectListener(nullptr);
    if (getActivationState() != Inactive)
        // The old effect is still the slot's child here: it gives its cost back.
        runJob([this] { deactivate(); });
}

void DynamicInsertEffect::typedObjectInstalled(EffectBase*)
{
    // A type change left the slot inactive; in an active rack it takes its
    // place again, and the new effect reserves its own cost.
    const int32_t slot = rack.getActiveSlot();
    // A negative slot means that the rack is not active. The other two tests leave out an object
    // that has no parent yet and one that is already on its way.
    if (slot >= 0 && getParent() != nullptr && getActivationState() == Inactive)
        runJob([this, slot] { requestActivation(static_cast<uint8_t>(slot)); });
}

void DynamicInsertEffect::onParameterChanged(ServerObject* child)
{
    DatabaseObject::onParameterChanged(child);
    // A type change outside readFromMessage() makes the kept message stale, so the next write
    // builds a new one.
    if (child == &typeParameter && !reading)
        keptMessage.reset();
}

void DynamicInsertEffect::effectSwitchChanged(EffectBase& effect)
{
    keptMessage.reset();
    if (!isActivated())
        return;
    runJob([this, &effect] {
        // The effect may have been replaced before the job's turn came; a job for an old effect
        // does nothing.
        if (&effect != getEffect())
            return;
        auto lock = lockSoundTransitions(false);
        // An effect switched on again while it fades out needs nothing here: the end of the fade
        // calls tryEnable() once more.
        if (enablement.getActivationState() == Inactive)
            enablement.tryEnable();
        else if (!effect.wantsEnable())
            enablement.requestDisable();
    });
}

void DynamicInsertEffect::effectEdited(EffectBase&)
{
    keptMessage.reset();
}

void DynamicInsertEffect::runJob(const Job& job)
{
    Context* context = getEngineContext();
    if (EditTransactionFifoSet* queues =
            context != nullptr ? context->get<EditResources>().editTransactionFifoSet : nullptr)
        queues->callAndWait(job);
    else
        job();
    rack.noteSlotChange();
}

void DynamicInsertEffect::writeToMessage(Message& message) const
{
    const std::string name = nameParameter.getValue().toString();
    if (keptMessage != nullptr)
    {
        // The kept message goes back whole, with the content this code could not interpret; just
        // the name follows later edits.
        message.CopyFrom(*keptMessage);
        if (message.name() != name)
            message.set_name(name);
        return;
    }
    message.set_name(name);
    const EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    const int32_t type = getObjectType();
    const EffectAlgorithmBase& algorithm = manager.getAlgorithm(type >= 0 && type < manager.getNumAlgorithms() ? type : 0);
    message.set_type_uuid(uuidBytes(algorithm.getTypeUuid()));
    if (const EffectBase* effect = getEffect())
    {
        std::string settings;
        effect->writeSettings(settings);
        // An effect that writes no settings leaves the data field unset.
        if (!settings.empty())
            message.set_data(settings);
    }
    getDatabaseUuid(*message.mutable_copied_from_uuid());
}

void DynamicInsertEffect::appendAlgorithmNames(std::vector<std::string>& texts) const
{
    texts.clear();
    if (const EffectBase* effect = getEffect())
        effect->appendAlgorithmNames(texts);
}

const int32_t* DynamicInsertEffect::getDatabaseTypes() const
{
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_EFFECT, 0};
    return types;
}

void DynamicInsertEffect::fillObjectInfo(ObjectInfo& info)
{
    info.clear_additional_type();
    if (getObjectType() != 0)
        if (const EffectBase* effect = getEffect())
            effect->fillObjectInfo(info);
}

void DynamicInsertEffect::readFromMessage(const Message& message)
{
    const EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    bool known = false;
    int32_t type = 0;
    // Older effects name their type by their payload's field number.
    const bool olderForm = message.type_uuid().empty();
    // Any other length is no UUID: known stays false, the slot becomes a bypass and the message is
    // kept for writing back.
    if (olderForm || message.type_uuid().size() == 16)
    {
        Poco::UUID uuid = olderForm ? getLegacyBuiltInEffectUuid(message) : Poco::UUID();
        if (!olderForm)
            uuid.copyFrom(message.type_uuid().data());
        const EffectAlgorithmBase& algorithm = manager.findAlgorithm(uuid);
        // findAlgorithm() returns an algorithm in any case, so comparing the UUIDs tells a real
        // match from a substitute.
        known = algorithm.getTypeUuid() == uuid;
        type = known ? algorithm.getIndex() : 0;
    }
    reading = true;
    // Cleared here and set again only at the end, because reading the settings may report edits,
    // and those clear it too.
    keptMessage.reset();
    // The type goes first, so that readSettings() below fills the effect of the new type and not
    // the old one.
    typeParameter.setValue(ParameterValue(type), ChangedInternallyDirect);
    nameParameter.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    if (known)
        if (EffectBase* effect = getEffect())
            effect->readSettings(olderForm ? getLegacyEffectPayload(message) : message.data());
    // The library names the row of the UUID; without a library none.
    const SoundLibrary* library = SoundLibrary::getInstance();
    setDatabaseUuid(library != nullptr && library->getDatabase() != nullptr ? message.copied_from_uuid()
                                                                           : std::string());
    // An unknown type, or an older form read as bypass, is written back as stored.
    if (!known || (olderForm && type == 0))
        keptMessage = std::make_unique<Message>(message);
    reading = false;
}

// --- Run time -----------------------------------------------------------------------------

EffectSlotManager* DynamicInsertEffect::getSlotManager() const
{
    return slotManager;
}

void DynamicInsertEffect::count(EffectSlotManager& manager)
{
    // Repeated tries count the effect once; deactivate() takes the count back.
    if (counted)
        return;
    // At capacity, say 8 of 8, the manager is asked to free an effect before this one is counted
    // as the ninth.
    if (manager.getNumActiveInsertEffects() >= manager.getInsertEffectCapacity())
        manager.requestFreeInsertEffect();
    manager.addActiveInsertEffect();
    counted = true;
}

void DynamicInsertEffect::requestActivation(uint8_t index)
{
    // A request while the slot is pending, active or going is ignored.
    if (getActivationState() != Inactive)
        return;
    rackIndex.store(index, std::memory_order_relaxed);
    configure = false;
    EffectSlotManager* manager = getSlotManager();
    Context* context = getEngineContext();
    if (manager == nullptr || context == nullptr)
        return;
    setFrameCounter(context->getBlockCounterSource());
    auto lock = lockSoundTransitions(context->isAudioThread());
    // Busy lock or processors short: the next blocks take it from here.
    const bool delayed = !lock.owns_lock() || [&] {
        // Runs only when the lock was obtained; otherwise isReadyToActivate() does the counting
        // later.
        count(*manager);
        // This effect is already counted here. With 16 slots and 10 used, 6 are left: 6 counted
        // effects may start at once, a seventh makes the request wait.
        return manager->getSlotCount() - manager->getNumUsed() < manager->getNumActiveInsertEffects();
    }();
    if (delayed)
        activateAfter(2);
    else
        activateNow();
    rack.noteSlotChange();
}

// May be called again and again while activation is pending: a slot taken earlier is kept, and a
// busy lock or a lack of slots returns false, which leaves the matter to a later block.
bool DynamicInsertEffect::isReadyToActivate()
{
    EffectSlotManager* manager = getSlotManager();
    if (manager == nullptr)
        return false;
    auto lock = lockSoundTransitions(true);
    if (!lock.owns_lock())
        return false;
    count(*manager);
    if (processorSlot.load(std::memory_order_relaxed) == noSlot)
    {
        int32_t slot = manager->takeSlot();
        if (slot >= manager->getNumSlots())
        {
            // The allocator's capacity may exceed the slots that have records.
            manager->giveBackSlot(slot);
            slot = -1;
        }
        if (slot >= 0)
        {
            processorSlot.store(static_cast<uint8_t>(slot), std::memory_order_relaxed);
            rack.noteSlotChange();
        }
    }
    return processorSlot.load(std::memory_order_relaxed) != noSlot;
}

void DynamicInsertEffect::activate()
{
    EffectSlotManager* manager = getSlotManager();
    // Repeating the check also takes a processing slot when none has been taken yet.
    if (manager == nullptr || !isReadyToActivate())
    {
        // No processing slot after all: wait for one.
        changeActivationState(Active, ActivationPending);
        rack.noteSlotChange();
        return;
    }
    auto lock = lockSoundTransitions(true);
    const int32_t slot = processorSlot.load(std::memory_order_relaxed);
    // Lets the next updateSubRate() pass its owner test and write the first full set of
    // parameters.
    configure = true;
    EffectSlotParams& params = *manager->getParams(slot);
    params.rackByte = rackIndex.load(std::memory_order_relaxed);
    // The record starts switched off; computeSubRateParams() fills it in from the next update on.
    params.on = false;
    params.setAlgorithm(getObjectTypeIndex());
    manager->publishParams(slot);
    manager->getDsp(slot)->activate(params);
    manager->setOwnerMark(slot, this);
    // Only now can the effect ask for its own cost; until that is granted, updateSubRate() passes
    // it on as not enabled.
    enablement.tryEnable();
    rack.noteSlotChange();
}

void DynamicInsertEffect::deactivate()
{
    EffectSlotManager* manager = getSlotManager();
    // Waits for the lock, unlike the block work, since the release must not be put off.
    auto lock = lockSoundTransitions(false);
    enablement.releaseAll();
    if (EffectBase* effect = getEffect())
        effect->onDeactivated();
    const int32_t slot = processorSlot.load(std::memory_order_relaxed);
    if (manager != nullptr && slot != noSlot)
    {
        // A slot taken while activation was still pending was never set up, so it goes back
        // without touching its record or DSP.
        if (isActivated())
        {
            // The slot goes idle: its record off and for no rack, its DSP reset.
            EffectSlotParams& params = *manager->getParams(slot);
            // The counter moves only on a real change from on to off, so the DSP has something new
            // to acknowledge.
            if (params.on)
                ++params.changeCounter;
            params.on = false;
            params.rackByte = EffectSlotManager::noRack;
            manager->publishParams(slot);
            manager->getDsp(slot)->reset();
        }
        // The mark is cleared only if it is this effect's own; activate() may not have set it yet.
        if (manager->getOwnerMark(slot) == this)
            manager->setOwnerMark(slot, nullptr);
        manager->giveBackSlot(slot);
    }
    if (manager != nullptr && counted)
        manager->removeActiveInsertEffect();
    counted = false;
    processorSlot.store(noSlot, std::memory_order_relaxed);
    rackIndex.store(noSlot, std::memory_order_relaxed);
    // The current state serves as the expected one, so the change to Inactive works from pending,
    // active and fading alike.
    changeActivationState(getActivationState(), Inactive);
    setDeactivateAfterActivation(false);
    rack.noteSlotChange();
}

void DynamicInsertEffect::updateSubRate(uint8_t& out, const ModulationSourceData* modulation)
{
    // Blocks with nothing to settle run without the lock. Otherwise it is only tried, and a failed
    // try reaches the overload as lockHeld false, which puts the bookkeeping off to a later block.
    if (!needsBookkeeping())
    {
        updateSubRate(out, false, modulation);
        return;
    }
    auto lock = lockSoundTransitions(true);
    updateSubRate(out, lock.owns_lock(), modulation);
}

void DynamicInsertEffect::updateSubRate(uint8_t& out, bool lockHeld, const ModulationSourceData* modulation)
{
    // The exchange clears the flag, so a refusal is handled once; refuseEffectCost() sets it again
    // if the effect still could not be switched off.
    if (switchOffRefused.exchange(false))
        refuseEffectCost();
    const uint8_t held = processorSlot.load(std::memory_order_relaxed);
    EffectSlotManager* manager = slotManager;
    if (getPauseCount() > 0 || manager == nullptr || (!lockHeld && needsBookkeeping()))
    {
        // Paused or without the lock, an active effect keeps reporting its slot while its record
        // stays as last published.
        out = isActivated() ? held : noSlot;
        return;
    }
    if (lockHeld)
        DelayedActivationBase::update();
    if (!isActivated())
    {
        out = noSlot;
        return;
    }
    // Read again because update() may have activated the effect or released its slot since held
    // was read.
    const int32_t slot = processorSlot.load(std::memory_order_relaxed);
    out = static_cast<uint8_t>(slot);
    // A slot that bears another mark is left alone, unless activate() has just asked for its first
    // setup.
    if (!configure && manager->getOwnerMark(slot) != this)
        return;

    EffectSlotParams& params = *manager->getParams(slot);
    const EffectSlotDsp& dsp = *manager->getDsp(slot);
    const int32_t enableState = enablement.getActivationState();
    if (enableState == DeactivationPending)
    {
        // The cost goes back once the slot has faded the effect out and
        // settled on the record's off.
        if (enablement.isDue() && !params.on && dsp.getAcknowledgedCounter() == params.changeCounter)
        {
            enablement.releaseAll();
            if (EffectBase* effect = getEffect())
                effect->onDeactivated();
            // Starts over at once when the effect was switched on again during the fade.
            enablement.tryEnable();
        }
    }
    else if (enableState == ActivationPending)
    {
        // The exchange lets only one caller complete the activation, and only if the state is
        // still pending.
        if (enablement.isReadyToActivate() && enablement.changeActivationState(ActivationPending, Active))
        {
            enablement.activate();
            // A disable requested while the cost was pending was only noted; it is carried out
            // here, right after the activation.
            if (enablement.getDeactivateAfterActivation())
                enablement.deactivate();
        }
    }
    if (EffectBase* effect = getEffect())
    {
        const Context* context = getEngineContext();
        const int32_t frame = context != nullptr ? static_cast<int32_t>(context->getBlockCounter()) : 0;
        // The parameters are computed in each block that gets this far, also while the effect is
        // not enabled, so that fades and the record's off reach the DSP.
        effect->computeSubRateParams(frame, params, &dsp, enablement.getActivationState() == Active, modulation);
        manager->publishParams(slot);
    }
    configure = false;
}

CostRecord DynamicInsertEffect::getCostRecord() const
{
    CostRecord record;
    // Reports the cost actually held, so an effect that is not enabled and has nothing reserved
    // adds none.
    record.fixedMixer = enablement.getTracker().getHeldCost();
    return record;
}

int32_t DynamicInsertEffect::getObjectTypeIndex() const
{
    const EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    const int32_t type = getObjectType();
    return type >= 0 && type < manager.getNumAlgorithms() ? type : 0;
}

int32_t DynamicInsertEffect::getEffectMixerCost() const
{
    return EffectAlgorithmManager::getInstance()->getAlgorithm(getObjectTypeIndex()).getFixedMixerCost();
}

// In a track's rack the whole track is switched off; elsewhere just the effect is. When
// switchOff() returns false, the flag makes updateSubRate() try again in the next block.
void DynamicInsertEffect::refuseEffectCost()
{
    if (rack.isTrackRack())
    {
        if (EffectRackTrack* track = rack.getOwningTrack())
            track->switchOffForInsufficientCost();
    }
    else if (EffectBase* effect = getEffect())
        switchOffRefused.store(!effect->switchOff());
}

} // namespace Calypter
