/*
 * Turns a stored scale UUID into a pooled Scale and answers pitch offsets from it. A change of the
 * UUID parameter arrives in onParameterChanged, which looks the row up under the context's write
 * lock and passes the acquired pool reference to setScale. That swaps one atomic pointer, which
 * getPitchOffset reads without a lock. The entry owns exactly the reference behind that pointer,
 * so each swap gives the old one back.
 */
#include "Performance/Scales/ScaleAndKey.h"

#include "Performance/Scales/Scale.h"
#include "Performance/Scales/ScaleResources.h"

#include "Bank/BankDescriptorInstances.h"
#include "Context/Context.h"
#include "Database/DatabaseUuidSelectorParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPool.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <exception>

namespace Calypter
{
namespace
{

/** The UUID selector of the library's scales. */
constexpr int32_t scaleSelectorIndex = 8;

} // namespace

ScaleAndKey::ScaleAndKey(const std::string& name, bool globalSettingsEntry)
    : StorableServerObject(name), globalSettings(globalSettingsEntry)
{
    addParameter(&scaleId, "Scale Id", getDatabaseUuidSelector(scaleSelectorIndex), ParameterValue(Poco::UUID::null()),
                 1);
    addParameter(&baseKey, "Base Key", &NamedDescriptors::nonModulatableKeySignature(), ParameterValue(int32_t(0)), 1);
}

ScaleAndKey::~ScaleAndKey()
{
    // Both parameters are members and die before the base class does, so they must leave its child
    // list first.
    removeChildren(0, getNumChildren(), false);
    // Exchanging with null takes the reference out of the entry, so it is given back once.
    if (Scale* own = scale.exchange(nullptr))
        own->release(false);
}

void ScaleAndKey::setScaleUuid(const Poco::UUID& uuid)
{
    scaleId.setValue(ParameterValue(uuid), ChangedInternallyDirect);
}

void ScaleAndKey::onParameterChanged(ServerObject* child)
{
    // A new base key needs no lookup, because getPitchOffset reads the key on each call. The
    // settings write below is scheduled for either parameter.
    StorableServerObject::onParameterChanged(child);
    if (child == &scaleId)
        takeScaleOfId();
    if (globalSettings)
        if (Context* context = getContext())
            context->scheduleGlobalSettingsWrite();
}

void ScaleAndKey::takeScaleOfId()
{
    const Poco::UUID uuid = scaleId.getStoredValue();
    Scale* found = nullptr;
    if (Context* context = getContext())
    {
        // Covers the lookup and the acquisition only; the lock ends with this block, before
        // setScale runs.
        Context::WriteLock exclusive(*context);
        auto* pool = context->get<ScaleResources>().scalePool;
        SoundLibrary* library = SoundLibrary::getInstance();
        long long rowId = 0;
        try
        {
            // The order matters: the pointers are tested before they are used, a null UUID never
            // reaches the database, and rowId is compared only after the lookup has filled it.
            if (pool != nullptr && library != nullptr && !uuid.isNull() && library->getRowIdForUuid(uuid, rowId)
                && rowId != 0)
            {
                found = pool->acquireObject(rowId, BackgroundLoader::Immediate);
                if (found != nullptr)
                    found->setDatabaseRowId(rowId);
            }
        }
        catch (const std::exception&)
        {
            // No library database (or a failing one): the entry keeps its
            // UUID without a scale, as for a scale that is not in the library.
            found = nullptr;
        }
    }
    // Also runs with null, so an entry whose UUID is cleared or unknown drops its former scale and
    // answers 0 instead of keeping the old tuning.
    setScale(found);
}

void ScaleAndKey::setScale(Scale* newScale)
{
    Scale* previous = nullptr;
    // The edit writes to a local by reference, so it must have run before this call returns. The
    // release half of the exchange pairs with the acquire load in getScale, so a reader that sees
    // the pointer also sees the scale's contents.
    runOrQueueEdit([this, newScale, &previous] { previous = scale.exchange(newScale, std::memory_order_acq_rel); });
    if (previous != nullptr)
        previous->release(false);
}

float ScaleAndKey::getPitchOffset(int note) const
{
    // Loaded once, so the null test and the call use the same scale even if setScale swaps the
    // pointer in between.
    const Scale* current = getScale();
    if (current == nullptr)
        return 0.0f;
    // Both values narrow to eight bits, so callers must keep note within 0 to 255; 256 would be
    // looked up as note 0.
    return current->getPitchOffset(static_cast<uint8_t>(note), static_cast<uint8_t>(baseKey.getStoredValue()));
}

void ScaleAndKey::writeToMessage(ZarvProtocolMessage::ScaleAndKey& message) const
{
    uuidToBytes(scaleId.getStoredValue(), *message.mutable_scale_uuid());
    ParameterBase::getIntValueInto(baseKey, *message.mutable_base_key());
}

void ScaleAndKey::readFromMessage(const ZarvProtocolMessage::ScaleAndKey& message)
{
    Poco::UUID uuid;
    uuidFromBytes(message.scale_uuid(), uuid);
    setScaleUuid(uuid);
    ParameterBase::setValueFromInt(baseKey, message.base_key());
}

} // namespace Calypter
