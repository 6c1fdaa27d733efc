/*
 * Builds the piano voice model from member components and scalar parameters, converts it to and
 * from its stored message, and supplies the curves and crossfades that turn parameter values into
 * gains and fixed-point numbers. The constructor attaches the components, adds the scalars and
 * then enters the object in the registry; the destructor leaves the registry before it takes
 * anything apart. Writing and reading go through the same members by hand, so the two methods have
 * to change together. The curves are static and keep no state: they rise slowly up to 40 and more
 * steeply after 40 and 80.
 */
#include "Performance/Oscillators/TqpPianoType.h"

#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "SubRate/Components/TqpPianoType/TqpPianoParameterDescriptors.h"
#include "SubRate/Fx/EffectBase.h"
#include "SubRate/Fx/EffectBaseAudioRateParams.h"
#include "SubRate/VoiceModels/VoiceModulatorHost.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Calypter
{

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// A missing host or a setting below 1 gives 1, so the amp EG is never built with zero or a
// negative setting.
int32_t settingOf(const VoiceModulatorHost* host)
{
    return host != nullptr ? std::max<int32_t>(host->getVoiceModulatorSetting(), 1) : 1;
}

/** value x 2^31 truncated toward zero, saturated to the int32 range. */
int32_t toQ31(double value)
{
    const double scaled = value * 2147483648.0;
    // Only NaN differs from itself; it has to be caught before the cast, whose result would be
    // undefined.
    if (!(scaled == scaled))
        return 0;
    // Tested before the cast for the same reason: 1.0 scales to 2147483648, one more than int32
    // holds, and returns 2147483647. 0.5 passes through as 1073741824.
    if (scaled >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

float fromQ14(int32_t n)
{
    // The input counts in steps of 1/16384, so 655360 reads as 40.0.
    return static_cast<float>(n) * (1.0f / 16384.0f);
}

/** Three linear pieces through 0, 1/7, 3/7 and 1 of full at 0, 40, 80 and 100. */
float threePieces(float x, float low, float middleSlope, float middleOffset, float highSlope, float highOffset)
{
    // Nothing is clamped: an input below 0 continues the first line and one above 100 the last.
    if (x < 40.0f)
        return x * low;
    if (x < 80.0f)
        return x * middleSlope - middleOffset;
    return x * highSlope - highOffset;
}

} // namespace

// --- Construction ---------------------------------------------------------------------

TqpPianoType::TqpPianoType(VoiceModulatorHost* owningPatch)
    : StorableServerObject("Piano Type"), voiceModulators(*this, owningPatch), pianoOsc("Piano Osc"),
      resonanceOsc("Resonance Osc"), noteReleaseOsc("Note Release Osc"), mechanicalNoiseOsc("Mechanical Noise Osc"),
      damperNoiseOsc("Damper Noise Osc"), filter("Filter"), amp(&voiceModulators, "Amp"),
      ampEG(this, "Amp EG", settingOf(owningPatch)), stringResonanceLevels("String Resonance Levels")
{
    // 100 percent is also what readFromMessage restores for a level the message does not hold.
    for (int i = 0; i < numStringResonanceLevels; ++i)
        stringResonanceLevels[static_cast<size_t>(i)].initialise(DynamicSizeObjectGroupBase::getIndexName(i),
                                                                 &NamedDescriptors::percentUnsignedNonModulatable(),
                                                                 ParameterValue(int32_t(100)), 1);

    // The children are appended in the order of this list, so a new entry in the middle shifts the
    // index of those after it.
    ServerObject* const children[] = {&voiceModulators.getModulatorList(),
                                      &voiceModulators.getModulationMatrix(),
                                      &pianoOsc,
                                      &resonanceOsc,
                                      &noteReleaseOsc,
                                      &mechanicalNoiseOsc,
                                      &damperNoiseOsc,
                                      &stringResonanceLevels,
                                      &filter,
                                      &amp,
                                      &ampEG};
    for (ServerObject* child : children)
        appendChild(child);

    ParameterDescriptor* const percent = &NamedDescriptors::percentUnsignedNonModulatable();
    ParameterDescriptor* const trim = &NamedDescriptors::pianoTrim();
    // One row per scalar: member, name, descriptor and initial value. A new row also needs its
    // line in writeToMessage and in readFromMessage, or its value is not stored.
    const struct
    {
        IntParameter* parameter;
        const char* name;
        ParameterDescriptor* descriptor;
        int32_t value;
    } scalars[] = {
        {&keybedSize, "Keybed Size", &NamedDescriptors::tqpKeybedSize(), keybed88Keys},
        {&resonanceAttack, "Resonance Attack", percent, 40},
        {&resonanceRelease, "Resonance Release", percent, 30},
        {&repedalScale, "Repedal Scale", percent, 50},
        {&damperResonanceTrim, "Damper Resonance Trim", trim, 0},
        {&mechanicalNoiseTrim, "Mechanical Noise Trim", trim, 0},
        {&noteReleaseTrim, "Note Release Trim", trim, 0},
        {&damperDownNoiseTrim, "Damper Down Noise Trim", trim, 0},
        {&damperUpNoiseTrim, "Damper Up Noise Trim", trim, 0},
        {&damperResonanceTrimUnaCorda, "Damper Resonance Trim Una Corda", trim, 0},
        {&noteReleaseTrimUnaCorda, "Note Release Trim Una Corda", trim, 0},
        {&lastNoteWithDamper, "Last Note With Damper", &NamedDescriptors::lastDamperNote(), defaultLastNoteWithDamper},
        {&outputSelect, "Output Select", &NamedDescriptors::tqpOutputSelect(), outputStereo},
    };
    for (const auto& scalar : scalars)
        addParameter(scalar.parameter, scalar.name, scalar.descriptor, ParameterValue(scalar.value), 1);

    // Comes last, so that whoever reaches the object through the registry finds its children and
    // parameters in place.
    TqpPianoRegistry::add(this);
}

TqpPianoType::~TqpPianoType()
{
    // Comes first, so that the registry no longer lists the object while its parts are taken down.
    TqpPianoRegistry::remove(this);
    // The routings go before the modulators they may refer to are deleted.
    voiceModulators.clearModulationMatrix();
    VoiceModulatorList& modulators = voiceModulators.getModulatorList();
    // The modulators in the list are deleted, unlike the direct children below, which are only
    // detached.
    modulators.deleteChildren(0, modulators.getNumChildren(), ChangedInternallyDirect);
    // The children are members.
    removeChildren(0, getNumChildren(), false);
}

const int32_t* TqpPianoType::getDatabaseTypes() const
{
    // The 0 ends the list, so a reader needs no count. The array is static because the returned
    // pointer must outlive the call.
    static const int32_t types[] = {Sound::DATA_TYPE_PIANO_TYPE, 0};
    return types;
}

void TqpPianoType::setPianoTypeEditEnabled(bool enabled)
{
    // The switch belongs to the registry and not to this object, so it is shared by all piano
    // types.
    TqpPianoRegistry::setEditEnabled(enabled);
}

// --- Stored form ------------------------------------------------------------------------------

void TqpPianoType::writeToMessage(Message& message) const
{
    voiceModulators.getModulatorList().writeToMessages(*message.mutable_voice_modulator());
    pianoOsc.writeToMessage(*message.mutable_osc());
    resonanceOsc.writeToMessage(*message.mutable_resonance_osc());
    noteReleaseOsc.writeToMessage(*message.mutable_note_release_osc());
    mechanicalNoiseOsc.writeToMessage(*message.mutable_mechanical_noise_osc());
    damperNoiseOsc.writeToMessage(*message.mutable_damper_noise_osc());
    filter.writeToMessage(*message.mutable_filter());
    amp.writeToMessage(*message.mutable_amp());
    ampEG.writeToMessage(*message.mutable_amp_eg());

    // Keybed size, last damper note and output select are stored as integers, percentages and
    // trims as floats. The reading side has to use the same kind for each field.
    ParameterBase::getIntValueInto(keybedSize, *message.mutable_keybed_size());
    ParameterBase::getFloatValueInto(repedalScale, *message.mutable_resonance_repedal_scale_percent());
    ParameterBase::getFloatValueInto(resonanceAttack, *message.mutable_resonance_attack_percent());
    ParameterBase::getFloatValueInto(resonanceRelease, *message.mutable_resonance_release_percent());
    ParameterBase::getFloatValueInto(damperResonanceTrim, *message.mutable_damper_resonance_trim_db());
    ParameterBase::getFloatValueInto(mechanicalNoiseTrim, *message.mutable_mechanical_noise_trim_db());
    ParameterBase::getFloatValueInto(noteReleaseTrim, *message.mutable_note_release_trim_db());
    ParameterBase::getFloatValueInto(damperDownNoiseTrim, *message.mutable_damper_down_noise_trim_db());
    ParameterBase::getFloatValueInto(damperUpNoiseTrim, *message.mutable_damper_up_noise_trim_db());
    ParameterBase::getFloatValueInto(damperResonanceTrimUnaCorda,
                                     *message.mutable_damper_resonance_trim_una_corda_db());
    ParameterBase::getFloatValueInto(noteReleaseTrimUnaCorda, *message.mutable_note_release_trim_una_corda_db());
    ParameterBase::getIntValueInto(lastNoteWithDamper, *message.mutable_last_note_with_damper());
    ParameterBase::getIntValueInto(outputSelect, *message.mutable_output_select());

    // The position in the repeated field is the level's index. Each add appends, so a message that
    // already held levels would keep the old ones in front.
    for (int i = 0; i < numStringResonanceLevels; ++i)
        ParameterBase::getFloatValueInto(stringResonanceLevels[static_cast<size_t>(i)],
                                         *message.add_string_resonance_tone_level_percent());
}

void TqpPianoType::readFromMessage(const Message& message)
{
    const ProductCapabilities* product = ProductResources::installed().capabilities;
    // Without product capabilities this is false.
    const bool byStoredIndex = product != nullptr && product->placesModulatorsByStoredIndex();
    voiceModulators.getModulatorList().readFromMessages(message.voice_modulator(), byStoredIndex);
    // Protobuf returns a default instance for an absent sub-message, so each component is read
    // even when the message has nothing for it.
    pianoOsc.readFromMessage(message.osc());
    resonanceOsc.readFromMessage(message.resonance_osc());
    noteReleaseOsc.readFromMessage(message.note_release_osc());
    mechanicalNoiseOsc.readFromMessage(message.mechanical_noise_osc());
    damperNoiseOsc.readFromMessage(message.damper_noise_osc());
    filter.readFromMessage(message.filter());
    amp.readFromMessage(message.amp());
    ampEG.readFromMessage(message.amp_eg());

    ParameterBase::setValueFromInt(keybedSize, message.keybed_size());
    ParameterBase::setValueFromFloat(repedalScale, message.resonance_repedal_scale_percent());
    ParameterBase::setValueFromFloat(resonanceAttack, message.resonance_attack_percent());
    ParameterBase::setValueFromFloat(resonanceRelease, message.resonance_release_percent());
    ParameterBase::setValueFromFloat(damperResonanceTrim, message.damper_resonance_trim_db());
    ParameterBase::setValueFromFloat(mechanicalNoiseTrim, message.mechanical_noise_trim_db());
    ParameterBase::setValueFromFloat(noteReleaseTrim, message.note_release_trim_db());
    ParameterBase::setValueFromFloat(damperDownNoiseTrim, message.damper_down_noise_trim_db());
    ParameterBase::setValueFromFloat(damperUpNoiseTrim, message.damper_up_noise_trim_db());
    ParameterBase::setValueFromFloat(damperResonanceTrimUnaCorda, message.damper_resonance_trim_una_corda_db());
    ParameterBase::setValueFromFloat(noteReleaseTrimUnaCorda, message.note_release_trim_una_corda_db());
    ParameterBase::setValueFromInt(outputSelect, message.output_select());
    // The default instance is recognised by its address. It and a message without the field both
    // get the constructor's default, because the value of an empty field would not stand for it.
    if (&message == &Message::default_instance() || !message.has_last_note_with_damper())
        lastNoteWithDamper.setValue(ParameterValue(defaultLastNoteWithDamper), ChangedInternallyDirect);
    else
        ParameterBase::setValueFromInt(lastNoteWithDamper, message.last_note_with_damper());

    // Surplus stored levels are ignored and missing ones go back to 100. With three stored, levels
    // 0 to 2 are read and the others reset, so none keeps a value from an earlier read.
    const int stored = std::min(message.string_resonance_tone_level_percent_size(), numStringResonanceLevels);
    for (int i = 0; i < numStringResonanceLevels; ++i)
    {
        IntParameter& level = stringResonanceLevels[static_cast<size_t>(i)];
        if (i < stored)
            ParameterBase::setValueFromFloat(level, message.string_resonance_tone_level_percent(i));
        else
            level.setValue(ParameterValue(int32_t(100)), ChangedInternallyDirect);
    }
}

// --- Routing, curves and crossfades ------------------------------------------------------------

FourFloats TqpPianoType::getOutputWeights(int32_t select)
{
    // Exactly one lane gets weight 1, so a caller can weight four candidates instead of branching.
    // A value outside the three named cases selects the last lane.
    switch (select)
    {
        case outputStereo: return {1.0f, 0.0f, 0.0f, 0.0f};
        case outputLeft: return {0.0f, 1.0f, 0.0f, 0.0f};
        case outputRight: return {0.0f, 0.0f, 1.0f, 0.0f};
        default: return {0.0f, 0.0f, 0.0f, 1.0f};
    }
}

float TqpPianoType::mapPercentTo480(float x)
{
    // The offsets make neighbouring pieces meet: 40 gives about 68.57 and 80 about 205.71 from
    // either side, and 100 gives 480.
    return threePieces(x, 1.7142859f, 3.4285717f, 68.571434f, 13.714287f, 891.4286f);
}

float TqpPianoType::mapPercentToUnit(float x)
{
    if (x < 40.0f)
        return x * 0.0035714286f;
    // The upper two pieces are written from the points where their lines cross zero, 20 and 65: 60
    // gives 40 x 0.00714, about 0.286, and 100 gives 1.
    if (x < 80.0f)
        return (x - 20.0f) * 0.007142857f;
    return (x - 65.0f) * 0.028571429f;
}

float TqpPianoType::mapPercentTo1200(float x)
{
    // 2.5 times the curve of mapPercentTo480: 40 gives about 171.4, 80 about 514.3 and 100 gives
    // 1200.
    return threePieces(x, 4.2857146f, 8.571429f, 171.42857f, 34.285717f, 2228.5715f);
}

float TqpPianoType::mapFourPiece(float x)
{
    // 80 gives about 308.7 and 100 about 720. From 101 on the slope is 79.2 per step, so 110 gives
    // about 1512.
    if (x < 40.0f)
        return x * 2.5714288f;
    if (x < 80.0f)
        return x * 5.1428576f - 103.00001f;
    if (x < 101.0f)
        return x * 20.57143f - 1337.0f;
    return x * 79.200005f - 7200.0f;
}

int32_t TqpPianoType::mapPercentTo480Q31(int32_t n)
{
    return toQ31(mapPercentTo480(fromQ14(n)));
}

int32_t TqpPianoType::mapPercentToUnitQ31(int32_t n)
{
    // For n = 655360, which is 40 percent, the curve gives 1/7 and the result is about 306.8
    // million.
    return toQ31(mapPercentToUnit(fromQ14(n)));
}

int32_t TqpPianoType::mapPercentTo1200Q31(int32_t n)
{
    return toQ31(mapPercentTo1200(fromQ14(n)));
}

int32_t TqpPianoType::mapFourPieceFixed(int32_t n)
{
    const float value = mapFourPiece(fromQ14(n));
    // The upper bound is the largest float below 2^31; 2147483647 itself would round up to 2^31 as
    // a float and overflow the cast. The cast drops the fraction: 40 percent gives 102.71 and
    // returns 102.
    return static_cast<int32_t>(std::clamp(value, -2147483648.0f, 2147483520.0f));
}

float TqpPianoType::mapFourPieceFixedFloat(int32_t n)
{
    // Goes through the integer form on purpose of matching it: the result is a whole number, 102.0
    // and not 102.71 for 40 percent.
    return static_cast<float>(mapFourPieceFixed(n));
}

FourFloats TqpPianoType::mapFourPieceFixedLanes(int32_t n)
{
    return {mapFourPieceFixedFloat(n), 0.0f, 0.0f, 0.0f};
}

int32_t TqpPianoType::selectTableValue(int32_t index)
{
    static constexpr int32_t values[3] = {8192, 4096, 1024};
    // An index outside the table takes the nearest end: -1 gives 8192 and 7 gives 1024.
    return values[std::clamp(index, 0, 2)];
}

FourFloats TqpPianoType::splitDepth(float a, float b, int32_t selector)
{
    FourFloats out{};
    // The last factor is 1 - 1/16384, which keeps the weight just below 1 when a is 0.
    out[0] = (100.0f - a) * 0.01f * 0.99993896484f;
    const float depth = (b - a) * 0.01f;
    // The depth goes to one of lanes 1 to 3 and is negative when b is below a. With a = 20, b = 70
    // and selector 1, lane 0 gets about 0.8, lane 2 gets 0.5 and the others stay 0.
    out[selector == 0 ? 1 : selector == 1 ? 2 : 3] = depth;
    return out;
}

float TqpPianoType::computeCoefficientPair(bool flag, int32_t n, float& first, float& second)
{
    const float x = static_cast<float>(n);
    const bool high = n >= 50;
    // The two lines meet at 50, where both give about 0.00153; above it the slope is five times as
    // steep, so 100 gives about 0.00916.
    const float k = high ? (x - 40.0f) * 0.00015258789f : x * 0.000030517578f;
    // The flag only chooses how first is formed; k is returned either way.
    first = flag ? 1.0f - k : 1.0f - x * 0.000015258789f;
    const float d = x - 49.0f;
    // The distance is counted from 49, so the square is just 1 at n = 50 and the curve leaves the
    // constant almost without a step. At 100 it is 51 x 51, which lowers the result to about
    // 0.99951.
    second = high ? 0.99990844773f - d * d * 1.5258789e-7f : 0.99990845f;
    return k;
}

std::pair<float, float> TqpPianoType::squareCrossfade(float x)
{
    const float square = x * x;
    // Squaring loses the sign, so it is put back on the first gain: -0.5 gives -0.25 and 0.75.
    // Within -1 to 1 the magnitudes add up to 1; beyond that the second gain turns negative.
    return {x < 0.0f ? -square : square, 1.0f - square};
}

std::pair<int32_t, int32_t> TqpPianoType::linearCrossfadeQ31(int32_t n)
{
    BypassEffectAudioRateParams gains;
    // 1073741824 is 2^30 and stands for 1.0, so an int32 can reach -2 to almost 2; the clamp
    // brings it back to -1 to 1 before the law is applied.
    EffectBase::applyLinearLaw(std::clamp(static_cast<float>(n) / 1073741824.0f, -1.0f, 1.0f), gains);
    return {gains.wetGainQ31, gains.dryGainQ31};
}

std::pair<int32_t, int32_t> TqpPianoType::bipolarCrossfadeQ31(int32_t n)
{
    BypassEffectAudioRateParams gains;
    EffectBase::applyBipolarLaw(static_cast<float>(n) / 1073741824.0f, gains);
    // The pair has the same order as in linearCrossfadeQ31: wet first, then dry.
    return {gains.wetGainQ31, gains.dryGainQ31};
}

} // namespace Calypter
