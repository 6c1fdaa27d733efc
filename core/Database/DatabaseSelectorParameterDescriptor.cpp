/*
 * Translates sound-table rowids to names and UUIDs and back by single-column lookups in the
 * library's table. The upper bound is asked from the table at each call, so the valid range
 * follows the library as it grows. getDatabaseSelector finds or builds the descriptor of a type in
 * the shared registry, and createAllDatabaseSelectors does so for the whole table of kinds.
 */
#include "Database/DatabaseSelectorParameterDescriptor.h"

#include "Database/DatabaseDescriptorInstances.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"

#include <algorithm>

namespace Calypter
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

long long DatabaseSelectorParameterDescriptor::lastRowId()
{
    const SoundDatabase* table = soundDatabase();
    return table != nullptr ? table->getLastRowId() : 0;
}

ParameterValue DatabaseSelectorParameterDescriptor::getMinValue() const
{
    return ParameterValue(int64_t(0));
}

ParameterValue DatabaseSelectorParameterDescriptor::getMaxValue() const
{
    return ParameterValue(int64_t(lastRowId()));
}

void DatabaseSelectorParameterDescriptor::clipValue(ParameterValue& value) const
{
    // With a last rowid of 40, 55 becomes 40 and -3 becomes 0.
    const long long last = lastRowId();
    if (value.isInt64())
        value.setInt64(std::min<long long>(last, std::max<long long>(0, value.toInt64())));
    else
        value.setInt64(std::min<long long>(last, 0));
}

bool DatabaseSelectorParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    const long long last = lastRowId();
    // A value of another type counts as 0 and so passes. Only the bounds are tested: the id of a
    // deleted row below the last rowid is valid too.
    const long long v = value.isInt64() ? value.toInt64() : 0;
    return v >= 0 && v <= last;
}

ParameterValue DatabaseSelectorParameterDescriptor::convertTextToValue(const std::string&) const
{
    return ParameterValue(int32_t(0));
}

std::string DatabaseSelectorParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    if (!value.isInt64() || value.toInt64() == 0)
        return "None";
    std::string name;
    if (SoundDatabase* table = soundDatabase())
        table->selectColumnByRowId(Sound::COLUMN_ID, value.toInt64(), Sound::COLUMN_NAME, name, 0, 0);
    return name;
}

ParameterValue DatabaseSelectorParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    Poco::UUID uuid;
    if (value.isInt64() && value.toInt64() != 0)
        if (SoundDatabase* table = soundDatabase())
        {
            std::string text;
            table->selectColumnByRowId(Sound::COLUMN_ID, value.toInt64(), Sound::COLUMN_UUID, text, 0, 0);
            uuid = uuidFromBase64(text);
        }
    return ParameterValue(uuid);
}

ParameterValue DatabaseSelectorParameterDescriptor::convertValueFromStorage(const ParameterValue& value) const
{
    // Keeps 0 unless the lookup finds a row. The lookup's closing 0 and 1 mean no ordering and at
    // most one row.
    long long rowId = 0;
    const Poco::UUID uuid = value.getUuid();
    // The null UUID names no entry.
    if (!uuid.isNull())
        if (SoundDatabase* table = soundDatabase())
            table->selectColumnValue(Sound::COLUMN_UUID, uuidToBase64(uuid), Sound::COLUMN_ID, rowId, 0, 1);
    return ParameterValue(int64_t(rowId));
}

DatabaseSelectorParameterDescriptor* getDatabaseSelector(int32_t index)
{
    auto& registry = NamedDescriptors::databaseSelectorRegistry();
    // Also keeps selectorKind, which does not check its index, inside its table.
    if (!registry.isRecordType(index))
        return nullptr;
    if (DatabaseSelectorParameterDescriptor* found = registry.find(index))
        return found;
    // The name and type list lie in a static table, so the pointers that the descriptor keeps stay
    // valid as long as it needs them.
    const auto& kind = DatabaseSelectorParameterDescriptorBase::selectorKind(index);
    return registry.add(index, std::make_unique<DatabaseSelectorParameterDescriptor>(
                                   kind.name, kind.associatedDataTypes, kind.allowUndo));
}

void createAllDatabaseSelectors()
{
    for (int32_t index = 0; index < DatabaseSelectorParameterDescriptorBase::numSelectorKinds; ++index)
        getDatabaseSelector(index);
}

} // namespace Calypter
