#pragma once

#include "Parameter/ParameterBaseWithValue.h"

namespace Calypter
{

/** An int parameter that clients may read but not edit; the framework sets it
    (setValueFromVariant stores the int of a value, 0 when it holds no int). */
class ReadOnlyIntParameter : public ParameterBaseWithValue<int>
{
public:
    explicit ReadOnlyIntParameter(const std::string& name = std::string(), int initial = 0);

    bool isValueEditable() const override;
    void setValueFromVariant(const ParameterValue& value) override;
};

} // namespace Calypter
