/*
 * Supplies the neutral behaviour of a modulator with one output and no channel-level block, so
 * that a derived type overrides only what differs. Both ways of starting a voice end by setting
 * its lane in the block's mask; release and retrigger leave the block untouched.
 */
#include "SubRate/Components/Modulator/ModulatorBase.h"

#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"

namespace Calypter
{

ModulatorBase::ModulatorBase(const std::string& name, int32_t divider) : ServerObject(name), tickDivider(divider)
{
}

ModulatorBase::~ModulatorBase() = default;

std::string ModulatorBase::getDisplayTypeName() const
{
    return getTypeName();
}

int32_t ModulatorBase::getSourceCategory() const
{
    return 4;
}

bool ModulatorBase::hasChannelProcessing() const
{
    return false;
}

bool ModulatorBase::usesChannelOutput() const
{
    return false;
}

bool ModulatorBase::continuesPreviousVoice(const VoiceVectorView&, int) const
{
    return false;
}

bool ModulatorBase::dependsOnVoiceSources() const
{
    // True is the cautious default: a type that does not override it is computed after the
    // processors that read no per-voice source.
    return true;
}

void ModulatorBase::startVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                           const ModulatorBaseSubRateParams&, int, int slotIndex)
{
    // The virtual call runs a derived type's preparation before the lane counts as started. The
    // previous block is ignored, so no state carries over.
    initVoice(voices, lane, block, slotIndex);
    block.laneMask[static_cast<size_t>(lane & 3)] = -1;
}

void ModulatorBase::releaseVoice(VoiceVectorView&, int, ModulatorBaseSubRateParams&)
{
}

void ModulatorBase::retriggerVoice(VoiceVectorView&, int, ModulatorBaseSubRateParams&, bool)
{
}

void ModulatorBase::retriggerVoiceFromPrevious(VoiceVectorView&, int, ModulatorBaseSubRateParams&,
                                               const ModulatorBaseSubRateParams&, int, bool)
{
}

void ModulatorBase::processChannelTrigger(const ModulationSourceData*, ModulatorBaseSubRateParams&)
{
}

bool ModulatorBase::isSourceActive(const ModulationSourceData*) const
{
    return true;
}

bool ModulatorBase::hasOutput(int32_t outputIndex) const
{
    return outputIndex == 0;
}

std::string ModulatorBase::getOutputName(int32_t) const
{
    return std::string();
}

int32_t ModulatorBase::getFixedCost() const
{
    return 1000;
}

void ModulatorBase::addUser()
{
}

void ModulatorBase::removeUser()
{
}

void ModulatorBase::initVoice(VoiceVectorView&, int, ModulatorBaseSubRateParams&, int)
{
}

void ModulatorBase::startVoice(const ModulationSourceData*, ModulatorBaseSubRateParams& block, int lane)
{
    // The mask with 3 keeps the index within the four lanes: lane 5 sets lane 1. The value -1 has
    // all bits set, as a lane mask needs.
    block.laneMask[static_cast<size_t>(lane & 3)] = -1;
}

void ModulatorBase::writeToSlotMessage(ZarvProtocolMessage::Modulator&) const
{
}

void ModulatorBase::readFromSlotMessage(const ZarvProtocolMessage::Modulator&)
{
}

} // namespace Calypter
