#pragma once

#include "SubRate/Components/PitchMod/PitchModBase.h"

#include <memory>
#include <string>

namespace Calypter
{

class BuiltInModulation;
class BuiltInTuneLfoModulation;
class ModulationContext;

/** The pitch of a voice: PitchModBase with "Slope" (hundredths, keys
    spread around key 60), and, when built with pitch bend, the two bend
    ranges and the built-in "Tune LFO Modulation" and "Tune EG Modulation"
    of "Tune". Without pitch bend the ranges exist as "Pitch Bend Range Up
    (unused)" and "... Down (unused)": value 0, no descriptor, not children,
    not stored.

    The lane operations compute the pitch of a vector's four lanes from the
    VoicePitchInputs the voice engine fills, into the VoicePitchLanes block
    it owns; they run on the voice engine's threads, take no lock and
    allocate nothing. Model operations on the edit side. */
class VoicePitchMod : public PitchModBase
{
public:
    /** owner: the modulation context that shows the built-in modulations
        in its matrix (not owned; may be null). */
    VoicePitchMod(ModulationContext* owner, float maximumPitch, bool withPitchBend,
                  const std::string& name = "Pitch");
    ~VoicePitchMod() override;

    IntParameter& getSlope() { return slope; }
    IntParameter& getPitchBendRangeUp() { return bendUp; }
    IntParameter& getPitchBendRangeDown() { return bendDown; }
    bool hasPitchBend() const { return withPitchBend; }
    /** Null without pitch bend. */
    BuiltInTuneLfoModulation* getTuneLfoModulation() const { return tuneLfo.get(); }
    BuiltInModulation* getTuneEgModulation() const { return tuneEg.get(); }

    /** For "Tune": the control position of int(1200 x (modulated Tune + the
        tune LFO and EG modulations)) of the lane; otherwise the generic one. */
    float getModulatedChildControlPosition(const Object& child, const ModulationSourceData* voices,
                                           int32_t voiceIndex) const override;

    /** The base fields, slope, the built-in modulations that exist, and the
        bend ranges that are children. */
    void writeToMessage(ZarvProtocolMessage::Pitch& message) const override;
    /** The base fields; slope (1.00 without modulations when absent or for
        the default message); the built-in modulations (absent: defaults);
        the child bend ranges (absent: 0). */
    void readFromMessage(const ZarvProtocolMessage::Pitch& message) override;

    // --- Lanes ----------------------------------------------------------------
    /** The key pitch of a key on the lane: slope around key 60, the scale's
        tuning of the unshifted key (clamped to 0..127) and the random pitch. */
    float getKeyPitch(const ModulationSourceData* voices, const VoicePitchInputs& inputs, int lane,
                      int32_t key) const;
    /** The lane's key as a float (the key of the inputs). */
    virtual float getKeyOf(const VoicePitchInputs& inputs, int lane) const;
    /** A voice starts on the lane: its state from scratch, its key pitch,
        offset key pitch and random value, then updatePitch for the lane. */
    void startNote(const ModulationSourceData* voices, const VoicePitchInputs& inputs, VoicePitchLanes& lanes,
                   int lane) const;
    /** Legato to key (the other key of the pair otherKey): the change of
        key pitch becomes pending; returns the distance to the other key. */
    float changeKey(const ModulationSourceData* voices, const VoicePitchInputs& inputs, VoicePitchLanes& lanes,
                    int lane, int32_t key, int32_t otherKey) const;
    /** computePitch of (key pitch + change, pending) into the lanes of
        laneMask (bit per lane), pending cleared there, then applyOffsetTerm. */
    void updatePitch(const ModulationSourceData* voices, const VoicePitchInputs& inputs, VoicePitchLanes& lanes,
                     uint32_t laneMask) const;
    /** The lanes' pitch += variation factor x offset term, in the lanes of laneMask. */
    void applyOffsetTerm(const VoicePitchInputs& inputs, VoicePitchLanes& lanes, uint32_t laneMask) const;
    /** The full pitch of the pair (pitch, second): master tune and engine
        offset, voice variation, the tune modulations and pitch bend (with
        pitch bend only), then the base offsets. */
    virtual void computePitch(const ModulationSourceData* voices, const VoicePitchInputs& inputs,
                              const VoicePitchLanes& lanes, FourFloats& pitch, FourFloats& second) const;

private:
    /** Slope of the lane in hundredths (modulated when it has modulations). */
    float getSlopeOf(const ModulationSourceData* voices, int lane) const;

    const bool withPitchBend;
    IntParameter slope;
    IntParameter bendUp;
    IntParameter bendDown;
    std::unique_ptr<BuiltInTuneLfoModulation> tuneLfo;
    std::unique_ptr<BuiltInModulation> tuneEg;
};

} // namespace Calypter
