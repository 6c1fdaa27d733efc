#pragma once

#include "Performance/Oscillators/MultiSampleSet.h"
#include "Performance/Oscillators/PcmOsc.h"

#include <string>

namespace Calypter
{

/** The sample oscillator of the piano voice type: a PcmOsc with a second
    multisample set, "Una Corda MultiSample Set" (its last child), which the
    lanes whose una-corda flag is set play instead of the main set. Stored as
    a PcmOsc message with the una-corda set in alternate_multi_sample_set.

    Threads as PcmOsc; the acquire / release pair keeps one held flag for
    both sets and is driven by one thread at a time. */
class TqpOsc : public PcmOsc
{
public:
    explicit TqpOsc(const std::string& name);
    ~TqpOsc() override;

    /** The PcmOsc fields, then the una-corda set (also when empty). */
    void writeToMessage(Message& message) const override;
    /** The PcmOsc fields, then the una-corda set (an empty one when absent). */
    void readFromMessage(const Message& message) override;
    /** Once until released: the una-corda set, then the main set (unless
        the flag was set meanwhile), each as PcmOsc acquires; then held. */
    void acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force) override;
    /** When held: the una-corda set, then the main set, give one back. */
    void releaseSampleStarts() override;
    /** The layer of the una-corda set when the lane's una-corda flag is set,
        else of the main set, at the lane's zone index. */
    MultiSampleSetVelocityZoneBase* getVoiceZone(const State& state, int lane) const override;

    MultiSampleSet& getUnaCordaSet() { return unaCordaSet; }

private:
    MultiSampleSet unaCordaSet;
};

} // namespace Calypter
