#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.pb.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGeneratorSubRateParams.h"

#include <cstdint>

namespace Calypter
{

/** The modulator type "Number Generator": outputs its modulatable "Value"
    (-100.00 % to +100.00 %, as -1..1) in every lane, or with "Random" on a
    new value in [-1, 1) per lane each time its trigger fires, drawn from the
    block seed. "Value" is enabled exactly when "Random" is off, "Trigger"
    when it is on.

    Settings change on the edit side; the block operations run on the
    sub-rate threads and neither allocate nor lock. */
class NumberGenerator
    : public TypedStorableObjectBase<ZarvProtocolMessage::NumberGenerator,
                                     ModulatorWithTriggerBase<NumberGeneratorSubRateParams>>
{
public:
    using Message = ZarvProtocolMessage::NumberGenerator;

    /** slot: the owning slot (the trigger's scope; may be null). */
    explicit NumberGenerator(ServerObject* slot, int32_t tickDivider = 1);
    ~NumberGenerator() override;

    /** The next draw of the generator s := s x 196314165 + 907633515, as
        (s as signed 32-bit) x 2^-31. */
    static float draw(uint32_t& seed);

    std::string getTypeName() const override { return "Number Generator"; }
    std::string getDisplayTypeName() const override { return "Num Generator"; }
    int32_t getSourceCategory() const override { return 4; }
    int32_t getFixedCost() const override { return 1000; }
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    /** The lane restarts: its triggered flag set, a draw or the value. */
    void onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;

    void writeToMessage(Message& message) const override;
    /** Absent fields read as 0, false and the default trigger. */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;
    void onParameterChanged(ServerObject* child) override;

    IntParameter& getValueParameter() { return value; }
    BoolParameter& getRandomParameter() { return random; }

private:
    void updateEnablement();

    IntParameter value;
    BoolParameter random;
};

} // namespace Calypter
