/*
 * Turns a multisample UUID into the name shown for it. The byte pattern of the UUID alone picks
 * the source: built-in ones are looked up in the open banks of the owner's context, others in the
 * sound database. A failed lookup in one source is not retried in the other.
 */
#include "Bank/PCM/MultiSampleSelectorParameterDescriptor.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "Object/ServerObject.h"
#include "Utility/ObjectUuid.h"

namespace Calypter
{
namespace
{

const int32_t multiSampleTypes[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE, 0};

/** The maker word in bytes 0-3 and zero in bytes 6 and 7. */
bool hasBuiltInForm(const Poco::UUID& uuid)
{
    // The other bytes, such as the vendor and the indices, are not examined, so a match says
    // nothing about whether the multisample exists.
    const UuidBytes bytes = uuidByteArray(uuid);
    for (int i = 0; i < 4; ++i)
        if (bytes[static_cast<size_t>(i)] != BuiltInUuid::makerWord[i])
            return false;
    return bytes[BuiltInUuid::reservedByte6] == 0 && bytes[BuiltInUuid::reservedByte7] == 0;
}

} // namespace

MultiSampleSelectorParameterDescriptor::MultiSampleSelectorParameterDescriptor(ServerObject& owningObject)
    : DatabaseUuidSelectorParameterDescriptor("MultiSampleSelectorParameterDescriptor", multiSampleTypes, true),
      owner(owningObject)
{
}

std::string MultiSampleSelectorParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    const Poco::UUID uuid = value.getUuid();
    if (!hasBuiltInForm(uuid))
    {
        // Rows are matched by the base64 text of the UUID. Without a database or a matching row,
        // control falls through to the final text.
        std::string name;
        SoundDatabase* table = soundDatabase();
        if (table != nullptr
            && table->selectFirstColumnWhere(ZarvProtocolMessage::SoundDatabase::COLUMN_UUID, uuidToBase64(uuid),
                                             ZarvProtocolMessage::SoundDatabase::COLUMN_NAME, name, 0))
            return name;
    }
    else
    {
        // The context is asked for at each call, and either it or its bank manager may be null;
        // both cases end in the same text as an unknown UUID.
        Context* context = owner.getContext();
        SampleBankManager* banks = context != nullptr ? context->get<SampleResources>().sampleBankManager : nullptr;
        if (const MultiSampleBase* multiSample = banks != nullptr ? banks->findMultiSample(uuid) : nullptr)
            return multiSample->getName();
    }
    return "(Missing multisample)";
}

} // namespace Calypter
