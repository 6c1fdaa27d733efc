#pragma once

#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ParameterBaseWithValue.h"

namespace Calypter
{

/** The parameter of integer settings: an int value read by the engine thread,
    with up to 31 modulation children (when its descriptor can modulate) and
    the modulated reads of ModulatableIntParameterBase. */
class IntParameter : public ParameterBaseWithValue<int>, public ModulatableIntParameterBase
{
public:
    explicit IntParameter(const std::string& name = std::string(), int initial = 0);

    /** Stores the int of the value (0 for any other value) and its normalised base. */
    void setValueFromVariant(const ParameterValue& value) override;
    bool isEngineValue() const override { return true; }
    /** Adds the inserted modulations as dynamic rows to the scope's matrix,
        then renames the children after them. */
    void onChildrenInserted(int index, int count) override;
};

} // namespace Calypter
