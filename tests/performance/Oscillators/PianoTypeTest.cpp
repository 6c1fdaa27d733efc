// The piano voice type: defaults, children, its stored form, the piano
// registry's edit switch, its voice scope's sources, and the curve,
// routing and crossfade functions of the piano voice engine.
#include "../../support/DirectValue.h"

#include "Engine/DebugSettings.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Performance/Oscillators/TqpPianoType.h"
#include "SubRate/Components/TqpPianoType/TqpPianoParameterDescriptors.h"
#include "SubRate/VoiceModels/VoiceModulatorHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Calypter;
using TestSupport::setInt;

namespace
{

// Checks the piano voice type from its parameters to its arithmetic. Pianos are built alone or on
// a small patch that stands in for the voice's host, then written to messages, read back and
// compared through stored values or, with the helper here, through the text a parameter shows. The
// edit switch is shared by all piano types through a registry, so the test that turns it on also
// restores it. The remaining tests cover how source ids resolve to the patch's extra modulators,
// and the static curve, routing and crossfade functions, which need no piano at all.
std::string textOf(IntParameter& parameter)
{
    return parameter.getValueAsText(parameter.getValue());
}

/** A source with outputs 0 and 2. */
class TwoOutputSource : public ModulationSource
{
public:
    explicit TwoOutputSource(const std::string& name) : ModulationSource(name) {}
    // The value plays no part here: the tests compare which source is found, and hasOutput decides
    // whether an id resolves.
    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return fourFloats(0.0f); }
    bool hasOutput(int32_t output) const override { return output == 0 || output == 2; }
};

/** A patch with two extra modulators and a voice setting of 3. */
class Patch : public VoiceModulatorHost
{
public:
    // The patch offers neither a context nor a scope, so the lookup of sources has to work with
    // null for both.
    Context* getEngineContext() const override { return nullptr; }
    ModulationContext* getModulationScopeForVoiceType() const override { return nullptr; }
    int32_t getVoiceModulatorSetting() const override { return 3; }
    int32_t getNumExtraModulators() const override { return static_cast<int32_t>(extras.size()); }
    ModulationSource* getExtraModulator(int32_t index) const override
    {
        // The range is tested before the cast, since a negative index would turn into a huge one.
        // Null means that there is no such modulator.
        return index >= 0 && index < getNumExtraModulators() ? extras[static_cast<size_t>(index)].get() : nullptr;
    }

    // The patch owns its sources and the piano merely finds them, so the patch has to outlive the
    // piano built on it.
    std::vector<std::unique_ptr<TwoOutputSource>> extras;
};

/** The switch back off after a test that turned it on. */
struct SwitchOffAfterwards
{
    // A destructor does this so that the switch also goes back when an ASSERT leaves the test
    // early.
    ~SwitchOffAfterwards() { TqpPianoType::setPianoTypeEditEnabled(false); }
};

} // namespace

