#pragma once

#include "Database/DatabaseSelectorParameterDescriptorBase.h"

namespace Calypter
{

/** A selector whose value is the rowid (64-bit integer) of a sound-table row,
    0 for none. The range runs from 0 to the table's last rowid; the text of a
    value is the row's name ("None" for 0, empty for a row that is gone); in
    storage the value becomes the row's UUID, which survives a rebuilt
    database, and a stored UUID reads back as the rowid that holds it now.

    Reads run on the process library's table without a lock of their own;
    SQL failures pass out as the connector's exceptions. Before the library
    has a table every row counts as missing and the last rowid as 0. */
class DatabaseSelectorParameterDescriptor : public DatabaseSelectorParameterDescriptorBase
{
public:
    using DatabaseSelectorParameterDescriptorBase::DatabaseSelectorParameterDescriptorBase;

    ParameterValue getMinValue() const override;
    ParameterValue getMaxValue() const override;
    /** A 64-bit value into 0..lastRowId; any other value becomes the 64-bit 0. */
    void clipValue(ParameterValue& value) const override;
    bool isValidValue(const ParameterValue& value) const override;
    ParameterType getType() const override { return TypeDatabaseSelector; }
    /** The int 0, whatever the text. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const ParameterValue& value) const override;
    /** The row's UUID; the null UUID for 0, a missing row or any other value. */
    ParameterValue convertValueToStorage(const ParameterValue& value) const override;
    /** The 64-bit rowid of the row holding the UUID, 0 when none does. */
    ParameterValue convertValueFromStorage(const ParameterValue& value) const override;

private:
    static long long lastRowId();
};

/** The rowid selector of a data type (0..19), built from the selector table on
    first request and kept for the life of the process; null for any other
    index. Not locked: the engine's one-time set-up fills the registry first. */
DatabaseSelectorParameterDescriptor* getDatabaseSelector(int32_t index);
/** Builds the rowid selectors of every data type not built yet. */
void createAllDatabaseSelectors();

} // namespace Calypter
