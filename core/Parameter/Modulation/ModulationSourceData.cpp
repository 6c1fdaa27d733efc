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

const Performance* ModulationSourceData::getOwner() const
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

void ModulationSourceData::getNoteNumber(FourInts& out) const
{
    out = FourInts{};
}

void ModulationSourceData::getVelocity(FourInts& out) const
{
    out = FourInts{};
}

void ModulationSourceData::getReleaseVelocity(FourInts& out) const
{
    out = FourInts{};
}

void ModulationSourceData::getNoteNumberFloat(FourFloats& out) const
{
    out = FourFloats{};
}

void ModulationSourceData::getPolyPressure(FourFloats& out) const
{
    out = FourFloats{};
}

bool ModulationSourceData::getValueSetSelector() const
{
    return false;
}

} // namespace Calypter
