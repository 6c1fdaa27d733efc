#pragma once

#include "Bank/TrackCommon.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Performance/Tracks/OutputBusSelector.h"

#include <atomic>

namespace Calypter
{

class ModulationSourceData;
class Track;

/** One signal path out of a track, stored as a TrackCommon.OutputPath: its
    destination ("Bus", an output bus selector whose routing flag link is
    set), "Volume" (tenths of a dB, from -INF) and "Pan" (-100..100). Also
    the track's main output, which keeps the gain of its last mixer-channel
    write. Edited where the tree is edited; the audio threads read values. */
class TrackOutput : public TypedStorableObjectBase<ZarvProtocolMessage::TrackCommon_OutputPath, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::TrackCommon_OutputPath;

    TrackOutput(const std::string& name, Track* track);
    ~TrackOutput() override;

    void writeToMessage(Message& message) const override;
    /** An absent target selects off; absent volume and pan read as 0. */
    void readFromMessage(const Message& message) override;

    /** "Volume" 0 dB without its modulations, destination the first audio output. */
    void resetOutputDefaults();

    /** The linear gain of "Volume" (0 at or below -85 dB), modulated with
        modulation (the sounding data's channel values; null: stored value). */
    float getVolumeGain(const ModulationSourceData* modulation = nullptr) const
    {
        return gainOfTenths(volume.getModulatedIntValue(modulation));
    }
    /** "Pan" as -1..1, modulated as getVolumeGain. */
    float getPanPosition(const ModulationSourceData* modulation = nullptr) const
    {
        return static_cast<float>(pan.getModulatedIntValue(modulation)) / 100.0f;
    }
    /** "Volume" in tenths of a dB and "Pan" (-100..100), modulated as getVolumeGain. */
    int32_t getVolumeTenths(const ModulationSourceData* modulation) const
    {
        return volume.getModulatedIntValue(modulation);
    }
    int32_t getPanValue(const ModulationSourceData* modulation) const { return pan.getModulatedIntValue(modulation); }
    /** The linear gain of a "Volume" in tenths of a dB (0 at or below -85 dB). */
    static float gainOfTenths(int32_t tenths);

    OutputBusSelector& getBus() { return bus; }
    const OutputBusSelector& getBus() const { return bus; }
    IntParameter& getVolume() { return volume; }
    IntParameter& getPan() { return pan; }
    Track* getTrack() const { return track; }

    /** The output gain of the last mixer-channel write. Any thread. */
    float getOutputGain() const { return outputGain.load(std::memory_order_relaxed); }
    void setOutputGain(float gain) { outputGain.store(gain, std::memory_order_relaxed); }

protected:
    /** Removes and deletes the modulations of the parameter (direct). */
    static void clearModulations(IntParameter& parameter);

private:
    Track* track;
    OutputBusSelector bus;
    IntParameter volume;
    IntParameter pan;
    std::atomic<float> outputGain{0.0f};
};

} // namespace Calypter
