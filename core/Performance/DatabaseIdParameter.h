#pragma once

#include "Parameter/ParameterBaseWithValue.h"

#include <Poco/UUID.h>

#include <cstdint>

namespace Calypter
{

/** A parameter that holds a sound-library record: its record id (0 for
    none) as the value, and the UUID it was last given in stored form. An
    int or int64 value sets the record id; a UUID value (the stored form,
    ParameterBase::setValueFromUuid) is remembered as the record's UUID
    until the sound library resolves it, and sets the record id to 0. Same
    threads as the tree it is in. */
class DatabaseIdParameter : public ParameterBaseWithValue<long long>
{
public:
    explicit DatabaseIdParameter(const std::string& name = std::string());

    int64_t getRecordId() const { return getStoredValue(); }
    const Poco::UUID& getRecordUuid() const { return recordUuid; }

    void setValueFromVariant(const ParameterValue& value) override;

private:
    Poco::UUID recordUuid;
};

} // namespace Calypter
