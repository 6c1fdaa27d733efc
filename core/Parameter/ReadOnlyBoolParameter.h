#pragma once

#include "Parameter/ParameterBaseWithValue.h"

namespace Calypter
{

/** A switch that clients may read but not edit; the framework sets it
    (setValueFromVariant stores 1 for a non-zero int, else 0). */
class ReadOnlyBoolParameter : public ParameterBaseWithValue<int>
{
public:
    explicit ReadOnlyBoolParameter(const std::string& name = std::string(), bool initial = false);
    bool isValueEditable() const override;
    void setValueFromVariant(const ParameterValue& value) override;
    bool isOn() const { return getStoredValue() != 0; }
};

} // namespace Calypter
