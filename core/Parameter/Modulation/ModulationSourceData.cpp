/*
 * Gives a neutral answer to every query, so that a kind of record overrides just those it can
 * serve and a source can question a record without knowing its kind. Pointer queries yield null,
 * which the caller has to test before use, while counts and levels yield zero. Queries with an
 * output argument write it in every case.
 */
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

const PerformanceSoundServices* ModulationSourceData::getOwner() const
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

const VoiceVectorView* ModulationSourceData::getVoiceVector() const
{
    return nullptr;
}

void ModulationSourceData::getNoteNumber(FourInts& out) const
{
    // The whole group is overwritten, so the caller need not initialise its variable first.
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
    // These zeros differ from the 69.0 that a fresh VoiceModulationBlock holds, so a record
    // without note values reads as note 0 and not as A4.
    out = FourFloats{};
}

void ModulationSourceData::getPolyPressure(FourFloats& out) const
{
    out = FourFloats{};
}

int32_t ModulationSourceData::getTempoClockIndex() const
{
    // 0 is also a real clock index, so the result alone can't tell a missing performance from the
    // first clock.
    return 0;
}

float ModulationSourceData::getLfoVariationAmount() const
{
    return 0.0f;
}

float ModulationSourceData::getPitchLfoFrequencyMacro() const
{
    return 0.0f;
}

bool ModulationSourceData::getValueSetSelector() const
{
    return false;
}

bool ModulationSourceData::getControllerValue(int32_t, float& value) const
{
    // Written before the false return, so that a caller that ignores the result reads 0 and not a
    // leftover value.
    value = 0.0f;
    return false;
}

float ModulationSourceData::getControllerRestValue(int32_t, bool) const
{
    return 0.0f;
}

float ModulationSourceData::getPitchBendValue() const
{
    return 0.0f;
}

float ModulationSourceData::getChannelPressureValue() const
{
    return 0.0f;
}

bool ModulationSourceData::getGateFlag(int32_t) const
{
    return false;
}

int32_t ModulationSourceData::getHeldNoteCount() const
{
    return 0;
}

int32_t ModulationSourceData::getOwningTrackState() const
{
    return 0;
}

bool ModulationSourceData::switchOffOwningTrack() const
{
    // Nothing is switched off here, and false says so; this agrees with the state 0 that
    // getOwningTrackState gives.
    return false;
}

bool ModulationSourceData::getNoteToggle() const
{
    return false;
}

int32_t ModulationSourceData::getPerformanceHeldNoteCount() const
{
    return 0;
}

int32_t ModulationSourceData::getPerformanceVoiceCount() const
{
    return 0;
}

float ModulationSourceData::getTempoValue() const
{
    return 0.0f;
}

int32_t ModulationSourceData::getAftertouchSource() const
{
    // With 3, a record that doesn't know the preference rules out neither channel nor poly
    // pressure.
    return 3;
}

const PerformanceModulationOutputs* ModulationSourceData::getPerformanceOutputs() const
{
    return nullptr;
}

const AmpVoiceLanes* ModulationSourceData::getAmpVoiceLanes() const
{
    return nullptr;
}

const ModulationSource* ModulationSourceData::getAmplitudeSource() const
{
    return nullptr;
}

} // namespace Calypter
