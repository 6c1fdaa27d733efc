#pragma once

#include "Parameter/ParameterBaseWithValue.h"

namespace Calypter
{

/** A parameter holding a UUID (a multisample, a sample). Changed on the edit
    side under the context's write lock. */
class UuidParameter : public ParameterBaseWithValue<Poco::UUID>
{
public:
    explicit UuidParameter(const std::string& name = std::string());

    /** Stores the UUID of the value; any other value stores the null UUID. */
    void setValueFromVariant(const ParameterValue& value) override;
};

} // namespace Calypter
