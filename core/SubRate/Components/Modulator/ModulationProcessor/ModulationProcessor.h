#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessList.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessorSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <cstdint>

namespace Calypter
{

/** The modulator type "Modulation Processor": reads one source ("Source")
    and passes its value through at most five steps ("Processors"), each
    holding a process kind that can be switched at run time; the last
    step's value is its output 0. The per-voice state of the steps lives in
    the processor's block of each voice group, rebuilt in place when a step
    position meets another process; a voice start resets the state of its
    lane only (and runs a full tick for all four lanes). The rate divider is
    that of the slot's list (the Smooth's tick rate).

    Model changes on the edit side; the block operations run on the
    sub-rate threads, allocate nothing and take no lock. While a step's
    process is being replaced the processor's ticks leave the outputs as they
    are. */
class ModulationProcessor : public TypedStorableObjectBase<ZarvProtocolMessage::ModulationProcessor, ModulatorBase>
{
public:
    using Message = ZarvProtocolMessage::ModulationProcessor;

    /** slot: the owning slot, whose modulation context the selectors use and
        whose "Modulation Matrix" lists them (may be null). */
    ModulationProcessor(ServerObject* slot, int32_t rateDivider = 1);
    ~ModulationProcessor() override;

    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override;
    std::string getTypeName() const override { return "Modulation Processor"; }
    std::string getDisplayTypeName() const override { return "Mod Processor"; }
    int32_t getSourceCategory() const override { return 4; }
    int32_t getFixedCost() const override { return 1000; }
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    /** The selected source's isActive; false when the id resolves to none. */
    bool isSourceActive(const ModulationSourceData* data) const override;
    /** The lane of the mask set, then a tick with that lane started. */
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;

    /** Whether "Source" or a step's process reads a per-voice source (ids
        312 to 316, 714 to 969). Any thread: reads the published steps only,
        allocates nothing and takes no lock. */
    bool dependsOnVoiceSources() const override;

    void writeToMessage(Message& message) const override;
    /** "Source" (Off when absent), then as many steps as stored (at most
        five), each read from its entry. */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

    ModulationSourceSelector& getSource() { return source; }
    ModulationProcessList& getProcessors() { return processors; }

private:
    /** One tick: the source's value through the steps, into output 0.
        laneStart resets the lanes of laneMask in every step. */
    void runChain(const ModulationSourceData* data, ModulationProcessorSubRateParams& block, const FourInts& laneMask,
                  bool laneStart);

    ModulationSourceSelector source;
    ModulationProcessList processors;
};

} // namespace Calypter