TEST(TqpPianoTypeTest, DefaultsAndChildren)
{
    TqpPianoType piano;
    EXPECT_EQ(piano.getName(), "Piano Type");
    EXPECT_EQ(piano.getStorageTypeName(), "ZarvProtocolMessage.TqpPianoType");
    EXPECT_EQ(piano.getDatabaseTypes()[0], 7);
    EXPECT_EQ(piano.getDatabaseTypes()[1], 0);
    EXPECT_FALSE(piano.isEnabled()) << "the switch is off at start";

    // The order is part of what is checked: the names are compared by child index, so a child
    // added in the middle shifts all that follow.
    const std::vector<std::string> names = {"Modulators",
                                            "Modulation Matrix",
                                            "Piano Osc",
                                            "Resonance Osc",
                                            "Note Release Osc",
                                            "Mechanical Noise Osc",
                                            "Damper Noise Osc",
                                            "String Resonance Levels",
                                            "Filter",
                                            "Amp",
                                            "Amp EG",
                                            "Keybed Size",
                                            "Resonance Attack",
                                            "Resonance Release",
                                            "Repedal Scale",
                                            "Damper Resonance Trim",
                                            "Mechanical Noise Trim",
                                            "Note Release Trim",
                                            "Damper Down Noise Trim",
                                            "Damper Up Noise Trim",
                                            "Damper Resonance Trim Una Corda",
                                            "Note Release Trim Una Corda",
                                            "Last Note With Damper",
                                            "Output Select"};
    // This has to stop the test on a mismatch, because the loop below indexes the names by child
    // number.
    ASSERT_EQ(piano.getNumChildren(), static_cast<int>(names.size()));
    for (int i = 0; i < piano.getNumChildren(); ++i)
        EXPECT_EQ(piano.getChild(i)->getName(), names[static_cast<size_t>(i)]) << i;

    for (int i = 0; i < TqpPianoType::numStringResonanceLevels; ++i)
    {
        EXPECT_EQ(piano.getStringResonanceLevels().getChild(i)->getName(), std::to_string(i));
        EXPECT_EQ(piano.getStringResonanceLevels()[static_cast<size_t>(i)].getStoredValue(), 100) << i;
    }
    EXPECT_EQ(piano.getResonanceAttack().getStoredValue(), 40);
    EXPECT_EQ(piano.getResonanceRelease().getStoredValue(), 30);
    EXPECT_EQ(piano.getRepedalScale().getStoredValue(), 50);
    // The trims store tenths of a dB and show them with one decimal, so a stored 0 reads "0.0".
    for (IntParameter* trim :
         {&piano.getDamperResonanceTrim(), &piano.getMechanicalNoiseTrim(), &piano.getNoteReleaseTrim(),
          &piano.getDamperDownNoiseTrim(), &piano.getDamperUpNoiseTrim(), &piano.getDamperResonanceTrimUnaCorda(),
          &piano.getNoteReleaseTrimUnaCorda()})
        EXPECT_EQ(textOf(*trim), "0.0") << trim->getName() << " (0.0 dB)";
    EXPECT_EQ(piano.getLastNoteWithDamper().getStoredValue(), 91);
    EXPECT_EQ(textOf(piano.getKeybedSize()), "88 Keys");
    EXPECT_EQ(textOf(piano.getOutputSelect()), "Stereo");
    EXPECT_EQ(piano.getAmpEG().getLevelParameter(EGSubRateParams::sustain).getStoredValue(), 100);
}

TEST(TqpPianoTypeTest, ThePianoAmplifierScalesTheStartGain)
{
    TqpPianoType piano;
    TqpVoiceAmp& amp = piano.getAmp();
    EXPECT_EQ(amp.getName(), "Amp");
    EXPECT_EQ(amp.getLevel().getStoredValue(), 100);
    ASSERT_TRUE(amp.hasVelocityIntensity());
    EXPECT_EQ(amp.indexOfChild(&amp.getVelocityIntensity()), 1);

    VoiceAmpVoiceRecord voice;
    voice.startGain = 2.0f;
    voice.secondGain = 0.5f;
    voice.thirdGain = 0.25f;
    // The second gain applies to each voice of the piano's amplifier: 2.0 * 0.5 = 1.0. The third
    // joins in for a flagged voice: 1.0 * 0.25 = 0.25.
    EXPECT_FLOAT_EQ(amp.getStartGain(voice), 1.0f) << "start x second";
    voice.flagged = true;
    EXPECT_FLOAT_EQ(amp.getStartGain(voice), 0.25f) << "x third for a flagged voice";
    // The plain amplifier gets the same flagged voice and returns the start gain alone, so the two
    // extra factors belong to the piano's own version.
    VoiceAmp plain(nullptr, "Amp", 100.0f, true);
    EXPECT_FLOAT_EQ(plain.getStartGain(voice), 2.0f);

    // The lanes start with the piano's start gain.
    VoiceAmpInputs inputs;
    // Only lane 2 is filled and started, which shows that the lane number picks both the voice
    // record and the place of the result.
    inputs.voices[2] = voice;
    VoiceAmpLanes lanes;
    amp.initLane(nullptr, inputs, lanes, 2);
    EXPECT_FLOAT_EQ(lanes.startGain[2], 0.25f);

    // Stored in the piano's amp field; an absent one reads level 0.
    TqpPianoType::Message message;
    piano.writeToMessage(message);
    EXPECT_FLOAT_EQ(message.amp().level_percent().value(), 100.0f);
    EXPECT_TRUE(message.amp().has_velocity_intensity_percent());
    // An absent amp part is read as an empty message, whose number is 0. The level therefore drops
    // from 100 to 0 and does not return to the value a new piano has.
    message.clear_amp();
    piano.readFromMessage(message);
    EXPECT_EQ(amp.getLevel().getStoredValue(), 0);
}

