#pragma once

#include "Parameter/ParameterBaseWithValue.h"

namespace Calypter
{

/** A parameter holding the 64-bit id of an object (0 for none). */
class ObjectIdParameter : public ParameterBaseWithValue<long long>
{
public:
    explicit ObjectIdParameter(const std::string& name = std::string(), long long initial = 0);

    /** Stores a 64-bit or 32-bit integer value; any other value stores 0. */
    void setValueFromVariant(const ParameterValue& value) override;

    int64_t getObjectId() const { return getStoredValue(); }
};

} // namespace Calypter
