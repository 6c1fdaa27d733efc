#pragma once

#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Calypter
{

/** The process "Shape": bends its input with s = "Shape" (hundredths of a
    percent, -100.00 % to +100.00 %). "Symmetric": y = (1 + s) x - s x |x|
    (odd, keeps -1, 0 and 1); "Asymmetric": y = (1 - x^2) s / 2 + x (keeps -1
    and 1, moves 0 to s / 2). No state. "Shape" is stored twice: as a
    parameter message and as a plain percent whose sign is inverted in
    "Symmetric" mode (the older form). */
class ModulationProcessShape : public ModulationProcessBase
{
public:
    static constexpr int32_t symmetric = 0;
    static constexpr int32_t asymmetric = 1;

    ModulationProcessShape();
    ~ModulationProcessShape() override;

    ModulationProcessType getProcessType() const override { return ModulationProcessTypeShape; }
    FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                       ModulationProcessBaseSubRateParams& params, const FourInts& laneMask) override;
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    /** "Mode" first; "Shape" from the parameter message when the message
        carries one, else from the older form. */
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;

    IntParameter& getShape() { return shape; }
    IntParameter& getMode() { return mode; }

private:
    IntParameter shape;
    IntParameter mode;
};

} // namespace Calypter