TEST(TqpPianoTypeTest, StoredFormAndAbsentFields)
{
    TqpPianoType piano;
    // Each value set here differs from the default checked above, so a field that is forgotten on
    // writing or reading shows up.
    setInt(piano.getKeybedSize(), TqpPianoType::keybed97Keys);
    setInt(piano.getResonanceAttack(), 12);
    setInt(piano.getDamperUpNoiseTrim(), -125);
    setInt(piano.getNoteReleaseTrimUnaCorda(), 60);
    setInt(piano.getLastNoteWithDamper(), 100);
    setInt(piano.getOutputSelect(), TqpPianoType::outputLPlusR);
    // Index 16 is the last of the 17 levels, the one a loop that ends too early would miss.
    setInt(piano.getStringResonanceLevels()[16], 7);
    setInt(piano.getFilter().getCutoffParameter(), 55);
    piano.getVoiceModulators().getModulatorList().resize(2);

    TqpPianoType::Message message;
    piano.writeToMessage(message);
    EXPECT_EQ(message.keybed_size().value(), 2);
    EXPECT_FLOAT_EQ(message.resonance_attack_percent().value(), 12.0f);
    // Stored tenths become dB in the message: -125 is written as -12.5, and 60 as 6.0 in the next
    // line.
    EXPECT_FLOAT_EQ(message.damper_up_noise_trim_db().value(), -12.5f);
    EXPECT_FLOAT_EQ(message.note_release_trim_una_corda_db().value(), 6.0f);
    EXPECT_EQ(message.last_note_with_damper().value(), 100);
    EXPECT_EQ(message.output_select().value(), 3);
    // All 17 levels are written, not just the changed one, so the position in the list says which
    // level an entry is.
    ASSERT_EQ(message.string_resonance_tone_level_percent_size(), 17);
    EXPECT_FLOAT_EQ(message.string_resonance_tone_level_percent(16).value(), 7.0f);
    EXPECT_EQ(message.voice_modulator_size(), 2);
    EXPECT_FLOAT_EQ(message.filter().filter_cutoff_percent().value(), 55.0f);
    // The piano's main oscillator does write an alternate multisample set.
    EXPECT_TRUE(message.has_osc() && message.osc().has_alternate_multi_sample_set());
    EXPECT_TRUE(message.has_damper_noise_osc() && message.has_amp_eg() && message.has_mechanical_noise_osc());
    EXPECT_FALSE(message.has_pan_output()) << "never produced";

    // Back into another piano type, with a pan output it ignores.
    message.mutable_pan_output();
    TqpPianoType copy;
    ASSERT_TRUE(copy.readFromBuffer(message.SerializeAsString()));
    // The copy was built with defaults, so these values can only have come from the message.
    EXPECT_EQ(textOf(copy.getKeybedSize()), "97 Keys");
    EXPECT_EQ(copy.getDamperUpNoiseTrim().getStoredValue(), -125);
    EXPECT_EQ(copy.getLastNoteWithDamper().getStoredValue(), 100);
    EXPECT_EQ(textOf(copy.getOutputSelect()), "L + R");
    EXPECT_EQ(copy.getStringResonanceLevels()[16].getStoredValue(), 7);
    EXPECT_EQ(copy.getVoiceModulators().getModulatorList().getNumChildren(), 2);
    TqpPianoType::Message again;
    copy.writeToMessage(again);
    EXPECT_FALSE(again.has_pan_output());

    // An empty message: 91, every level 100, no modulators, the rest as empty parts give.
    ASSERT_TRUE(copy.readFromBuffer(std::string()));
    // Two kinds of fallback meet here. The last damper note and the resonance levels return to 91
    // and 100, although the copy held 100 and 7. Plain fields such as the resonance attack fall to
    // 0 and not to the 40 of a new piano.
    EXPECT_EQ(copy.getLastNoteWithDamper().getStoredValue(), 91);
    for (int i = 0; i < TqpPianoType::numStringResonanceLevels; ++i)
        EXPECT_EQ(copy.getStringResonanceLevels()[static_cast<size_t>(i)].getStoredValue(), 100) << i;
    EXPECT_EQ(copy.getVoiceModulators().getModulatorList().getNumChildren(), 0);
    EXPECT_EQ(copy.getResonanceAttack().getStoredValue(), 0) << "absent: the default instance's 0";
    EXPECT_EQ(copy.getFilter().getCutoffParameter().getStoredValue(), 0);
    // Reading the default instance directly must give the same fallback as reading an empty
    // buffer.
    copy.readFromMessage(TqpPianoType::Message::default_instance());
    EXPECT_EQ(copy.getLastNoteWithDamper().getStoredValue(), 91);

    // 5 stored levels keep the rest at 100; 20 use the first 17.
    for (int count : {5, 20})
    {
        // With 5 entries level 3 reads 3 while level 5 reads 100. With 20 entries the last three
        // have no level to go to and are dropped.
        TqpPianoType::Message levels;
        for (int i = 0; i < count; ++i)
            levels.add_string_resonance_tone_level_percent()->set_value(static_cast<float>(i));
        copy.readFromMessage(levels);
        for (int i = 0; i < TqpPianoType::numStringResonanceLevels; ++i)
            EXPECT_EQ(copy.getStringResonanceLevels()[static_cast<size_t>(i)].getStoredValue(), i < count ? i : 100)
                << count << " stored, level " << i;
    }
}

