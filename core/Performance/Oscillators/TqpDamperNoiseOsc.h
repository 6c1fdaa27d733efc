#pragma once

#include "Object/ServerObject.h"
#include "Performance/Oscillators/MultiSampleSet.h"
#include "SubRate/Components/TqpDamperNoiseOsc/TqpDamperNoiseOsc.pb.h"

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class ChannelValuesBase;

/** The damper noises of the piano voice type: "MultiSample Set On" sounds
    when the damper pedal goes down, "MultiSample Set Off" when it comes up
    (the pedal counts as down at controller 64 = 80 and above). The pedal
    speed, the distance the value moved since the last look, picks the
    velocity layer. Stored as ZarvProtocolMessage::TqpDamperNoiseOsc.

    The model side runs on the edit side. The pedal operations run on the
    voice engine's thread, which drives one object at a time: they keep the
    object's own pedal state, fill the caller's record and neither allocate
    nor lock. */
class TqpDamperNoiseOsc : public ServerObject
{
public:
    using Message = ZarvProtocolMessage::TqpDamperNoiseOsc;

    /** Pedal values from here up hold the damper down. */
    static constexpr uint8_t downValue = 80;
    /** The key whose key zone plays. */
    static constexpr int32_t noiseKey = 64;

    enum Kind : int32_t
    {
        noNoise = 0,
        downNoise = 1,
        upNoise = 2
    };

    /** What the voice engine plays for a damper noise, like a sample voice. */
    struct StartRecord
    {
        int32_t kind = noNoise;
        const uint8_t* data = nullptr;
        int32_t framesAvailable = 0;
        uint8_t channels = 0;
        uint8_t encoded = 0;
        uint16_t scrambleMask = 0;
        /** Per channel: the data source's two decoder values, then the sample's two at the start point. */
        std::array<int16_t, 2> sourceState0{};
        std::array<int16_t, 2> sourceState1{};
        std::array<int16_t, 2> sampleState0{};
        std::array<int16_t, 2> sampleState1{};
        float gain = 0.0f;
    };

    explicit TqpDamperNoiseOsc(const std::string& name = "Damper Noise Osc");
    ~TqpDamperNoiseOsc() override;

    void writeToMessage(Message& message) const;
    /** Each set from its field; an absent one reads as an empty set. */
    void readFromMessage(const Message& message);

    /** Set 0 ("On") or 1 ("Off"). */
    MultiSampleSet& getSet(int index) { return sets[static_cast<size_t>(index & 1)]; }

    // --- Voice engine -------------------------------------------------------------------
    /** The pedal state from the channel's damper value. */
    void initPedalState(const ChannelValuesBase& channel);
    /** initPedalState, and the record's kind and data cleared. */
    void resetPedalState(const ChannelValuesBase& channel, StartRecord& record);
    /** A change of the down state starts the noise of the new state at the
        level given for it, with the speed |value - last value|; the new
        value is kept either way. */
    void onDamperChange(const ChannelValuesBase& channel, StartRecord& record, float downLevel, float upLevel);
    /** Fills record for the noise of the state; kind stays noNoise when the
        set has no layer for the speed, no key zone for key 64, no usable
        sample or no loaded start. */
    void startDamperNoise(StartRecord& record, bool down, int32_t speed, float level) const;

    bool isPedalDown() const { return pedalDown != 0; }
    uint8_t getLastPedalValue() const { return lastPedalValue; }

private:
    static uint8_t damperValueOf(const ChannelValuesBase& channel);

    std::array<MultiSampleSet, 2> sets;
    uint8_t pedalDown = 0;
    uint8_t lastPedalValue = 0;
};

} // namespace Calypter
