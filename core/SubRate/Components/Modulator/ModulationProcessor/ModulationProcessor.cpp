/*
 * Runs a modulation source through a chain of up to five steps and writes the result to the voice
 * block's output. Edits and storage work on the step group itself, while the sub-rate methods see
 * only its published table. startVoice runs the chain once to start a lane, and
 * processSubRateBlock runs it on later ticks; both go through runChain. The per-step state lives
 * in the caller's block, so the processor object holds no voice state.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"

#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBaseSubRateParams.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <algorithm>

namespace Calypter
{

ModulationProcessor::ModulationProcessor(ServerObject* slot, int32_t rateDivider)
    : TypedStorableObjectBase("Modulation Processor", rateDivider), processors("Processors", rateDivider)
{
    addParameter(&source, "Source", &ModulationSourceSelector::getDefaultDescriptor(), ParameterValue(int32_t(0)), 1);
    appendChild(&processors);
    // Without a slot or a scope the selector keeps the default descriptor and gets no matrix row.
    if (ModulationContext* scope = slot != nullptr ? slot->getModulationScope() : nullptr)
    {
        source.initDescriptor("Source", scope, -1);
        scope->getModulationMatrix().addSourceRow(source, scope);
    }
}

ModulationProcessor::~ModulationProcessor()
{
    // Both children are members; the steps go with their group.
    removeChildren(0, getNumChildren(), false);
}

ModulatorBaseSubRateParams* ModulationProcessor::createSubRateParams(ModulatorBlockMemory& memory) const
{
    return memory.construct<ModulationProcessorSubRateParams>();
}

// True as soon as the main source or one published step needs voice sources. Bypassed steps count
// too, since the bypass is not looked at here.
bool ModulationProcessor::dependsOnVoiceSources() const
{
    if (ModulationProcessBase::isVoiceSourceId(source.getSourceId()))
        return true;
    const int count = processors.getNumPublished();
    for (int i = 0; i < count; ++i)
    {
        const DynamicModulationProcess* step = processors.getPublished(i);
        // A process being replaced counts as reading voice sources until it is in place.
        if (step->getPauseCount() != 0)
            return true;
        // Fetched only after the pause check, because a process under replacement must not be
        // touched.
        const ModulationProcessBase* process = step->getProcess();
        if (process != nullptr && process->usesVoiceSources())
            return true;
    }
    return false;
}

// --- Storage ----------------------------------------------------------------------------------

void ModulationProcessor::writeToMessage(Message& message) const
{
    source.writeToMessage(*message.mutable_source());
    // Position in the message is the step's index, and reading relies on the same order.
    for (int i = 0; i < processors.getNumChildren(); ++i)
        if (const DynamicModulationProcess* step = processors.getStep(i))
            step->writeToMessage(*message.add_process());
}

void ModulationProcessor::readFromMessage(const Message& message)
{
    source.readFromMessage(message.source(), 0);
    // Resizing first creates the steps that are then filled, and drops surplus ones. A message
    // with 7 processes yields 5 steps, and the last two entries are ignored.
    processors.resize(std::min(message.process_size(), ModulationProcessList::maxSteps));
    const int count = std::min(message.process_size(), processors.getNumChildren());
    for (int i = 0; i < count; ++i)
        if (DynamicModulationProcess* step = processors.getStep(i))
            step->readFromMessage(message.process(i));
}

void ModulationProcessor::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_modulation_processor());
}

void ModulationProcessor::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    readFromMessage(message.modulation_processor());
}

// --- Sub-rate ---------------------------------------------------------------------------------

bool ModulationProcessor::isSourceActive(const ModulationSourceData* data) const
{
    // The lookup calls need a non-const selector, although this query is const. A source that
    // cannot be found counts as inactive.
    auto& selector = const_cast<ModulationSourceSelector&>(source);
    if (selector.getCachedSource() == nullptr)
        selector.requestResolve();
    const ModulationSource* found = selector.findSource();
    return found != nullptr && found->isActive(data);
}

void ModulationProcessor::runChain(const ModulationSourceData* data, ModulationProcessorSubRateParams& block,
                                   const FourInts& laneMask, bool laneStart)
{
    // Bounded by the block's record count as well, since the index is used for both the table and
    // the records.
    const int count = std::min(processors.getNumPublished(), ModulationProcessorSubRateParams::numSteps);
    // A step whose process is being replaced: the tick waits for it.
    for (int i = 0; i < count; ++i)
        if (processors.getPublished(i)->getPauseCount() != 0)
            return;
    // By now no step was found paused, so the chain does not stop halfway. When one is, the early
    // return leaves the block's output and step states as they were.
    FourFloats value = ModulationProcessBase::readSource(source, data);
    for (int i = 0; i < count; ++i)
    {
        DynamicModulationProcess* step = processors.getPublished(i);
        ModulationProcessBase* process = step->getProcess();
        // The value passes on unchanged, and the step's record is left alone, so its state stands
        // still meanwhile.
        if (step->isBypassed() || process == nullptr)
            continue;
        auto& record = block.steps[static_cast<size_t>(i)];
        const int32_t kind = process->getProcessType();
        bool reset = laneStart;
        // A record fits only the process it was built for. The serial catches a replacement of the
        // same kind, such as one Smooth for another, which the kind alone would miss.
        if (record.state == nullptr || record.kind != kind || record.serial != process->getSerial())
        {
            // The new state is built in the same storage, so the old one has to be cleared first.
            ModulationProcessorSubRateParams::clearRecord(record);
            record.state = process->createSubRateParams(record.storage);
            record.kind = kind;
            record.serial = process->getSerial();
            reset = true;
        }
        // Comes before process and gets this step's own input, meaning the value after the earlier
        // steps. A Smooth in third place therefore starts at the output of the second step.
        if (reset)
            process->resetLanes(value, data, *record.state, laneMask);
        value = process->process(value, data, *record.state, laneMask);
    }
    auto& output = block.outputs[0];
    output.value = value;
    output.delta = FourFloats{};
}

void ModulationProcessor::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                                              const FourInts& laneMask)
{
    // False means that running states carry on; only a rebuilt record is reset.
    runChain(data, static_cast<ModulationProcessorSubRateParams&>(block), laneMask, false);
}

void ModulationProcessor::startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    // Voice lanes come in groups of four, so the low two bits pick the place in the block: 6 gives
    // 2.
    const auto index = static_cast<size_t>(lane & 3);
    block.laneMask[index] = -1;
    // This second mask names just the starting lane, so resetting does not disturb neighbours,
    // whereas the block's own mask keeps the lanes marked earlier.
    FourInts only{};
    only[index] = -1;
    runChain(data, static_cast<ModulationProcessorSubRateParams&>(block), only, true);
}

} // namespace Calypter
