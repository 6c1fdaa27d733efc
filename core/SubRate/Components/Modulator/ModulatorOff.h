#pragma once

#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Calypter
{

/** The "Off" type of a slot: computes nothing, costs nothing, offers no
    active source. */
class ModulatorOff : public ModulatorBase
{
public:
    ModulatorOff();

    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override;
    std::string getTypeName() const override;
    int32_t getSourceCategory() const override;
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    bool isSourceActive(const ModulationSourceData* data) const override;
    int32_t getFixedCost() const override;
};

} // namespace Calypter
