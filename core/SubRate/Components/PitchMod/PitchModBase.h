#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/PitchMod/Pitch.pb.h"
#include "SubRate/Components/PitchMod/PitchParameterDescriptors.h"
#include "SubRate/Components/PitchMod/VoicePitchLanes.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class ModulationSourceData;

/** The pitch offsets of a voice component: "Octave", "Transpose" and
    "Tune" (cents, with a "Pitch Mod Tune" descriptor of its own), stored as
    ZarvProtocolMessage::Pitch, and the per-lane base offsets and random
    values of the voice pitch.

    Model operations on the edit side; the lane operations on the voice
    engine's threads for the lanes they are given: they only read parameters
    and modulation results, take no lock and allocate nothing. */
class PitchModBase : public StorableServerObject<ZarvProtocolMessage::Pitch, ServerObject, 0>
{
public:
    /** The highest pitch unless a subclass sets another. */
    static constexpr float defaultMaximumPitch = 138.0f;
    /** The lowest pitch. */
    static constexpr float minimumPitch = -59.0f;
    static constexpr int numRandomValues = 256;
    /** The intensity range of "Tune" modulations in cents (72 semitones). */
    static constexpr float tuneIntensityRange = 7200.0f;

    /** intensityDefault: the tune's modulation-intensity default (used when
        above 0); taperKind 1 gives that intensity no taper of its own. */
    PitchModBase(const std::string& name, float intensityDefault, int32_t taperKind);
    ~PitchModBase() override;

    IntParameter& getOctave() { return octave; }
    IntParameter& getTranspose() { return transpose; }
    IntParameter& getTune() { return tune; }
    PitchModParamDescriptors::TuneParameterDescriptor& getTuneDescriptor() { return tuneDescriptor; }
    float getMaximumPitch() const { return maximumPitch; }

    /** transpose_octaves, transpose_semitones (ints) and tune_cents (float). */
    void writeToMessage(ZarvProtocolMessage::Pitch& message) const override;
    /** The same fields; an absent one reads as 0. */
    void readFromMessage(const ZarvProtocolMessage::Pitch& message) override;
    /** "Octave", "Transpose" and "Tune" to 0 without modulations. */
    void resetToDefaults();

    /** Adds Octave x 12 + Transpose + Tune / 100 to pitch (the tune's
        modulations scaled by factor per lane) and limits it to minimumPitch
        .. the maximum pitch; second passes unchanged. */
    virtual void applyBaseOffsets(const ModulationSourceData* voices, const FourFloats& factor, FourFloats& pitch,
                                  FourFloats& second) const;
    /** Entry (index mod 256) of the fixed random table, also stored as the lane's random value. */
    virtual float pickRandomValue(VoicePitchLanes& lanes, int lane, int32_t index) const;

    /** Entry (index mod 256) of the random table. */
    static float getRandomValue(int32_t index);
    /** 1 + a x r per lane, a = Master x 0.0002 x Pitch of the inputs (0 without variation). */
    static FourFloats getVariationFactor(const VoicePitchInputs& inputs, const FourFloats& random);

protected:
    /** Octave x 12 + Transpose + Tune / 100 of each lane. */
    FourFloats computeBaseOffset(const ModulationSourceData* voices, const FourFloats& factor) const;
    /** Cents per normalised unit of "Tune" and its modulations. */
    float getTuneCentsPerUnit() const;
    /** Octave x 12 + Transpose of each lane (modulated ints). */
    FourFloats computeKeyOffset(const ModulationSourceData* voices) const;
    void setMaximumPitch(float pitch) { maximumPitch = pitch; }
    static void resetParameter(IntParameter& parameter, int32_t value);

    PitchModParamDescriptors::TuneParameterDescriptor tuneDescriptor;
    IntParameter octave;
    IntParameter transpose;
    IntParameter tune;

private:
    float maximumPitch = defaultMaximumPitch;
};

} // namespace Calypter
