/*
 * Holds a voice component's octave, transpose and tune offsets, stores them in a message and turns
 * them into per-lane pitch offsets in semitones. On the voice side applyBaseOffsets calls
 * computeBaseOffset, which starts from computeKeyOffset and adds the tune. Each stage takes a
 * short path when its parameters have no modulation and otherwise evaluates them per lane. The
 * fixed random table supplies the lane values from which getVariationFactor derives the factor
 * that scales tune modulation.
 */
#include "SubRate/Components/PitchMod/PitchModBase.h"

#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"

#include <algorithm>
#include <array>

namespace Calypter
{
namespace
{

/** The random values of voices, between -0.995 and 0.854; fixed, so that a
    stored sound keeps sounding the same. */
constexpr std::array<float, PitchModBase::numRandomValues> randomValues = {
0.353291f, 0.240563f, -0.046374f, 0.181145f, -0.009504f, 0.710017f, 0.405014f, 0.563176f,
0.019898f, -0.823184f, -0.472960f, -0.535260f, 0.024717f, -0.793098f, -0.017384f, 0.494297f,
-0.233725f, -0.104660f, 0.845259f, -0.165916f, 0.403260f, -0.877731f, -0.884851f, 0.801536f,
-0.640290f, 0.315687f, -0.273702f, -0.727456f, 0.699916f, -0.322849f, -0.830162f, -0.214969f,
0.032379f, -0.558482f, -0.583988f, -0.556183f, -0.416995f, -0.189893f, -0.082129f, 0.220270f,
0.267383f, 0.805463f, -0.714206f, -0.350519f, -0.493643f, -0.887823f, -0.508446f, -0.088225f,
-0.443871f, 0.845015f, -0.933755f, -0.233679f, 0.607869f, 0.499373f, 0.109200f, -0.037770f,
-0.480888f, -0.180916f, -0.332894f, -0.426600f, 0.148599f, -0.152400f, -0.920661f, 0.182601f,
-0.461045f, 0.250598f, 0.573640f, -0.173030f, -0.326658f, -0.011586f, 0.823773f, -0.262565f,
-0.983271f, 0.830706f, 0.208428f, 0.243725f, -0.595001f, 0.308573f, 0.637495f, -0.538633f,
0.060575f, -0.276445f, 0.493904f, 0.528256f, 0.292702f, -0.812001f, -0.840450f, 0.639075f,
0.579748f, -0.357959f, -0.530461f, -0.706601f, -0.282211f, 0.417626f, 0.630257f, 0.346512f,
-0.107313f, -0.354834f, -0.338482f, -0.973639f, -0.995000f, 0.227822f, 0.298392f, -0.947368f,
-0.917196f, 0.603832f, -0.151599f, -0.109776f, -0.269695f, -0.161742f, 0.239045f, -0.358902f,
0.567830f, -0.878607f, 0.469390f, -0.519398f, -0.044010f, -0.385539f, -0.858315f, 0.791676f,
0.209807f, 0.050286f, -0.673855f, -0.777721f, 0.153120f, 0.559432f, 0.517310f, -0.332972f,
-0.430974f, 0.595956f, -0.282084f, -0.058714f, 0.846508f, -0.173108f, 0.566558f, 0.389334f,
-0.637830f, -0.024477f, 0.467977f, -0.944611f, 0.020744f, -0.033774f, 0.081826f, -0.678918f,
-0.842881f, -0.374604f, -0.164204f, -0.555997f, 0.795422f, 0.230369f, -0.459306f, -0.308921f,
-0.805687f, -0.018853f, -0.678247f, -0.067324f, 0.275140f, -0.406978f, 0.774161f, 0.214199f,
-0.144454f, -0.583040f, -0.921396f, 0.678539f, 0.092302f, -0.263409f, -0.289365f, 0.266626f,
0.184770f, -0.707067f, -0.916866f, -0.165389f, -0.811146f, -0.457280f, -0.256387f, -0.583495f,
0.355063f, -0.160061f, 0.820354f, -0.341529f, -0.295564f, 0.721779f, -0.309410f, 0.788490f,
0.098420f, 0.324425f, 0.146582f, 0.089825f, 0.446675f, 0.013090f, -0.197805f, 0.187432f,
-0.477875f, 0.068291f, 0.669251f, 0.449810f, 0.186519f, 0.326800f, 0.729921f, -0.020521f,
0.854000f, -0.715629f, -0.636927f, -0.785223f, 0.403179f, -0.132260f, 0.741119f, 0.575262f,
0.565097f, 0.230224f, 0.327720f, -0.721859f, 0.470686f, -0.551961f, 0.237193f, -0.156572f,
0.803798f, 0.199431f, 0.611512f, -0.416088f, -0.563138f, -0.610755f, 0.522399f, 0.160727f,
-0.626946f, -0.365840f, 0.441992f, 0.514524f, 0.571004f, 0.451874f, 0.527572f, -0.485030f,
0.671140f, 0.421226f, -0.581198f, 0.494857f, -0.483352f, 0.530700f, -0.334168f, -0.434075f,
-0.937171f, 0.414515f, -0.889041f, 0.395674f, 0.538566f, -0.301786f, 0.654539f, 0.280489f,
-0.956602f, 0.758694f, -0.748296f, -0.803362f, -0.382152f, 0.313359f, -0.912924f, -0.369975f
};

} // namespace

// The tune descriptor is a member because its intensity default and taper kind differ per
// component, while octave and transpose use the shared named instances. It is declared before the
// parameters, so it is built before them and destroyed after them. The range of 7200 is below the
// descriptor's extended span of 14400, so the intensity runs from -7200 to 7200 cents.
PitchModBase::PitchModBase(const std::string& name, float intensityDefault, int32_t taperKind)
    : StorableServerObject(name), tuneDescriptor("Pitch Mod Tune", intensityDefault, taperKind, tuneIntensityRange)
{
    const ParameterValue zero(int32_t(0));
    addParameter(&octave, "Octave", &NamedDescriptors::pitchOctave(), zero, 1);
    addParameter(&transpose, "Transpose", &NamedDescriptors::pitchTranspose(), zero, 1);
    addParameter(&tune, "Tune", &tuneDescriptor, zero, 1);
}

PitchModBase::~PitchModBase()
{
    // The parameters are members: detach them before they go.
    removeChildren(0, getNumChildren(), false);
}

// The mutable accessors create a field's sub-message when it is absent, so all three fields are
// present in the message even when their values are 0.
void PitchModBase::writeToMessage(ZarvProtocolMessage::Pitch& message) const
{
    ParameterBase::getIntValueInto(octave, *message.mutable_transpose_octaves());
    ParameterBase::getIntValueInto(transpose, *message.mutable_transpose_semitones());
    ParameterBase::getFloatValueInto(tune, *message.mutable_tune_cents());
}

void PitchModBase::readFromMessage(const ZarvProtocolMessage::Pitch& message)
{
    ParameterBase::setValueFromInt(octave, message.transpose_octaves());
    ParameterBase::setValueFromInt(transpose, message.transpose_semitones());
    ParameterBase::setValueFromFloat(tune, message.tune_cents());
}

// Modulations are children of the parameter, so setting the value alone would leave them acting on
// it; deleting the children removes them as well.
void PitchModBase::resetParameter(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), ChangedInternallyDirect);
    parameter.deleteChildren(0, parameter.getNumChildren(), ChangedInternallyDirect);
}

