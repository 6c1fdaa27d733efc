#include "Parameter/Modulation/ModulationSourceData.h"

namespace Calypter
{

ModulationSourceData::~ModulationSourceData() = default;

const VoiceModulationBlock* ModulationSourceData::getVoiceState() const
{
    return nullptr;
}

const ChannelValues* ModulationSourceData::getChannelValues() const
{
    return nullptr;
}

int32_t ModulationSourceData::getProgramVoiceCount() const
{
    return 0;
}

int32_t ModulationSourceData::getPatchVoiceCount() const
{
    return 0;
}

const Performance* ModulationSourceData::getPerformance() const
{
    return nullptr;
}

const void* ModulationSourceData::getModulationState() const
{
    return nullptr;
}

const ProgramPatchBase* ModulationSourceData::getPatch() const
{
    return nullptr;
}

const SoundingTrackData* ModulationSourceData::getSoundingTrackData() const
{
    return nullptr;
}

const SoundingVoiceVector* ModulationSourceData::getVoiceVector() const
{
    return nullptr;
}

void ModulationSourceData::getNoteNumbers(FourInts& out) const
{
    out = FourInts{};
}

void ModulationSourceData::getVelocities(FourInts& out) const
{
    out = FourInts{};
}

void ModulationSourceData::getReleaseVelocities(FourInts& out) const
{
    out = FourInts{};
}

void ModulationSourceData::getNoteNumbersFloat(FourFloats& out) const
{
    out = FourFloats{};
}

void ModulationSourceData::getPolyAftertouch(FourFloats& out) const
{
    out = FourFloats{};
}

bool ModulationSourceData::isSecondarySet() const
{
    return false;
}

} // namespace Calypter
