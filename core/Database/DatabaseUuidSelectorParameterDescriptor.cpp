/*
 * Handles selector values that are UUIDs themselves, so storage passes the UUID through and only
 * the text needs the sound table. Clipping and validation leave a value alone, which keeps a
 * reference to a sound whose row is absent at the moment. The descriptors have a registry of their
 * own but are built from the same table of kinds as the rowid selectors.
 */
#include "Database/DatabaseUuidSelectorParameterDescriptor.h"

#include "Database/DatabaseDescriptorInstances.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"

namespace Calypter
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

void DatabaseUuidSelectorParameterDescriptor::clipValue(ParameterValue&) const
{
}

bool DatabaseUuidSelectorParameterDescriptor::isValidValue(const ParameterValue&) const
{
    return true;
}

ParameterValue DatabaseUuidSelectorParameterDescriptor::convertTextToValue(const std::string&) const
{
    return ParameterValue(Poco::UUID::null());
}

std::string DatabaseUuidSelectorParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    std::string name;
    // No table and no matching row both give "None"; a row with an empty name gives the empty
    // text, since the found flag decides.
    SoundDatabase* table = soundDatabase();
    if (table != nullptr
        && table->selectFirstColumnWhere(Sound::COLUMN_UUID, uuidToBase64(value.getUuid()), Sound::COLUMN_NAME, name,
                                         0))
        return name;
    return "None";
}

ParameterValue DatabaseUuidSelectorParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    return ParameterValue(value.getUuid());
}

ParameterValue DatabaseUuidSelectorParameterDescriptor::convertValueFromStorage(const ParameterValue& value) const
{
    return ParameterValue(value.getUuid());
}

DatabaseUuidSelectorParameterDescriptor* getDatabaseUuidSelector(int32_t index)
{
    auto& registry = NamedDescriptors::databaseUuidSelectorRegistry();
    if (!registry.isRecordType(index))
        return nullptr;
    // Returning the existing descriptor before building one avoids a second one that would join
    // the library's listeners only to be destroyed.
    if (DatabaseUuidSelectorParameterDescriptor* found = registry.find(index))
        return found;
    const auto& kind = DatabaseSelectorParameterDescriptorBase::selectorKind(index);
    return registry.add(index, std::make_unique<DatabaseUuidSelectorParameterDescriptor>(
                                   kind.name, kind.associatedDataTypes, kind.allowUndo));
}

void createAllDatabaseUuidSelectors()
{
    for (int32_t index = 0; index < DatabaseSelectorParameterDescriptorBase::numSelectorKinds; ++index)
        getDatabaseUuidSelector(index);
}

} // namespace Calypter
