// What an LFO reads through the voice vector it runs on: the voice variation
// of the vector's patch, the program's "Pitch LFO Frequency" macro while a
// macro-controlled modulation uses the LFO, and the tempo clock of the
// performance slot that the program's track sounds in.
#include "Bank/ProgramMacroModifiers.h"
#include "Bank/VoiceVariationSettings.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Utility/SoundLibraryNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace Calypter;

namespace
{

// The smallest concrete voice model, there only because a patch needs one to refer to.
class TestModel : public VoiceModelBase
{
public:
    TestModel() : VoiceModelBase(7, makeBuiltInVoiceModelUuid(7)) {}
    std::string getName() const override { return "Test Model"; }
};

/** A patch type with "Voice Variation". */
class VariationPatch : public ProgramPatchBase
{
public:
    // Registration is called from this constructor, where a virtual call already reaches the
    // override below. In the base constructor it would still find the base version.
    VariationPatch(VoiceModelBase& model, Program* program) : ProgramPatchBase(model, program)
    {
        registerParameters();
    }
    bool hasVoiceVariation() const override { return true; }
};

/** A patch type whose note-ons never restart note-synchronised modulators. */
class HoldingPatch : public ProgramPatchBase
{
public:
    // Takes no program, and registers from its own constructor just as VariationPatch does.
    explicit HoldingPatch(VoiceModelBase& model) : ProgramPatchBase(model, nullptr) { registerParameters(); }
    bool mayRestartSyncedModulators() const override { return false; }
};

/** Sounding data of a program on a track. */
class TrackSound : public SoundingTrackData
{
public:
    TrackSound(Context& context, Program& program, Track* track) : SoundingTrackData(context, program, 0, track) {}
    bool isReleased() const override { return true; }
    bool wantsHoldAfterRelease() const override { return false; }
};

// Gives each test a voice vector that plays a patch with voice variation. Members are built in the
// order of declaration, so the model and the program exist before the patch that refers to them,
// and the context before the vector.
struct VoiceFixture : ::testing::Test
{
    VoiceFixture() { vector.setPatch(&patch); }
    // Detaches the patch while both objects are still alive; the members are destroyed only after
    // this body.
    ~VoiceFixture() override { vector.setPatch(nullptr); }

    /** The phase one tick of a started lane 0 advances. */
    uint32_t firstTickAdvance(LFO& lfo)
    {
        LfoSubRateParams block;
        // Draws the lane's variation factors, which the increment depends on. It comes before the
        // trigger so that the lane starts with them in place.
        lfo.initVoice(vector, 0, block, 0);
        lfo.onTrigger(&vector, block, 0);
        // Read after the trigger, since that sets the phase. Taking the difference makes the
        // result independent of the start phase.
        const uint32_t start = block.phase[0];
        lfo.processSubRateBlock(&vector, block, FourInts{-1, 0, 0, 0});
        return block.phase[0] - start;
    }

    EngineContext context;
    TestModel model;
    Program program;
    VariationPatch patch{model, &program};
    SoundingVoiceVector vector{context, 0};
};

} // namespace

TEST_F(VoiceFixture, VariationAmountOfThePatch)
{
    VoiceVariationSettings* settings = patch.getVoiceVariationSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(patch.indexOfChild(settings), patch.getNumChildren() - 1) << "after the zones";
    EXPECT_FLOAT_EQ(vector.getLfoVariationAmount(), 0.1f) << "Master 100 % x LFO 10 %";
    set(settings->getMaster(), 200);
    set(settings->getLfo(), 50);
    // 200 % times 50 % gives 1.0, the full amount, so the expected increment below can use the
    // factor unscaled.
    EXPECT_FLOAT_EQ(vector.getLfoVariationAmount(), 1.0f);

    // The LFO's free increment follows the lane's frequency factor scaled by V.
    LFO lfo(nullptr, 1, true);
    LfoSubRateParams factors;
    lfo.initVoice(vector, 0, factors, 0);
    const float factor = factors.variationFactors[0][0];
    // With a factor of zero the next comparison would hold even if the variation were ignored.
    ASSERT_NE(factor, 0.0f);
    // The voice and lane are the same as in the initVoice() call above, so the helper draws the
    // same factor again.
    EXPECT_EQ(firstTickAdvance(lfo), static_cast<uint32_t>(LfoSubRateParams::freeIncrement(2000.0f, 1.0f, factor, 1)));
    set(settings->getMaster(), 0);
    EXPECT_EQ(firstTickAdvance(lfo), 5726623u) << "no variation";

    // A patch without the settings gives 0.
    Program other;
    ProgramPatchBase plain(model, &other);
    vector.setPatch(&plain);
    EXPECT_EQ(vector.getLfoVariationAmount(), 0.0f);
}

