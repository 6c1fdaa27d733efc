#pragma once

#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ParameterBaseWithValue.h"

namespace Calypter
{

/** The parameter of switches: an int value (0 off, 1 on, as its descriptor
    allows) read by the engine thread, modulatable like an IntParameter. */
class BoolParameter : public ParameterBaseWithValue<int>, public ModulatableIntParameterBase
{
public:
    explicit BoolParameter(const std::string& name = std::string(), int initial = 0);

    /** Stores the int of the value (0 for any other value) and its normalised base. */
    void setValueFromVariant(const ParameterValue& value) override;
    bool isEngineValue() const override { return true; }
    /** Adds the inserted modulations as dynamic rows to the scope's matrix,
        then renames the children after them. */
    void onChildrenInserted(int index, int count) override;

    bool isOn() const { return getStoredValue() != 0; }
};

} // namespace Calypter
