/*
 * Presents one performance's channel values as modulation source data, with the note, velocity and
 * release velocity fixed when the record is made. The remaining queries are forwarded to the
 * channel values object that the performance returns for index 0. The record keeps a pointer to
 * that object and a reference to the performance, so controllers, bend and pressure are read at
 * the time of each call, and both objects must outlive the record.
 */
#include "Performance/VectorEG/PerformanceVectorEGChannelValues.h"

#include "Performance/Notes/ChannelValues.h"
#include "Performance/Shared/PerformanceServices.h"

namespace Calypter
{

// Note, velocity and release velocity are read once, here; a note played later does not change
// them. Their initialisers go through channelValues, so that member must stay declared before them
// in the class.
PerformanceVectorEGChannelValues::PerformanceVectorEGChannelValues(const PerformanceSoundServices& owner)
    : performance(owner), channelValues(&owner.getChannelValues(0)), note(channelValues->getLastNote()),
      velocity(channelValues->getLastVelocity()), releaseVelocity(channelValues->getLastReleaseVelocity())
{
}

// For the run of one played note: the three numbers are the note's own, while controllers, bend
// and pressure still come from the performance.
PerformanceVectorEGChannelValues::PerformanceVectorEGChannelValues(const PerformanceSoundServices& owner,
                                                                   int32_t noteNumber, int32_t noteVelocity,
                                                                   int32_t noteReleaseVelocity)
    : performance(owner), channelValues(&owner.getChannelValues(0)), note(noteNumber), velocity(noteVelocity),
      releaseVelocity(noteReleaseVelocity)
{
}

const PerformanceSoundServices* PerformanceVectorEGChannelValues::getOwner() const
{
    return &performance;
}

// The stored note is not passed on, so a record made for one note gives the same pressure as the
// performance-wide one.
void PerformanceVectorEGChannelValues::getPolyPressure(FourFloats& out) const
{
    channelValues->getPolyPressure(out);
}
bool PerformanceVectorEGChannelValues::getValueSetSelector() const
{
    return channelValues->getValueSetSelector();
}
int32_t PerformanceVectorEGChannelValues::getTempoClockIndex() const
{
    return channelValues->getTempoClockIndex();
}
bool PerformanceVectorEGChannelValues::getControllerValue(int32_t number, float& value) const
{
    return channelValues->getControllerValue(number, value);
}
float PerformanceVectorEGChannelValues::getControllerRestValue(int32_t number, bool bipolar) const
{
    return channelValues->getControllerRestValue(number, bipolar);
}
float PerformanceVectorEGChannelValues::getPitchBendValue() const
{
    return channelValues->getPitchBendValue();
}
float PerformanceVectorEGChannelValues::getChannelPressureValue() const
{
    return channelValues->getChannelPressureValue();
}
bool PerformanceVectorEGChannelValues::getGateFlag(int32_t which) const
{
    return channelValues->getGateFlag(which);
}
int32_t PerformanceVectorEGChannelValues::getHeldNoteCount() const
{
    return channelValues->getHeldNoteCount();
}
bool PerformanceVectorEGChannelValues::getNoteToggle() const
{
    return channelValues->getNoteToggle();
}
int32_t PerformanceVectorEGChannelValues::getPerformanceHeldNoteCount() const
{
    return channelValues->getPerformanceHeldNoteCount();
}
int32_t PerformanceVectorEGChannelValues::getPerformanceVoiceCount() const
{
    return channelValues->getPerformanceVoiceCount();
}
float PerformanceVectorEGChannelValues::getTempoValue() const
{
    return channelValues->getTempoValue();
}
int32_t PerformanceVectorEGChannelValues::getAftertouchSource() const
{
    return channelValues->getAftertouchSource();
}
const PerformanceModulationOutputs* PerformanceVectorEGChannelValues::getPerformanceOutputs() const
{
    return channelValues->getPerformanceOutputs();
}

} // namespace Calypter
