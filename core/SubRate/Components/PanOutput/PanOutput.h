#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/PanOutput/PanOutput.pb.h"
#include "SubRate/Components/PitchMod/UnisonTables.h"

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

/** sin(x pi / 2) for any x: x folded by quarter turns onto 0..1 and an odd
    polynomial there (at most 1.34e-4 from the sine). Any thread. */
inline float panSine(float x)
{
    const float magnitude = x < 0.0f ? -x : x;
    const auto quadrant = static_cast<int64_t>(magnitude);
    const float fraction = magnitude - static_cast<float>(quadrant);
    const float b = (quadrant & 1) != 0 ? 1.0f - fraction : fraction;
    const float b2 = b * b;
    const float s = b * (1.5710428f + b2 * (-0.6460654f + b2 * (0.07970513f - 0.0046824883f * b2)));
    const float turned = (quadrant & 2) != 0 ? -s : s;
    return x < 0.0f ? -turned : turned;
}
/** cos(x pi / 2) as the sine a quarter turn on, of |x|. */
inline float panCosine(float x)
{
    return panSine((x < 0.0f ? -x : x) + 1.0f);
}

/** The pan-and-level stage at the end of a program patch's voice path (the
    patch's "Output"): "Level" (tenths of a dB, -85.0 dB is silence), "Random
    Pan" (a child only when built with it), "Pan" (-100..100), "Mute" and
    "Solo", stored as ZarvProtocolMessage::PanOutput.

    The gain operations turn them into a level factor and the pan gains of
    four voices: a constant-power law for a mono voice, balance with
    crossfeed for a stereo pair. They run on the voice engine's threads, read
    only, take no lock and allocate nothing. Model operations on the edit side. */
class PanOutput : public StorableServerObject<ZarvProtocolMessage::PanOutput, ServerObject, 0>
{
public:
    /** channelMode selecting the stereo-pair law; every other value is mono. */
    static constexpr int32_t stereoPair = 1;

    /** The gains of four voices: left-to-left, left-to-right, right-to-left,
        right-to-right, then the level factor. */
    struct VoiceGains
    {
        std::array<FourFloats, 4> gains{};
        FourFloats level{};
    };

    /** What the voice engine tells the gains of one vector. */
    struct VoiceInputs
    {
        /** The voices' own gains (1.0 for a voice without one). */
        FourFloats voiceGain = fourFloats(1.0f);
        /** The voices' random pan values, -1..1, used while Random Pan is on. */
        FourFloats randomPan{};
        /** The voice stack's spread amount and each lane's spread side (alternatingSpreadSign, UnisonTables.h). */
        float spreadAmount = 0.0f;
        FourFloats spreadSign{};
    };

    PanOutput(const std::string& name, bool withRandomPan);
    ~PanOutput() override;

    IntParameter& getLevel() { return level; }
    IntParameter& getPan() { return pan; }
    BoolParameter& getRandomPan() { return randomPan; }
    BoolParameter& getMute() { return mute; }
    BoolParameter& getSolo() { return solo; }
    bool hasRandomPan() const { return randomPan.getParent() == this; }

    /** level_db, pan (random only when attached), mute and solo, with their modulations. */
    void writeToMessage(ZarvProtocolMessage::PanOutput& message) const override;
    /** The same; absent fields read as their default messages. */
    void readFromMessage(const ZarvProtocolMessage::PanOutput& message) override;
    /** Random Pan on disables Pan; off enables it. */
    void onParameterChanged(ServerObject* child) override;
    /** Deletes the modulations of all five parameters. */
    void clearModulations();

    /** The gains of the lanes set in laneMask (the others keep theirs):
        soundingMask and soloActive decide silence, Mute and Solo are taken
        per lane. */
    void computeVoiceGains(const ModulationSourceData* voices, const VoiceInputs& inputs, VoiceGains& out,
                           int32_t channelMode, uint32_t soundingMask, bool soloActive, uint32_t laneMask) const;
    /** computeVoiceGains for one lane into out. */
    void computeLaneGains(const ModulationSourceData* voices, const VoiceInputs& inputs, VoiceGains& out,
                          int32_t channelMode, bool sounding, bool soloActive, int lane) const;
    /** One voice: the four gains of the lane (a mono voice uses the first
        two), its pan and its level factor (returned). */
    float computeGains(const ModulationSourceData* voices, const VoiceInputs& inputs, int lane,
                       std::array<float, 4>& gains, float& panOut, int32_t channelMode, bool sounding,
                       bool soloActive) const;

private:
    [[gnu::always_inline]] inline FourFloats getLevelFactors(const ModulationSourceData* voices) const;
    [[gnu::always_inline]] inline FourFloats getPanValues(const ModulationSourceData* voices,
                                                          const VoiceInputs& inputs) const;
    [[gnu::always_inline]] static inline FourInts switchValues(const BoolParameter& parameter,
                                                               const ModulationSourceData* voices);

    IntParameter level;
    IntParameter pan;
    BoolParameter randomPan;
    BoolParameter mute;
    BoolParameter solo;
};

} // namespace Calypter
