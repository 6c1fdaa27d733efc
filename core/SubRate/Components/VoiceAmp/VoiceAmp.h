#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/VoiceAmp/VoiceAmp.pb.h"
#include "SubRate/Components/VoiceAmp/VoiceAmpLanes.h"

#include <memory>
#include <string>

namespace Calypter
{

class BuiltInModulation;
class ModulationContext;

/** The amplifier of a voice: "Level" (0..100 %) with its modulations,
    "Velocity Intensity" (-100..100 %, a child only when built with it), and
    the built-in "Level Key Track Modulation" and "Level LFO Modulation",
    stored as ZarvProtocolMessage::VoiceAmp (gain_curve is neither written
    nor read).

    The lane operations turn these, the amplitude envelope and the voices'
    velocities into one gain per lane and run a per-lane fade; they run on
    the voice engine's threads, take no lock and allocate nothing. Every
    modulation step of the gain is limited to 0..2. Model operations on the
    edit side. */
class VoiceAmp : public StorableServerObject<ZarvProtocolMessage::VoiceAmp, ServerObject, 0>
{
public:
    /** "Level": an int parameter of its own class. */
    class VoiceAmpLevelParameter : public IntParameter
    {
    public:
        using IntParameter::IntParameter;
    };

    static constexpr int velocityCurveSize = 129;

    /** owner: the modulation context that shows the built-in modulations
        in its matrix (not owned; may be null). */
    VoiceAmp(ModulationContext* owner, const std::string& name, float defaultLevel, bool withVelocityIntensity);
    ~VoiceAmp() override;

    IntParameter& getLevel() { return level; }
    IntParameter& getVelocityIntensity() { return velocityIntensity; }
    bool hasVelocityIntensity() const { return withVelocityIntensity; }
    BuiltInModulation& getKeyTrackModulation() const { return *keyTrack; }
    BuiltInModulation& getLfoModulation() const { return *lfo; }

    /** For "Level": the control position of the lane's momentary level;
        otherwise the generic one. */
    float getModulatedChildControlPosition(const Object& child, const ModulationSourceData* voices,
                                           int32_t voiceIndex) const override;
    /** level_percent, velocity_intensity_percent (only with it), the two built-in modulations. */
    void writeToMessage(ZarvProtocolMessage::VoiceAmp& message) const override;
    /** The same fields; an absent level reads as 0, absent modulations as their defaults. */
    void readFromMessage(const ZarvProtocolMessage::VoiceAmp& message) override;
    /** The start gain of a voice: the one its record carries. */
    virtual float getStartGain(const VoiceAmpVoiceRecord& voice) const;

    // --- Gains ------------------------------------------------------------------
    /** The 129-entry velocity curve: 240 / 65536 at 0..2 up to 1.0 at 127 and 128. */
    static const float* getVelocityCurve();
    /** The curve read at velocity (0..127) moved by intensity (-1..1): +1
        follows it, 0 gives 1.0, -1 turns it round. */
    static float getVelocityGain(int32_t velocity, float intensity);
    /** "Level" / 100 times (1 + m) per modulation of it, limited to 0..2 after each. */
    FourFloats getModulatedLevel(const ModulationSourceData* voices) const;
    /** The gain of the lanes: start gain x level (x fade level), x velocity
        gain (with velocity intensity), then x (q + 1) x envelope, x (1 + key
        track), x (1 + LFO), each limited to 0..2. */
    FourFloats computeGain(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                           const VoiceAmpLanes& lanes, bool withFade, const FourFloats& q) const;
    float computeLaneGain(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                          const VoiceAmpLanes& lanes, int lane, bool withFade, float q) const;

    // --- Lanes ------------------------------------------------------------------
    /** Fade 1, no step, end time 0, the start gain, both outputs 0 and the
        lane's velocity intensity (0 without it). */
    void initLane(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                  int lane) const;
    /** initLane, then output 0 = the faded gain limited to 0..1. */
    void startLane(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                   int lane) const;
    /** initLane with the velocity intensity moved by extra (toward +1 or
        toward 0); output 0 = the fade level; returns (and keeps as last
        gain) the gain without fade with q. */
    float startLaneWithIntensityOffset(const ModulationSourceData* voices, const VoiceAmpInputs& inputs,
                                       VoiceAmpLanes& lanes, int lane, float extra, float q) const;
    void refreshStartGain(const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes, int lane) const;
    /** The lane fades toward ((1 - w) x 0.666 + w) x its level, w = velocity / 127. */
    static void startFade(VoiceAmpLanes& lanes, int8_t velocity, int lane);
    /** One fade step per lane (re-reading the velocity intensities first
        when refresh is set); a lane reaching 0 gets its end time. */
    void updateFade(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                    bool refresh) const;
    /** updateFade, then output = the faded gain limited to 0..1. */
    void updateFadeAndGain(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                           FourFloats& output, bool refresh) const;
    /** The fade step; output = the fade levels; limited gain = min(gain without fade with q, 1). */
    void updateFadeAndLimit(const ModulationSourceData* voices, const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes,
                            FourFloats& output, const FourFloats& q) const;
    /** The fade is exactly 0 and the sample time is past its end time. */
    static bool isLaneFinished(const VoiceAmpInputs& inputs, const VoiceAmpLanes& lanes, int lane);

private:
    FourFloats getVelocityIntensities(const ModulationSourceData* voices) const;
    static void stepFade(const VoiceAmpInputs& inputs, VoiceAmpLanes& lanes);

    const bool withVelocityIntensity;
    VoiceAmpLevelParameter level;
    IntParameter velocityIntensity;
    std::unique_ptr<BuiltInModulation> keyTrack;
    std::unique_ptr<BuiltInModulation> lfo;
};

} // namespace Calypter
