#pragma once

#include "Parameter/ParameterBaseWithValue.h"

namespace Calypter
{

/** A parameter holding the 64-bit rowid of a sound-library record (0 for
    none); its descriptor is normally a database selector, which stores the
    value as the record's UUID. */
class DatabaseIdParameter : public ParameterBaseWithValue<long long>
{
public:
    explicit DatabaseIdParameter(const std::string& name = std::string(), long long initial = 0);

    /** Stores a 64-bit or 32-bit integer value; any other value stores 0. */
    void setValueFromVariant(const ParameterValue& value) override;

    long long getRowId() const { return getStoredValue(); }
};

} // namespace Calypter
