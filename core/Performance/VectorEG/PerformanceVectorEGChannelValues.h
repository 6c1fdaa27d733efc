#pragma once

#include "Parameter/Modulation/ModulationSourceData.h"

#include <cstdint>

namespace Calypter
{

class PerformanceSoundServices;

/** The modulation data a performance's vector envelope runs with: the
    channel values of the sounding performance, with the note, velocity and
    release velocity of one note in every lane (the performance's own note
    state for the performance-wide run). Every other query goes to the
    performance's channel values.

    Engine thread; a small record made on the stack, allocates nothing. */
class PerformanceVectorEGChannelValues : public ModulationSourceData
{
public:
    /** The performance's own note data. */
    explicit PerformanceVectorEGChannelValues(const PerformanceSoundServices& performance);
    PerformanceVectorEGChannelValues(const PerformanceSoundServices& performance, int32_t note, int32_t velocity,
                                     int32_t releaseVelocity);

    const ChannelValues* getChannelValues() const override { return channelValues; }
    const PerformanceSoundServices* getOwner() const override;
    void getNoteNumber(FourInts& out) const override { out = {note, note, note, note}; }
    void getVelocity(FourInts& out) const override { out = {velocity, velocity, velocity, velocity}; }
    void getReleaseVelocity(FourInts& out) const override { out = {releaseVelocity, releaseVelocity, releaseVelocity, releaseVelocity}; }
    void getNoteNumberFloat(FourFloats& out) const override { out = fourFloats(static_cast<float>(note)); }
    void getPolyPressure(FourFloats& out) const override;
    bool getValueSetSelector() const override;
    int32_t getTempoClockIndex() const override;
    bool getControllerValue(int32_t number, float& value) const override;
    float getControllerRestValue(int32_t number, bool bipolar) const override;
    float getPitchBendValue() const override;
    float getChannelPressureValue() const override;
    bool getGateFlag(int32_t which) const override;
    int32_t getHeldNoteCount() const override;
    bool getNoteToggle() const override;
    int32_t getPerformanceHeldNoteCount() const override;
    int32_t getPerformanceVoiceCount() const override;
    float getTempoValue() const override;
    int32_t getAftertouchSource() const override;
    const PerformanceModulationOutputs* getPerformanceOutputs() const override;

private:
    const PerformanceSoundServices& performance;
    const ChannelValues* channelValues;
    int32_t note;
    int32_t velocity;
    int32_t releaseVelocity;
};

} // namespace Calypter
