#pragma once

#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/MacroModulationSource.h"

#include <string>

namespace Calypter
{

/** A fixed macro of a program: a modulatable int parameter whose value
    (plus its own modulations) is published as a modulation source. Built
    without a name; its owner names and initialises it. updateValue runs on
    the owner's sub-rate thread and only reads. */
class MacroParameterModulationSource : public IntParameter, public MacroModulationSource
{
public:
    MacroParameterModulationSource();
    ~MacroParameterModulationSource() override;

    /** "Macro " and the parameter's name. */
    std::string getName(int32_t sourceId) const override;
    /** The first lane of the modulated value (normalised, scale 1) becomes current. */
    void updateValue(const ModulationSourceData* voices) override;

    using IntParameter::getName;
};

} // namespace Calypter