TEST(TqpPianoTypeTest, TheEditSwitchEnablesLiveAndLaterPianoTypes)
{
    // Declared first and so destroyed last: the switch goes back after the settings and the pianos
    // of this test are gone.
    SwitchOffAfterwards restore;
    DebugSettings settings;
    Object* setting = settings.findChildByName("Enable Piano Type Edit");
    ASSERT_NE(setting, nullptr);
    // This one lives on the heap so that it can be destroyed halfway through the test, while the
    // others stay alive.
    auto first = std::make_unique<TqpPianoType>();
    TqpPianoType second;
    EXPECT_FALSE(first->isEnabled());
    setting->setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    EXPECT_TRUE(TqpPianoRegistry::isEditEnabled());
    EXPECT_TRUE(first->isEnabled());
    EXPECT_TRUE(second.isEnabled());
    TqpPianoType later;
    EXPECT_TRUE(later.isEnabled()) << "a later piano type follows the switch";

    // A piano type leaves the registry with its destruction; the others stay.
    first.reset();
    // The registry holds bare pointers, so a piano has to take itself out when it is destroyed.
    // Exactly one entry for each survivor also rules out double registration.
    const std::vector<Object*> entries = TqpPianoRegistry::getEntries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), static_cast<Object*>(&second)), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), static_cast<Object*>(&later)), 1);

    // Setting the value it has changes nothing; off disables them.
    second.setEnabled(false);
    TqpPianoType::setPianoTypeEditEnabled(true);
    EXPECT_FALSE(second.isEnabled()) << "an unchanged switch calls nobody";
    setting->setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    EXPECT_FALSE(later.isEnabled());
}

TEST(TqpPianoTypeTest, TheVoiceScopeResolvesPatchVoiceCountAndExtraModulators)
{
    Patch patch;
    patch.extras.push_back(std::make_unique<TwoOutputSource>("Extra 1"));
    patch.extras.push_back(std::make_unique<TwoOutputSource>("Extra 2"));
    // Built after the patch and therefore destroyed before it, as the scope keeps asking the patch
    // for its setting and its modulators.
    TqpPianoType piano(&patch);
    const VoiceModulators& scope = piano.getVoiceModulators();
    EXPECT_EQ(scope.getTickDivider(), 3) << "the patch's setting";
    EXPECT_EQ(piano.getAmpEG().getTickDivider(), 3);
    // Without a patch the last id is 841. Each extra modulator adds four ids, so two of them give
    // 841 + 2 * 4 = 849.
    EXPECT_EQ(scope.getLastSourceId(), 849);
    EXPECT_EQ(piano.getModulationScope(), &piano.getVoiceModulators());

    const ModulationSource* voiceCount = scope.findModulationSource(317);
    ASSERT_NE(voiceCount, nullptr);
    EXPECT_EQ(voiceCount->getDisplayName(), "Patch Voice Count");
    // The ids from 842 on count through four outputs per extra modulator. Id 844 is output 2 of
    // the first and 846 is output 0 of the second. 843 asks for output 1, which the source lacks,
    // and 850 lies past the end. 714 belongs to a slot of the piano's own list, which is still
    // empty.
    const struct
    {
        int32_t id;
        const ModulationSource* source;
    } rows[] = {{842, patch.extras[0].get()},
                {843, nullptr},
                {844, patch.extras[0].get()},
                {846, patch.extras[1].get()},
                {848, patch.extras[1].get()},
                {850, nullptr},
                {714, nullptr}};
    for (const auto& row : rows)
        EXPECT_EQ(scope.findModulationSource(row.id), row.source) << row.id;

    // A slot of its own list answers its ids.
    piano.getVoiceModulators().getModulatorList().resize(1);
    // The same id gave null above; the slot added to the list is what makes it answer.
    EXPECT_NE(scope.findModulationSource(714), nullptr);
    TqpPianoType alone;
    EXPECT_EQ(alone.getVoiceModulators().getLastSourceId(), 841);
    EXPECT_EQ(alone.getVoiceModulators().findModulationSource(842), nullptr);
}

