/*
 * Holds velocity layers and fills them from a database row or a stored message. When a message or
 * a single multisample changes the number of layers, the change goes through runEdit, which in a
 * running engine pauses the program slot and gives the patch's voices a limited time to end before
 * the layers are touched. Once a message is read, the cache flag for the oscillator is worked out
 * anew from the layers.
 */
#include "Performance/Oscillators/MultiSampleSet.h"

#include "Database/SoundDatabase.h"
#include "Parameter/NamedDescriptors.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <chrono>
#include <thread>

namespace Calypter
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

MultiSampleSet::MultiSampleSet(const std::string& objectName) : DatabaseObject(objectName), name("Name")
{
    addParameter(&name, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string("Unnamed")), 1);
    appendChild(&layers);
}

MultiSampleSet::~MultiSampleSet()
{
    // layers is a member and is destroyed before the base class, so it is emptied and taken off
    // the child list here, while it still exists.
    layers.deleteChildren(0, layers.getNumChildren(), ChangedInternallyDirect);
    removeChildren(0, getNumChildren(), false);
}

const int32_t* MultiSampleSet::getDatabaseTypes() const
{
    // A plain multisample is listed too, since loadFromDatabaseRow can wrap one in a single layer;
    // the 0 ends the list.
    static const int32_t types[] = {Sound::DATA_TYPE_MULTISAMPLE_SET, Sound::DATA_TYPE_MULTISAMPLE, 0};
    return types;
}

bool MultiSampleSet::loadFromDatabaseRow(int64_t rowId, int32_t mode)
{
    // Mode 0 skips the type lookup below; the second argument is true when the set already has
    // this row's id.
    if (mode == 0)
        return copyFromDatabaseRow(rowId, rowId == getDatabaseRowId());
    SoundLibrary* library = SoundLibrary::getInstance();
    SoundDatabase* database = library != nullptr ? library->getDatabase() : nullptr;
    if (database == nullptr)
        return false;
    int dataType = Sound::DATA_TYPE_UNKNOWN;
    database->selectIntByKey(Sound::COLUMN_ID, rowId, Sound::COLUMN_DATA_TYPE, dataType, 0, 0);
    switch (dataType)
    {
    case Sound::DATA_TYPE_MULTISAMPLE_SET:
        return copyFromDatabase(rowId, ChangedInternallyDirect);
    case Sound::DATA_TYPE_MULTISAMPLE:
    {
        const Poco::UUID uuid = database->getUuidForRowId(rowId);
        std::string rowName;
        database->selectColumnByRowId(Sound::COLUMN_ID, rowId, Sound::COLUMN_NAME, rowName, 0, 0);
        runEdit([&] {
            // The old layers go first, so the set ends up with the new one alone, whose zone
            // starts as the multisample type that the cast below expects.
            layers.deleteChildren(0, layers.getNumChildren(), ChangedInternallyDirect);
            layers.createChildrenAt(0, 1);
            if (auto* zone = dynamic_cast<MultiSampleSetVelocityZone*>(layers.getZone(0)))
                zone->getMultiSampleParameter().setValue(ParameterValue(uuid), ChangedInternallyDirect);
        });
        name.setValue(ParameterValue(rowName), ChangedInternallyDirect);
        if (rowId != getCopiedFromDatabaseRowId())
        {
            std::string bytes;
            uuidToBytes(uuid, bytes);
            setDatabaseUuid(bytes);
        }
        return true;
    }
    case Sound::DATA_TYPE_SAMPLE:
        return false;
    default:
        return true;
    }
}

void MultiSampleSet::updateStartCacheNeed()
{
    bool cached = false;
    const int count = layers.getNumChildren();
    // One layer that needs the cache settles the matter; without layers the answer is false.
    for (int i = 0; i < count && !cached; ++i)
        if (const MultiSampleSetVelocityZoneBase* zone = layers.getZone(i))
            cached = zone->keepsSampleStartsCached();
    // Stored once from the local result, so the oscillator never sees a passing false while the
    // layers are still being checked.
    layers.setKeepsSampleStartsCached(cached);
}

void MultiSampleSet::runEdit(const Job& job)
{
    ProgramPatchBase* patch = nullptr;
    for (Object* owner = getParent(); owner != nullptr && patch == nullptr; owner = owner->getParent())
        patch = dynamic_cast<ProgramPatchBase*>(owner);
    auto* slot = patch != nullptr ? dynamic_cast<DynamicProgramPatch*>(patch->getParent()) : nullptr;
    // The pause and the wait apply only to a patch that sits in a program slot of a running
    // engine; otherwise the job runs directly.
    if (patch == nullptr || slot == nullptr || !isInRunningEngine())
    {
        DatabaseObject::runEdit(job);
        return;
    }
    slot->pause();
    // Bounded: a patch whose voices never stop does not hold the editor forever.
    for (int step = 0; step < maxEditWaitSteps && (patch->allocatedVoices > 0 || patch->reservedVoices > 0); ++step)
    {
        patch->quickRelease();
        std::this_thread::sleep_for(std::chrono::milliseconds(editWaitStepMs));
    }
    DatabaseObject::runEdit(job);
    slot->resume();
}

void MultiSampleSet::writeToMessage(Message& message) const
{
    message.set_name(name.getStoredValue());
    const int count = layers.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const auto* layer = dynamic_cast<const DynamicMultiSampleSetVelocityZone*>(layers.getChild(i)))
            layer->writeToMessage(*message.add_velocity_zone());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
}

void MultiSampleSet::readFromMessage(const Message& message)
{
    name.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    // With equal counts the layer objects stay and are overwritten in place, without the pause in
    // runEdit: going from 2 layers to 3 takes that path, 3 to 3 does not.
    const int count = message.velocity_zone_size();
    if (layers.getNumChildren() != count)
        runEdit([&] { layers.resize(count); });
    for (int i = 0; i < count; ++i)
        if (auto* layer = dynamic_cast<DynamicMultiSampleSetVelocityZone*>(layers.getChild(i)))
            layer->readFromMessage(message.velocity_zone(i));
    setDatabaseUuid(message.copied_from_uuid());
    // Comes after the layers are read, because the flag depends on their zones.
    updateStartCacheNeed();
}

} // namespace Calypter