void PitchModBase::resetToDefaults()
{
    resetParameter(octave, 0);
    resetParameter(transpose, 0);
    resetParameter(tune, 0);
}

float PitchModBase::getRandomValue(int32_t index)
{
    // The mask works as a modulo because the table has 256 entries, and it also keeps negative
    // indices in range: 256 gives entry 0 and -1 gives entry 255.
    return randomValues[static_cast<size_t>(index) & 255u];
}

// The value goes both to the caller and into the lane state, so later steps can use the same
// number for as long as the lane keeps it. The mask on the lane keeps the write inside the four
// entries.
float PitchModBase::pickRandomValue(VoicePitchLanes& lanes, int lane, int32_t index) const
{
    const float value = getRandomValue(index);
    lanes.random[static_cast<size_t>(lane & 3)] = value;
    return value;
}

// With a master of 100, a pitch variation of 50 and a random value of 0.5, the lane gets 1 + 100 x
// 0.0002 x 50 x 0.5 = 1.5. A negative random value brings the factor below 1.
FourFloats PitchModBase::getVariationFactor(const VoicePitchInputs& inputs, const FourFloats& random)
{
    FourFloats factor = fourFloats(1.0f);
    // A factor of 1 leaves the tune modulation at its plain strength.
    if (!inputs.hasVariation)
        return factor;
    for (size_t lane = 0; lane < 4; ++lane)
        factor[lane] += inputs.variationMaster[lane] * 0.0002f * inputs.variationPitch[lane] * random[lane];
    return factor;
}