TEST_F(VoiceFixture, MacroBendsOnlyWhileTheLfoHasUsers)
{
    MacroParameterModulationSource& macro = program.getMacroModifiers().getMacro(ProgramMacroModifiers::PitchLfoFrequency);
    set(macro, 1000); // +100.0 %
    // The vector reads the macro's computed value, so the tests update it after each change of the
    // parameter.
    macro.updateValue(nullptr);
    EXPECT_FLOAT_EQ(vector.getPitchLfoFrequencyMacro(), 1.0f);

    // The macro already stands at +1 here. Variation is turned off next, so that the increments
    // depend on the macro alone.
    LFO lfo(nullptr, 1, true);
    set(lfo.getWaveform(), LfoSubRateParams::sawUp);
    set(patch.getVoiceVariationSettings()->getMaster(), 0);
    EXPECT_EQ(firstTickAdvance(lfo), 5726623u) << "no user: 2 Hz";
    // The user count is what lets the macro through: the macro and the LFO's settings stay the
    // same between the two checks, yet the rate goes from 2 Hz to 32 Hz.
    lfo.addUser();
    ASSERT_EQ(lfo.getUserCount(), 1);
    EXPECT_EQ(firstTickAdvance(lfo), static_cast<uint32_t>(LfoSubRateParams::freeIncrement(32000.0f, 0.0f, 0.0f, 1)))
        << "+1 bends to 32 Hz";

    set(macro, -1000);
    macro.updateValue(nullptr);
    EXPECT_FLOAT_EQ(vector.getPitchLfoFrequencyMacro(), -1.0f);
    // The frequency argument is in thousandths of a hertz, so 1.0 is the lower end of the range.
    EXPECT_EQ(firstTickAdvance(lfo), static_cast<uint32_t>(LfoSubRateParams::freeIncrement(1.0f, 0.0f, 0.0f, 1)))
        << "-1 bends to 0.001 Hz";

    // Synchronised to tempo the bend moves the note length: -1 gives "2x Breve".
    lfo.getMidiSync().getTempoSync().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    // Evaluates the bend on the LFO's stored note length without running a block. A full negative
    // bend ends at 24 from whichever length it starts.
    EXPECT_EQ(LfoSubRateParams::bentNoteLength(lfo.getMidiSync().getNoteLength().getStoredValue(), -1.0f), 24);

    // The macro is still at -1. Without a user it must have no effect, so the rate returns to 2
    // Hz.
    lfo.removeUser();
    lfo.getMidiSync().getTempoSync().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    EXPECT_EQ(firstTickAdvance(lfo), 5726623u);
}

TEST_F(VoiceFixture, SyncedNotesRestartOnlyWhereThePatchAllows)
{
    HoldingPatch holding(model);
    LFO lfo(nullptr, 1, true);
    set(*lfo.getSyncNotes(), 1);
    // Runs a lane for ten ticks, sends it both kinds of retrigger and returns the phase. A phase
    // of 57266230 means that neither call touched the lane, and 0 means that it was restarted.
    const auto runAndRetrigger = [&](ProgramPatchBase& owner) {
        vector.setPatch(&owner);
        LfoSubRateParams block;
        lfo.onTrigger(&vector, block, 0);
        for (int tick = 0; tick < 10; ++tick)
            lfo.processSubRateBlock(&vector, block, FourInts{-1, 0, 0, 0});
        lfo.retriggerVoice(vector, 0, block, false);
        // A new block has phase 0, so taking over its lane would also show up as a lost phase in
        // the result.
        LfoSubRateParams previous;
        lfo.retriggerVoiceFromPrevious(vector, 0, block, previous, 0, false);
        return block.phase[0];
    };
    EXPECT_EQ(runAndRetrigger(holding), 10u * 5726623u) << "the patch keeps the LFO running";
    EXPECT_EQ(runAndRetrigger(patch), 0u) << "restarted by the note-on";
    set(*lfo.getSyncNotes(), 0);
    // Sync Notes alone decides here: the same patch that kept the phase in the first check now
    // gets a restart.
    EXPECT_EQ(runAndRetrigger(holding), 0u) << "without Sync Notes the patch is not asked";
}

TEST(LfoVoiceClockTest, VoiceVectorsFollowTheClockOfTheirPerformanceSlot)
{
    // Declared first and so destroyed last, because the performance, the vector and the sound are
    // all built on it.
    EngineContext context;
    TestModel model;
    auto performance = std::make_unique<Performance>("Performance", context);
    ASSERT_EQ(performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect), 1);
    Track* track = performance->getTrackList().getSignal(0)->getTrack();
    ASSERT_NE(track, nullptr);

    Program program;
    VariationPatch patch(model, &program);
    SoundingVoiceVector vector(context, 0);
    // Without a patch the index falls back to 0. That is also a real slot, so the test uses slot 1
    // first to tell the two apart.
    EXPECT_EQ(vector.getTempoClockIndex(), 0) << "no patch";
    vector.setPatch(&patch);
    {
        // Links the program to the track, and through it to the performance. The vector finds its
        // clock along this chain: patch, program, sounding track, performance slot.
        TrackSound sound(context, program, track);
        program.activate(sound, false);
        performance->activateInSlot(1);
        EXPECT_EQ(vector.getTempoClockIndex(), 1);

        LFO lfo(nullptr, 1, true);
        LfoSubRateParams block;
        // The lane notes the clock index at its trigger, so the performance must already sit in
        // its slot by now.
        lfo.onTrigger(&vector, block, 0);
        EXPECT_EQ(block.clockIndex, 1) << "taken when the lane starts";

        // The performance leaves slot 1 before it enters slot 0. The vector itself is not touched,
        // so the new index shows that it is looked up on each call.
        performance->deactivateFromSlot();
        performance->activateInSlot(0);
        EXPECT_EQ(vector.getTempoClockIndex(), 0);
        performance->deactivateFromSlot();
        // The program must let go of the sound before the end of this scope destroys it.
        program.deactivate();
    }
    vector.setPatch(nullptr);
    EXPECT_EQ(vector.getTempoClockIndex(), 0);
}
