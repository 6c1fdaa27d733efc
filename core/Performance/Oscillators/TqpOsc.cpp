/*
 * Adds a second multisample set beside the one of PcmOsc and keeps the two in step when they are
 * stored, loaded and released. A lane's una-corda flag decides which set its zone index refers to.
 */
#include "Performance/Oscillators/TqpOsc.h"

namespace Calypter
{

TqpOsc::TqpOsc(const std::string& name) : PcmOsc("Oscillator"), unaCordaSet("Una Corda MultiSample Set")
{
    setName(name);
    appendChild(&unaCordaSet);
}

TqpOsc::~TqpOsc()
{
    // Must happen here: after this destructor unaCordaSet is gone, and virtual calls from the base
    // no longer reach this override.
    releaseSampleStarts();
    // The set is a member; the base removes its own.
    const int index = indexOfChild(&unaCordaSet);
    if (index >= 0)
        removeChildren(index, 1, false);
}

void TqpOsc::writeToMessage(Message& message) const
{
    PcmOsc::writeToMessage(message);
    unaCordaSet.writeToMessage(*message.mutable_alternate_multi_sample_set());
}

void TqpOsc::readFromMessage(const Message& message)
{
    PcmOsc::readFromMessage(message);
    unaCordaSet.readFromMessage(message.alternate_multi_sample_set());
}

void TqpOsc::acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force)
{
    if (sampleStartsHeld)
        return;
    acquireSetSampleStarts(unaCordaSet, listener, force);
    if (!sampleStartsHeld)
        acquireSetSampleStarts(getMultiSampleSet(), listener, force);
    sampleStartsHeld = true;
}

void TqpOsc::releaseSampleStarts()
{
    if (!sampleStartsHeld)
        return;
    // Cleared before the sets give back, so a nested call returns at the check above.
    sampleStartsHeld = false;
    releaseSetSampleStarts(unaCordaSet);
    releaseSetSampleStarts(getMultiSampleSet());
}

MultiSampleSetVelocityZoneBase* TqpOsc::getVoiceZone(const State& state, int lane) const
{
    const size_t i = static_cast<size_t>(lane & 3);
    // The index is meaningful only together with this flag, so both must be set for the same set.
    if (state.unaCorda[i] != 0)
        return unaCordaSet.getZone(state.zoneIndex[i]);
    return PcmOsc::getVoiceZone(state, lane);
}

} // namespace Calypter
