/*
 * Keeps a slot's patch in step with its type and carries activation from the old patch to the new
 * one. createObjectForType supplies the patch, typedObjectReplaced pauses the slot and takes the
 * old patch out of the engine, and typedObjectInstalled requests activation of the new one and
 * lifts that pause, so the two hooks work as a pair. Engine work goes through runOnEngineSide, and
 * each job tests the active flag again because it may have changed since the job was handed over.
 * Stored data that cannot be played is kept whole for the next write.
 */
#include "Performance/Programs/DynamicProgramPatch.h"

#include "Bank/ProgramDescriptorInstances.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramVoiceControl.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "Utility/ObjectUuid.h"

#include <utility>

namespace Calypter
{

DynamicProgramPatch::DynamicProgramPatch(Program* owner, int32_t slotIndex, std::unique_ptr<ProgramPatchBase> patch)
    : StorableServerObject(std::to_string(slotIndex)), program(owner), index(slotIndex), initialPatch(std::move(patch))
{
    initialise(&NamedDescriptors::patchVoiceType(), 0);
}

DynamicProgramPatch::DynamicProgramPatch(std::unique_ptr<ProgramPatchBase> patch)
    : DynamicProgramPatch(nullptr, 0, std::move(patch))
{
}

DynamicProgramPatch::~DynamicProgramPatch() = default;

void DynamicProgramPatch::setIndex(int32_t newIndex)
{
    // Set first because getDefaultName reads it: newIndex 2 gives the object name "2" and the
    // default name "Patch 3".
    index = newIndex;
    setName(std::to_string(newIndex));
    getPatch().setPatchIndex(newIndex);
    refreshDefaultName();
}

std::string DynamicProgramPatch::getDefaultName() const
{
    return "Patch " + std::to_string(index + 1);
}

ProgramPatchBase* DynamicProgramPatch::createObjectForType(int32_t type)
{
    ProgramPatchBase* patch = nullptr;
    // A patch given to the constructor serves the first creation only, whatever type says.
    // release() empties the pointer, so later type changes go to the voice model manager.
    if (initialPatch != nullptr)
        patch = initialPatch.release();
    else
    {
        VoiceModelManager& models = *VoiceModelManager::getInstance();
        VoiceModelBase& model =
            type >= 0 && type < models.getNumVoiceModels() ? models.getVoiceModel(type) : models.getVoiceModel(0);
        patch = ProgramVoiceModel::createPatchOf(model, program);
    }
    if (patch != nullptr)
    {
        patch->setProgram(program);
        patch->setPatchIndex(index);
    }
    return patch;
}

void DynamicProgramPatch::activate(bool delay)
{
    activated.store(true, std::memory_order_relaxed);
    ProgramPatchBase& patch = getPatch();
    // Only an inactive patch is asked, so a repeated call makes no second request. A paused slot
    // turns the request into a delayed one even when delay is false.
    if (patch.getActivationState() == DelayedActivationBase::Inactive)
        patch.requestActivation(delay || getPauseCount() > 0);
}

void DynamicProgramPatch::deactivate()
{
    ProgramPatchBase& patch = getPatch();
    if (patch.getActivationState() != DelayedActivationBase::Inactive)
        patch.deactivate();
    activated.store(false, std::memory_order_relaxed);
}

void DynamicProgramPatch::stopProgramVoices() const
{
    if (program != nullptr)
        if (ProgramVoiceControl* control = program->getVoiceControl())
            control->stopProgramVoices();
}

void DynamicProgramPatch::prepareForRemoval()
{
    if (isActivated())
        runOnEngineSide([this] {
            if (!isActivated())
                return;
            // The voices stop before the patch they play is deactivated.
            stopProgramVoices();
            deactivate();
        });
    release();
}

void DynamicProgramPatch::resume()
{
    int32_t count = pauseCount.load();
    // A failed exchange reloads count, so the test against 0 is repeated on the current value. An
    // unmatched call therefore leaves the count at 0, where a plain decrement would reach -1.
    while (count > 0 && !pauseCount.compare_exchange_weak(count, count - 1))
    {
    }
}

void DynamicProgramPatch::typedObjectReplaced(ProgramPatchBase* oldObject)
{
    if (oldObject == nullptr)
        return;
    // The engine passes skip the slot until the new patch is in place.
    pause();
    // Remembers that this replacement took a pause, so typedObjectInstalled gives back exactly
    // one. A first installation has no old patch, takes no pause and must not lower a count
    // someone else raised.
    replacing = true;
    if (isActivated())
        runOnEngineSide([this, oldObject] {
            if (!isActivated())
                return;
            stopProgramVoices();
            if (oldObject->getActivationState() != DelayedActivationBase::Inactive)
                oldObject->deactivate();
        });
    oldObject->releasePatch();
}

void DynamicProgramPatch::typedObjectInstalled(ProgramPatchBase* newObject)
{
    if (newObject != nullptr && isActivated())
        runOnEngineSide([this, newObject] {
            if (isActivated() && newObject->getActivationState() == DelayedActivationBase::Inactive)
                newObject->requestActivation(getPauseCount() > 0);
        });
    if (replacing)
    {
        replacing = false;
        resume();
    }
}

void DynamicProgramPatch::onParameterChanged(ServerObject* child)
{
    // While a message is being read the kept form stays, since readFromMessage decides about it
    // once the type is set.
    if (child == &typeParameter && !readingType)
        storedForm.reset();
    StorableServerObject::onParameterChanged(child);
}

void DynamicProgramPatch::writeToMessage(Message& message) const
{
    if (storedForm != nullptr)
    {
        message.CopyFrom(*storedForm);
        // The current name replaces the stored one, so a rename survives while the unplayed type
        // and data stay as read.
        message.set_name(nameParameter.getStoredValue());
        return;
    }
    message.set_name(nameParameter.getStoredValue());
    const ProgramPatchBase& patch = getPatch();
    uuidToBytes(patch.getVoiceModel().getUuid(), *message.mutable_type_uuid());
    if (patch.isStorable())
        patch.writeToBuffer(*message.mutable_data());
}

void DynamicProgramPatch::readFromMessage(const Message& message)
{
    const Poco::UUID uuid = getPatchVoiceModelUuid(message);
    VoiceModelManager& models = *VoiceModelManager::getInstance();
    // An unregistered uuid leaves type at 0; the uuid comparison further down then sees the
    // mismatch and keeps the message.
    int32_t type = 0;
    for (int32_t i = 0; i < models.getNumVoiceModels(); ++i)
        if (models.getVoiceModel(i).getUuid() == uuid)
        {
            type = i;
            break;
        }
    readingType = true;
    typeParameter.setValue(ParameterValue(type), Object::ChangedInternallyDirect);
    readingType = false;

    // A type that is not played as stored keeps its stored form; so does an
    // older-form patch read as Off. An older-form patch of a played model is
    // written back in the current form.
    const Poco::UUID& playedUuid = getPatch().getVoiceModel().getUuid();
    const bool olderForm = message.type_uuid().empty();
    if (uuid != playedUuid || (olderForm && type == 0))
        storedForm = std::make_unique<Message>(message);
    else
        storedForm.reset();

    nameParameter.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    // Fetched only after the type is set, because that change can replace the patch object.
    ProgramPatchBase& patch = getPatch();
    if (patch.isStorable())
        patch.readFromBuffer(getPatchVoiceModelData(message));
}

} // namespace Calypter
