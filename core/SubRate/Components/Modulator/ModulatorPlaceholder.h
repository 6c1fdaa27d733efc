#pragma once

#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <google/protobuf/message.h>

#include <memory>

namespace Calypter
{

/** Stands in for a modulator type whose class is not built yet: keeps the
    slot message's sub-message of its type as read and writes it back
    unchanged, computes nothing (its outputs stay 0), and answers the type's
    names, category, cost and outputs, so that default names and routings
    stay as they are. */
class ModulatorPlaceholder : public ModulatorBase
{
public:
    /** type: 1 to 10 (the slot types). */
    ModulatorPlaceholder(int32_t type, int32_t tickDivider);
    ~ModulatorPlaceholder() override;

    int32_t getType() const { return type; }

    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override;
    std::string getTypeName() const override;
    std::string getDisplayTypeName() const override;
    int32_t getSourceCategory() const override;
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    bool hasOutput(int32_t outputIndex) const override;
    int32_t getFixedCost() const override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

private:
    const int32_t type;
    /** The type's sub-message as last read; null: none read (written empty). */
    std::unique_ptr<google::protobuf::Message> kept;
};

} // namespace Calypter
