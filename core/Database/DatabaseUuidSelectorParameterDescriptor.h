#pragma once

#include "Database/DatabaseSelectorParameterDescriptorBase.h"

namespace Calypter
{

/** A selector whose value is the UUID of a sound-library entry, stored as it
    is. Every value is valid and kept as it is; its text is the name of the
    row holding the UUID, "None" when no row does.

    Reads run on the process library's table without a lock of their own;
    SQL failures pass out as the connector's exceptions. */
class DatabaseUuidSelectorParameterDescriptor : public DatabaseSelectorParameterDescriptorBase
{
public:
    using DatabaseSelectorParameterDescriptorBase::DatabaseSelectorParameterDescriptorBase;

    void clipValue(ParameterValue& value) const override;
    bool isValidValue(const ParameterValue& value) const override;
    ParameterType getType() const override { return TypeDatabaseUuidSelector; }
    /** The null UUID, whatever the text. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const ParameterValue& value) const override;
    ParameterValue convertValueToStorage(const ParameterValue& value) const override;
    ParameterValue convertValueFromStorage(const ParameterValue& value) const override;
};

/** The UUID selector of a data type (0..19), built from the selector table on
    first request and kept for the life of the process; null for any other
    index. Not locked: the engine's one-time set-up fills the registry first. */
DatabaseUuidSelectorParameterDescriptor* getDatabaseUuidSelector(int32_t index);
/** Builds the UUID selectors of every data type not built yet. */
void createAllDatabaseUuidSelectors();

} // namespace Calypter