// A normalised value of 1 stands for the largest intensity, not for the tune's own limit of 1200
// cents. Without an intensity descriptor the result is 0, which makes the modulated branch of
// computeBaseOffset add nothing.
float PitchModBase::getTuneCentsPerUnit() const
{
    const ModulationIntensityParameterDescriptor* intensity = tune.getIntensityDescriptor();
    return intensity != nullptr ? static_cast<float>(intensity->getLargestMagnitude()) : 0.0f;
}

FourFloats PitchModBase::computeKeyOffset(const ModulationSourceData* voices) const
{
    FourFloats offset;
    // Both must be free of modulation for the short path; if either one is modulated, both are
    // read per lane. The short path doesn't touch voices.
    if (!octave.isModulated() && !transpose.isModulated())
    {
        // Summed as integers, so the result is a whole number of semitones: octave -1 and
        // transpose 3 give -9 in every lane.
        const float keys = static_cast<float>(octave.getStoredValue() * 12 + transpose.getStoredValue());
        return fourFloats(keys);
    }
    const FourInts octaves = octave.getModulatedIntValues(voices);
    const FourInts semitones = transpose.getModulatedIntValues(voices);
    for (size_t lane = 0; lane < 4; ++lane)
        offset[lane] = static_cast<float>(octaves[lane] * 12 + semitones[lane]);
    return offset;
}

// The factor matters only while the tune is modulated; a plain tune is added unscaled.
FourFloats PitchModBase::computeBaseOffset(const ModulationSourceData* voices, const FourFloats& factor) const
{
    FourFloats offset = computeKeyOffset(voices);
    if (!tune.isModulated())
    {
        // The stored value is in cents, so 50 becomes 0.5 semitones.
        const float semitones = static_cast<float>(tune.getStoredValue()) * 0.01f;
        for (float& lane : offset)
            lane += semitones;
        return offset;
    }
    // The modulated value arrives normalised rather than in cents, so it needs the scale below. At
    // 7200 cents per unit the scale is 72 semitones, and a normalised 0.01 adds 0.72.
    const FourFloats normalised = tune.getModulatedValue(voices, factor);
    const float semitonesPerUnit = getTuneCentsPerUnit() * 0.01f;
    for (size_t lane = 0; lane < 4; ++lane)
        offset[lane] += normalised[lane] * semitonesPerUnit;
    return offset;
}

// Changes pitch in place, so a second call on the same lanes would add the offsets again; start
// each pass from a fresh pitch. The unnamed last argument is there for overrides that need a
// second set of lanes.
void PitchModBase::applyBaseOffsets(const ModulationSourceData* voices, const FourFloats& factor, FourFloats& pitch,
                                    FourFloats&) const
{
    const FourFloats offset = computeBaseOffset(voices, factor);
    // The limit applies to the sum, not to the offset: with the default maximum, 130 plus 12 gives
    // 138. The upper limit is applied last, so it would win if a subclass set a maximum below
    // minimumPitch.
    for (size_t lane = 0; lane < 4; ++lane)
        pitch[lane] = std::min(std::max(pitch[lane] + offset[lane], minimumPitch), maximumPitch);
}

} // namespace Calypter