TEST(TqpPianoTypeTest, CurvesRoutingAndCrossfades)
{
    // The three functions share one curve at different scales: 40 gives 1/7 and 80 gives 3/7 of
    // the full value, so 480 / 7 = 68.571 and 1200 * 3 / 7 = 514.286. The rows are the ends of the
    // curve and two points between them.
    const struct
    {
        float x;
        float to480;
        float unit;
        float to1200;
    } curve[] = {{0.0f, 0.0f, 0.0f, 0.0f},
                 {40.0f, 68.571f, 1.0f / 7.0f, 171.429f},
                 {80.0f, 205.714f, 3.0f / 7.0f, 514.286f},
                 {100.0f, 480.0f, 1.0f, 1200.0f}};
    for (const auto& row : curve)
    {
        EXPECT_NEAR(TqpPianoType::mapPercentTo480(row.x), row.to480, 0.001f) << row.x;
        EXPECT_NEAR(TqpPianoType::mapPercentToUnit(row.x), row.unit, 1e-6f) << row.x;
        EXPECT_NEAR(TqpPianoType::mapPercentTo1200(row.x), row.to1200, 0.002f) << row.x;
    }
    EXPECT_NEAR(TqpPianoType::mapFourPiece(39.0f), 39.0f * 2.5714288f, 1e-4f);
    // At 100 the result still belongs to the piece below; 101 already lies about 79 higher, so the
    // side on which the limit falls matters.
    EXPECT_NEAR(TqpPianoType::mapFourPiece(100.0f), 720.143f, 0.001f);
    EXPECT_NEAR(TqpPianoType::mapFourPiece(101.0f), 799.2f, 0.001f);

    // Fixed-point forms: input n / 16384, result x 2^31 saturated.
    EXPECT_EQ(TqpPianoType::mapPercentToUnitQ31(100 * 16384), 2147483647);
    EXPECT_EQ(TqpPianoType::mapPercentToUnitQ31(0), 0);
    // The expected value is built with the same float factor, so it matches to the last unit; the
    // exact seventh of 2^31 might not.
    EXPECT_EQ(TqpPianoType::mapPercentToUnitQ31(40 * 16384), static_cast<int32_t>(2147483648.0 * (40 * 0.0035714286f)));
    // On the 480 scale an input of 50 lies far above 1, so the result saturates at the largest
    // int32. The negative input in the next line saturates at the smallest, written as -2147483647
    // - 1 because 2147483648 does not fit an int.
    EXPECT_EQ(TqpPianoType::mapPercentTo480Q31(50 * 16384), 2147483647);
    EXPECT_EQ(TqpPianoType::mapPercentTo1200Q31(-50 * 16384), -2147483647 - 1);
    // The float form gives 720.143 for this input; the fixed form keeps the whole number, and the
    // lane form puts it in lane 0 with zeros in the rest.
    EXPECT_EQ(TqpPianoType::mapFourPieceFixed(100 * 16384), 720);
    EXPECT_EQ(TqpPianoType::mapFourPieceFixedLanes(100 * 16384), (FourFloats{720.0f, 0.0f, 0.0f, 0.0f}));

    // Each output choice turns on exactly one weight. The extra parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(TqpPianoType::getOutputWeights(0), (FourFloats{1, 0, 0, 0}));
    EXPECT_EQ(TqpPianoType::getOutputWeights(1), (FourFloats{0, 1, 0, 0}));
    EXPECT_EQ(TqpPianoType::getOutputWeights(2), (FourFloats{0, 0, 1, 0}));
    EXPECT_EQ(TqpPianoType::getOutputWeights(3), (FourFloats{0, 0, 0, 1}));
    // Values outside 0 to 3, on either side, get the same weights as 3, so a bad setting still
    // routes to one output.
    EXPECT_EQ(TqpPianoType::getOutputWeights(9), (FourFloats{0, 0, 0, 1}));
    EXPECT_EQ(TqpPianoType::getOutputWeights(-1), (FourFloats{0, 0, 0, 1}));

    EXPECT_EQ(TqpPianoType::selectTableValue(0), 8192);
    EXPECT_EQ(TqpPianoType::selectTableValue(1), 4096);
    EXPECT_EQ(TqpPianoType::selectTableValue(2), 1024);
    // The first depth gives 1 - 20 / 100 = 0.8, scaled by 16383 / 16384, in lane 0. The second
    // gives 0.5 in lane 2; with 7 as the last argument that 0.5 appears in lane 3 instead.
    const FourFloats split = TqpPianoType::splitDepth(20.0f, 70.0f, 1);
    EXPECT_FLOAT_EQ(split[0], 0.8f * 0.99993896484f);
    EXPECT_EQ(split[1], 0.0f);
    EXPECT_FLOAT_EQ(split[2], 0.5f);
    EXPECT_EQ(split[3], 0.0f);
    EXPECT_FLOAT_EQ(TqpPianoType::splitDepth(20.0f, 70.0f, 7)[3], 0.5f);

    float first = 0.0f;
    float second = 0.0f;
    // Both coefficients are output arguments that the next call overwrites, so they are checked
    // straight after each call. Here the returned value and the first coefficient add up to 1:
    // 0.0030518 and 0.9969482.
    EXPECT_FLOAT_EQ(TqpPianoType::computeCoefficientPair(true, 60, first, second), 20 * 0.00015258789f);
    EXPECT_FLOAT_EQ(first, 1.0f - 20 * 0.00015258789f);
    EXPECT_FLOAT_EQ(second, 0.99990844773f - 121 * 1.5258789e-7f);
    // In this case the returned value is twice the distance of the first coefficient from 1:
    // 0.00030518 against 0.00015259.
    EXPECT_FLOAT_EQ(TqpPianoType::computeCoefficientPair(false, 10, first, second), 10 * 0.000030517578f);
    EXPECT_FLOAT_EQ(first, 1.0f - 10 * 0.000015258789f);
    EXPECT_FLOAT_EQ(second, 0.99990845f);

    // The first part is the square with the sign of the input, the second is 1 minus the square:
    // -0.5 gives -0.25 and 0.75.
    EXPECT_EQ(TqpPianoType::squareCrossfade(-0.5f), (std::pair<float, float>{-0.25f, 0.75f}));
    EXPECT_EQ(TqpPianoType::squareCrossfade(1.0f), (std::pair<float, float>{1.0f, 0.0f}));
    // Inputs are scaled so that 2^30 is 1.0, while results use 2^31 for 1.0 and therefore saturate
    // at 2147483647 for a full 1.
    const int32_t one = 1 << 30;
    EXPECT_EQ(TqpPianoType::bipolarCrossfadeQ31(one), (std::pair<int32_t, int32_t>{2147483647, 0}));
    EXPECT_EQ(TqpPianoType::bipolarCrossfadeQ31(0), (std::pair<int32_t, int32_t>{0, 2147483647}));
    // Halfway, both parts are 0.75 * 2^31 = 1610612736, so the two sides overlap and do not add up
    // to 1 as in the linear form.
    EXPECT_EQ(TqpPianoType::bipolarCrossfadeQ31(one / 2), (std::pair<int32_t, int32_t>{1610612736, 1610612736}));
    EXPECT_EQ(TqpPianoType::bipolarCrossfadeQ31(-one), (std::pair<int32_t, int32_t>{-2147483647 - 1, 0}));
    // The largest int32 is almost 2.0 on the input scale, so it must give the same pair as 1.0
    // does.
    EXPECT_EQ(TqpPianoType::linearCrossfadeQ31(std::numeric_limits<int32_t>::max()),
              (std::pair<int32_t, int32_t>{2147483647, 0}))
        << "clamped to 1";
    // The input is -0.25: the first part keeps the sign, -0.25 * 2^31 = -536870912, and the second
    // is 1 minus the magnitude, 0.75 * 2^31.
    EXPECT_EQ(TqpPianoType::linearCrossfadeQ31(-one / 4), (std::pair<int32_t, int32_t>{-536870912, 1610612736}));
}
