#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** A step of the volume lane: "Volume" in tenths of a dB (-85.0 dB, minus
    infinity, to +6.0 dB; 0.0 dB). Stored as ZarvProtocolMessage::VolumeStep;
    recall of defaults uses a stored default only. Threads: as the step base. */
class VolumeStep : public StorableServerObject<ZarvProtocolMessage::VolumeStep, RhythmicStepGeneratorStepBase>
{
public:
    using Message = ZarvProtocolMessage::VolumeStep;

    explicit VolumeStep(const std::string& name = std::string());
    ~VolumeStep() override;

    void writeToMessage(Message& message) const override;
    /** "Volume" always, "Probability" when present. */
    void readFromMessage(const Message& message) override;

    /** The linear gain of "Volume" with its modulation for the voice lane
        (0 at or below -85.0 dB). Synthesis threads; no allocation. */
    float getLinearGain(const ModulationSourceData* voices, int voice) const;

    IntParameter& getVolume() { return volume; }

private:
    IntParameter volume;
    /** The last unmodulated gain: "Volume" (high half) and the gain's bits;
        0 before the first. Any synthesis thread may fill it. */
    mutable std::atomic<uint64_t> gainMemo{0};
};

} // namespace Calypter
