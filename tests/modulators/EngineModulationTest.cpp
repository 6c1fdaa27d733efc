// Modulation as the engine's own blocks carry it, with a performance selected
// through the sound-transition manager: a patch's delayed activation and its
// own modulators, program macros, a track's output, EQ and effect wet/dry,
// an aux track reaching its performance's sources (a modulator and a
// macro), and a patch whose fixed cost the budget refuses. Also a patch
// type's stored form of the settings its base keeps, "Output" among them.
#include "../support/ChangeWhileStepping.h"
#include "../support/EditThreadHold.h"
#include "../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "ModulatorTestSupport.h"
#include "Performance/Shared/AudioBusResources.h"
#include "SubRate/Mixer/MixerResources.h"
#include "TestProductBase.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "Engine/SystemPreferences.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Effects/InsertEffectGroup.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchWithModulators.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Tracks/AuxTrack.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "SubRate/Fx/EffectAlgorithmBase.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/EffectBase.h"
#include "SubRate/Fx/EffectBaseAudioRateParams.h"
#include "SubRate/Fx/EffectRackProcessing.h"
#include "SubRate/Fx/EffectSlotManager.h"
#include "SubRate/Fx/EffectSlotParams.h"
#include "SubRate/Mixer/MixerChannelAudioRateParams.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "TestPatch.pb.h"
#include "Thread/VoiceRandomSeed.h"
#include "Utility/PearsonHash.h"

#include <Poco/UUID.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace Calypter;
using namespace ModulatorTest;

namespace
{

// The fixture keeps this product ahead of its EngineContext. Only the registration hook does work;
// the other overrides are empty or return null, so the tests run without product settings.
class Product : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    /** The slotted model (SlotModel). */
    void registerEffectsAndVoiceModels(EffectAlgorithmManager& effects, VoiceModelManager& voiceModels) override;
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
};

/** A patch of the Off model with its own modulators, one phase LFO among
    them, and a selector that reads it (an unread modulator is not computed). */
class LfoPatch : public ProgramPatchWithModulators
{
public:
    explicit LfoPatch(Program& program)
        : ProgramPatchWithModulators(VoiceModelManager::getInstance()->getVoiceModel(0), &program),
          reader("Reader", this, -1)
    {
        // This class never deletes the slot; the pointer is kept so that tests can read the LFO.
        // The slot joins the modulator list before its type is set.
        lfo = new PhaseSlot();
        getModulatorList().appendChild(lfo);
        setType(*lfo, 1);
        appendChild(&reader);
        // The selector starts at -1 and is then pointed at the first modulator source, which is
        // the LFO slot because that is the first one appended. Without this step the LFO would not
        // be computed and its value would stand still.
        reader.setValue(ParameterValue(int32_t(firstModulatorSourceId)), ChangedInternallyDirect);
    }
    // The selector is a member held by value, so it must leave the child list here. Members are
    // destroyed after this body but before the base class, which would otherwise still list a
    // child that no longer exists.
    ~LfoPatch() override { removeChildren(indexOfChild(&reader), 1, false); }
    PhaseSlot* lfo = nullptr;
    ModulationSourceSelector reader;
};

/** Type 1: a phase modulator whose fixed cost no budget of 0 can pay. */
class CostlySlot : public DynamicCommonModulator
{
public:
    class Costly : public PhaseModulator
    {
    public:
        // A round figure that stands out in a sum: a patch with a cost of 200, the LFO and this
        // modulator must record 200 + LFO + 1000.
        int32_t getFixedCost() const override { return 1000; }
    };
    CostlySlot() : DynamicCommonModulator("1") {}
    ModulatorBase* createObjectForType(int type) override
    {
        // Only type 1 is replaced; every other type goes to the base class, so the slot otherwise
        // behaves as an ordinary one.
        return type == 1 ? new Costly() : DynamicCommonModulator::createObjectForType(type);
    }
};

/** A patch type with random pan that stores the base's settings as a ZarvTest::TestPatch. */
class StoredPatch : public ProgramPatchWithModulators
{
public:
    StoredPatch(VoiceModelBase& model, Program* program) : ProgramPatchWithModulators(model, program, 1, 1)
    {
        registerParameters();
        // The patch type itself makes the output its child. The round-trip test checks this
        // through the output's parent.
        appendChild(&getOutput());
    }
    bool isStorable() const override { return true; }
    bool writeToBuffer(std::string& bytes) const override
    {
        ZarvTest::TestPatch message;
        writeCommonToMessage(message);
        return message.SerializeToString(&bytes);
    }
    bool readFromBuffer(const std::string& bytes) override
    {
        ZarvTest::TestPatch message;
        // Bytes that do not parse are refused before any setting is touched, so the patch keeps
        // the values it had.
        if (!message.ParseFromString(bytes))
            return false;
        readCommonFromMessage(message);
        return true;
    }
};

// The model that leads from stored data back to a StoredPatch. It has to be in the process-wide
// manager when a program reads a stored patch, or the round-trip test could not get the same type
// back.
class StoredPatchModel : public ProgramVoiceModel
{
public:
    // Static, so that registered() can look the model up before any instance exists.
    static Poco::UUID typeUuid() { return Poco::UUID("6f1c2a40-0000-4000-8000-0000005707ed"); }
    StoredPatchModel() : ProgramVoiceModel(4712, typeUuid()) {}
    std::string getName() const override { return "Stored"; }
    ProgramPatchBase* createPatch(Program* program) override { return new StoredPatch(*this, program); }

    /** The process's model, added once. */
    static VoiceModelBase& registered()
    {
        VoiceModelManager& models = *VoiceModelManager::getInstance();
        // The lookup returns a reference even when nothing matches, so its result alone proves
        // nothing. Comparing the UUID of what came back tells a real match from a substitute and
        // keeps the model from being added twice.
        if (models.findVoiceModelByUuid(typeUuid()).getUuid() != typeUuid())
            models.addVoiceModel(std::make_unique<StoredPatchModel>());
        // Looked up again because ownership of the new model went to the manager; the caller gets
        // the manager's own instance.
        return models.findVoiceModelByUuid(typeUuid());
    }
};

/** Counts the block steps of its slot. */
struct CountingSlotProcessor : VoiceModelSlotProcessor
{
    // The counter is only referred to, not owned: it belongs to the SlotModel and must outlive
    // each processor built on it.
    explicit CountingSlotProcessor(std::atomic<int>& counter) : blocks(counter) {}
    void start(ProgramPatchBase&) override {}
    // All processors of a model add to the same counter, so with several bound patches it gives
    // the total over their slots. It is atomic, so it can be read on one thread while another
    // steps a block.
    void processBlock(ProgramPatchBase&, int32_t) override { blocks.fetch_add(1); }
    void finish(ProgramPatchBase&) override {}
    std::atomic<int>& blocks;
};

/** A model whose patches render through an engine patch slot; its slot
    record byte is 7. The test product registers it as the context is made,
    before the engine sizes the slots' buffers, which then hold its processor. */
class SlotModel : public ProgramVoiceModel
{
public:
    static Poco::UUID typeUuid() { return Poco::UUID("6f1c2a40-0000-4000-8000-00000051077e"); }
    SlotModel() : ProgramVoiceModel(4713, typeUuid()) {}
    std::string getName() const override { return "Slotted"; }
    bool usesPatchSlots() const override { return true; }
    uint8_t getSlotRecordByte() const override { return 7; }
    // The first size must cover the object that createSlotProcessor() builds in the buffer. A
    // processor class that grows is followed automatically through sizeof.
    StateSizes getStateSizes() const override { return StateSizes{sizeof(CountingSlotProcessor), 0, 0}; }
    VoiceModelSlotProcessor* createSlotProcessor(void* buffer, int32_t) override
    {
        // Placement new builds the processor inside the engine's buffer and allocates nothing, so
        // the result must not be freed with delete. A null buffer gives a null processor.
        return buffer != nullptr ? new (buffer) CountingSlotProcessor(blocks) : nullptr;
    }

    // Unlike StoredPatchModel::registered(), this adds nothing. If the model is missing, the
    // reference cast throws std::bad_cast, so a context whose product registers the model must
    // have been made first.
    static SlotModel& registered()
    {
        return dynamic_cast<SlotModel&>(VoiceModelManager::getInstance()->findVoiceModelByUuid(typeUuid()));
    }
    // Nothing here sets this back to zero, and the model can outlast one test. Tests therefore
    // read it first and compare against that value, as in before + 3.
    std::atomic<int> blocks{0};
};

void Product::registerEffectsAndVoiceModels(EffectAlgorithmManager&, VoiceModelManager& voiceModels)
{
    // Each fixture makes a new context in the same process, so this hook may run again when the
    // model is already there. The UUID comparison makes a repeated call do nothing.
    if (voiceModels.findVoiceModelByUuid(SlotModel::typeUuid()).getUuid() != SlotModel::typeUuid())
        voiceModels.addVoiceModel(std::make_unique<SlotModel>());
}

// Which slot such a patch gets is decided by the model handed in: with SlotModel it holds an
// engine patch slot while active, and getSlotIndex() is negative when it holds none.
class SlottedPatch : public ProgramPatchWithModulators
{
public:
    SlottedPatch(VoiceModelBase& model, Program* program) : ProgramPatchWithModulators(model, program, 1, 1)
    {
        registerParameters();
    }
};

/** An effect whose block takes its gains from "Wet/Dry" (linear law). */
class WetDryEffect : public EffectBase
{
public:
    // The Wet/Dry flag gives the effect the parameter that the aux track test modulates and that
    // computeAudioRateParams() turns into gains.
    explicit WetDryEffect(const EffectSlotConfiguration& configuration)
        : EffectBase(configuration, 0, 50, enableFlag | wetDryFlag)
    {
    }
    void computeAudioRateParams(EffectBaseAudioRateParams& params) override { computeUnipolarWetDryGains(params); }
};

class WetDryAlgorithm : public EffectAlgorithmBase
{
public:
    WetDryAlgorithm() : EffectAlgorithmBase(Poco::UUID("6f1c2a40-0000-4000-8000-0000000e7d77")) {}
    const char* getName() const override { return "Wet Dry"; }
    EffectBase* createEffect(const EffectSlotConfiguration& configuration, DynamicInsertEffect*) const override
    {
        return new WetDryEffect(configuration);
    }
};

/** The wet/dry type's position in the process-wide list, registered when missing. */
int32_t wetDryType()
{
    EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    // A throwaway instance, made only to learn the type's UUID for the lookup.
    const WetDryAlgorithm probe;
    // As with the voice models, a reference comes back even without a match, so the UUIDs are
    // compared before the index is trusted.
    const EffectAlgorithmBase& found = manager.findAlgorithm(probe.getTypeUuid());
    if (found.getTypeUuid() == probe.getTypeUuid())
        return found.getIndex();
    manager.registerAlgorithm(std::make_unique<WetDryAlgorithm>(), false);
    // A newly registered algorithm is taken to stand last: with 12 algorithms after the
    // registration, its index is 11.
    return manager.getNumAlgorithms() - 1;
}

void setDirect(ServerObject& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

/** Adds a modulation of parameter from source at the intensity's maximum. */
Modulation& modulate(ServerObject& parameter, int32_t source)
{
    // The child is added at the end (position -1), so the count before the addition is its index
    // afterwards. A parameter with no modulation yet has 0 children, and the new one is
    // getChild(0).
    const int index = parameter.getNumChildren();
    EXPECT_EQ(1, parameter.createChildren(-1, 1, Object::ChangedInternallyDirect));
    auto& modulation = dynamic_cast<Modulation&>(*parameter.getChild(index));
    setDirect(modulation.getSourceSelector(), source);
    // The full intensity makes the source's movement as large as it can be, so the tests can tell
    // a changed value from a resting one.
    modulation.getIntensityParameter().setValue(modulation.getIntensityParameter().getMaxValue(),
                                                Object::ChangedInternallyDirect);
    return modulation;
}

/** A performance with one track, played through the sound-transition
    manager on a stepped offline driver. */
class EngineModulationTest : public ::testing::Test
{
protected:
    // EXPECT is used because googletest's fatal assertions return from the function, which a
    // constructor does not permit. The single track made here is the one that slot() returns.
    EngineModulationTest()
    {
        performance = std::make_unique<Performance>("Pool Object", context);
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    }
    ~EngineModulationTest() override
    {
        // The order matters. The driver goes first so that no block runs during the rest; then the
        // manager lets its performances go, the performance leaves its slot, and only then is it
        // destroyed under the write lock. The lock ends with this body, before the context is
        // destroyed as a member. If play() was never called the driver is null, and resetting it
        // does nothing.
        driver.reset();
        context.get<EngineResources>().qftManager->releaseAll();
        performance->deactivateFromSlot();
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    // Inside the fixture this name hides the setType() of ModulatorTest, which is why tests that
    // set a modulator's type write ModulatorTest::setType() in full.
    void setType(TrackType type) { setDirect(slot().getTypeParameter(), static_cast<int32_t>(type)); }
    // The track must already be an instrument track: the reference cast throws std::bad_cast
    // otherwise. Tests therefore call setType(TrackTypeInstrument) before they use program().
    Program& program() { return *dynamic_cast<InstrumentTrack&>(*slot().getTrack()).getProgram(); }
    // Needs setType(TrackTypeAux) first, for the same reason as program().
    AuxTrack& aux() { return dynamic_cast<AuxTrack&>(*slot().getTrack()); }

    /** Selects the performance and runs blocks until track (the first when none) sounds. */
    void play(DynamicTrack* track = nullptr)
    {
        DynamicTrack& played = track != nullptr ? *track : slot();
        // Adding the track and marking the performance as loaded come before the request, so the
        // manager is asked for a performance that is ready. Costs, budgets and modulations that a
        // test wants in force from the start must be set before play().
        performance->addTrack(played);
        performance->setLoadState(PoolObject::Loaded);
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.requestPerformance(performance.get());
        // Called by hand, so the request is handled here and the test does not depend on when a
        // timer fires.
        qft.timerCallback();
        driver = std::make_unique<OfflineAudioDriver>(context);
        // A failed ASSERT leaves play() only, not the test that called it; the test body goes on
        // after the recorded failure.
        ASSERT_TRUE(driver->start());
        // The engine's edit thread finishes the track's activation between blocks.
        ASSERT_TRUE(runUntil([&] { return played.getTrack()->isTrackActive(); }));
    }
    /** The first voice of the engine's pool that patch plays, or null. */
    Voice* voiceOf(const ProgramPatchBase& patch)
    {
        LinkedList<Voice>& active = context.get<EngineResources>().voicePool->getVoices(VoicePool::Active);
        // A voice that belongs to the patch but has not reached the sounding state is passed over.
        // A caller that waits with runUntil() thus gets a voice whose start has been carried out,
        // with its random values ready to read.
        for (Voice* voice = active.head(); voice != nullptr; voice = active.next(*voice))
            if (voice->getPatch() == &patch && voice->getState() >= Voice::stateSounding)
                return voice;
        return nullptr;
    }
    /** Makes a change on another thread while blocks run, for a change that waits for a block. */
    void whilePlaying(const std::function<void()>& change)
    {
        TestSupport::changeWhileStepping([&] { driver->runBlocks(1); }, change);
    }
    /** Runs blocks until done answers true, at most 5000. */
    bool runUntil(const std::function<bool()>& done)
    {
        // The condition is tested before each block, so one that already holds costs no block.
        // After the 5000th block it is tested once more, so a change made by that last block still
        // counts.
        for (int i = 0; i < 5000; ++i)
        {
            if (done())
                return true;
            driver->runBlocks(1);
        }
        return done();
    }
    void send(uint8_t status, uint8_t data1, uint8_t data2)
    {
        // The status bytes used in these tests (0x90 note on, 0x80 note off, 0xB0 controller) have
        // a low nibble of 0, which is the first MIDI channel.
        const uint8_t bytes[3] = {status, data1, data2};
        performance->receiveMidiMessage(MidiMessageContext(), MidiMessage(bytes, 3), false);
    }
    MixerChannelAudioRateParams& recordOf(const SoundingTrackData& data)
    {
        // Looked up anew at each call through the track's mixer channel. To compare over time,
        // tests copy single values out before they run more blocks, since the record itself
        // changes.
        return *context.get<AudioBusResources>().audioBusRegistry->getChannelRecord(data.getMixerChannel());
    }

    // The declaration order of these members is also their construction order. The product must
    // exist before the context, and the context must have registered SlotModel before the
    // reference to it is bound. Destruction runs the other way, so the context outlives the
    // performance and the driver.
    Product product;
    EngineContext context{TestSupport::clockedOptions(2)};
    SlotModel& slotModel = SlotModel::registered();
    std::unique_ptr<Performance> performance;
    std::unique_ptr<OfflineAudioDriver> driver;
};

} // namespace

TEST_F(EngineModulationTest, APatchRequestedWithDelayActivatesInTheNextBlocksAndItsLfoMoves)
{
    setType(TrackTypeInstrument);
    // The cast relies on addPatch() returning the very patch that was handed in. The track has to
    // be an instrument track by then, or program() would throw.
    auto& patch = static_cast<LfoPatch&>(program().addPatch(std::make_unique<LfoPatch>(program())));
    // Set before play(), so the value is in place when the patch activates. The expected hash
    // below takes 0x5A as its first byte and 0, the index of the first track, as its second.
    setDirect(context.get<EngineResources>().engine->getSystemPreferences()->getCmtId(), 0x5A);
    play();
    ASSERT_TRUE(runUntil([&] { return patch.isActivated(); })) << "the pending patch activates";
    ASSERT_EQ(DelayedActivationBase::Active, patch.lfo->getActivationState());
    EXPECT_EQ(PearsonHash::hash(0x5A, 0, static_cast<uint8_t>(patch.getTimbreIndex())), patch.getVoiceHashSeed())
        << "the voices' hash seed takes the CMT ID";

    const ModulationSourceData* data = program().getChannelValues();
    // Copied as a float, because the comparison after three more blocks needs the old value and
    // not a view of the current one.
    const float before = patch.lfo->getValueAndDelta(data, 0).value[0];
    driver->runBlocks(3);
    EXPECT_NE(before, patch.lfo->getValueAndDelta(data, 0).value[0]) << "the patch's LFO steps every block";
}

TEST_F(EngineModulationTest, ANoteOnTheSecondTrackHashesTrackByte1AndFollowsTheGlobalRandomSeed)
{
    ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    DynamicTrack& second = *performance->getTrackList().getSignal(1);
    setDirect(second.getTypeParameter(), TrackTypeInstrument);
    Program& played = *dynamic_cast<InstrumentTrack&>(*second.getTrack()).getProgram();
    ProgramPatchBase& patch = played.addPatch(std::make_unique<ProgramPatchBase>());
    patch.getNoteVoices().voices = 1;
    patch.getNoteVoices().cost = 10;
    EXPECT_EQ(1, played.getTrackIndex());
    // Only the second track is added and waited for. Waiting for the default track would not show
    // that the program on track index 1 is ready.
    play(&second);
    ASSERT_TRUE(runUntil([&] { return patch.isActivated(); }));
    // Checked before and after play(), so the index is known to survive the selection and
    // activation.
    EXPECT_EQ(1, played.getTrackIndex());
    EXPECT_EQ(&played, patch.getProgram());

    // Set right before the note, because the check further down allows for exactly one advance.
    // Any other draw from the global seed in between would make the expected numbers wrong.
    VoiceRandomSeed::set(12345);
    send(0x90, 60, 100);
    Voice* voice = nullptr;
    // The condition also stores the voice through the captured reference, so the pointer is set
    // for the checks that follow.
    ASSERT_TRUE(runUntil([&] { return (voice = voiceOf(patch)) != nullptr; })) << "the note sounds on track 2";
    // "CMT ID" byte, track byte, timbre index.
    const uint8_t seed = PearsonHash::hash(0, 1, static_cast<uint8_t>(patch.getTimbreIndex()));
    EXPECT_EQ(seed, patch.getVoiceHashSeed());
    // The two hashes are chained: the patch's seed is combined with the voice's index within the
    // patch, so voices of one patch differ while all depend on the same three bytes.
    EXPECT_EQ(PearsonHash::hash(seed, static_cast<uint8_t>(voice->getPatchVoiceIndex())), voice->getIdentityKey());
    // The start advanced the allocator's global seed once; the voice's random
    // sources continue from it.
    const uint32_t advanced = 12345u * 196314165u + 907633515u;
    // The unsigned arithmetic wraps at 2^32: 12345 * 196314165 + 907633515 leaves 2044445496.
    EXPECT_EQ(advanced, VoiceRandomSeed::get());
    const auto lane = static_cast<size_t>(voice->getLane());
    // The voice's first random value is one further step of the same formula. The factor is 2^-32,
    // which scales a 32-bit number to the range 0 to 1. The value sits in the lane that this voice
    // occupies in its vector.
    EXPECT_FLOAT_EQ(static_cast<float>(advanced * 196314165u + 907633515u) * 2.3283064365386963e-10f,
                    voice->getVector().getLaneValues().unipolarRandom[0][lane]);
    send(0x80, 60, 0);
}

TEST_F(EngineModulationTest, ASlotBoundPatchRecordsItsSlotAndStepsWhileItsPerformanceSlotSounds)
{
    setType(TrackTypeInstrument);
    ProgramPatchBase& patch = program().addPatch(std::make_unique<SlottedPatch>(slotModel, &program()));
    play();
    ASSERT_TRUE(runUntil([&] { return patch.isActivated(); }));
    // An ASSERT, because a negative index means that no slot is held and the record lookup below
    // needs a real one.
    ASSERT_GE(patch.getSlotIndex(), 0);
    const PatchSlotManager::SlotRecord& record =
        *context.get<EngineResources>().patchSlotManager->getSlotRecord(patch.getSlotIndex());
    EXPECT_EQ(record.typeBytes[0], static_cast<uint8_t>(slotModel.getType() & 0xFF));
    EXPECT_EQ(record.typeBytes[1], 7) << "the model's own byte";
    EXPECT_EQ(record.performanceSlot.load(), performance->getSlotIndex());
    // With the line above, this ties the patch's slot to the performance slot it plays in and to
    // the mixer channel that its track sounds on.
    EXPECT_EQ(record.outputTarget.load(), slot().getCurrentSoundingData()->getMixerChannel());
    const int before = slotModel.blocks.load();
    ASSERT_TRUE(runUntil([&] { return slotModel.blocks.load() >= before + 3; })) << "a block step per block";
}

TEST_F(EngineModulationTest, ASlotBoundPatchStepsOnlyWhileItsPerformanceSlotIsLive)
{
    setType(TrackTypeInstrument);
    ProgramPatchBase& patch = program().addPatch(std::make_unique<SlottedPatch>(slotModel, &program()));
    play();
    ASSERT_TRUE(runUntil([&] { return patch.isActivated(); }));
    const int slotIndex = performance->getSlotIndex();
    PerformanceSlotAudioState& stage = *context.getPerformanceSlotAudioState(slotIndex);
    ASSERT_TRUE(stage.isSounding());

    // The performance and its patch go on being processed; only the slot's stage stops.
    stage.stop();
    // Read after the stop and with no block in between, so even one step during the next four
    // blocks would show.
    int before = slotModel.blocks.load();
    driver->runBlocks(4);
    // Shows that the performance itself is still active, so the missing steps can only be put down
    // to the stopped stage.
    EXPECT_EQ(QftStateMachine::Active, performance->getState());
    EXPECT_EQ(before, slotModel.blocks.load()) << "no block step while the performance slot is not live";

    stage.start(*context.getPerformanceAudioRateParams(slotIndex));
    before = slotModel.blocks.load();
    EXPECT_TRUE(runUntil([&] { return slotModel.blocks.load() >= before + 3; })) << "live again: it steps again";
}

TEST_F(EngineModulationTest, AnEndedPerformanceGivesBackTheSlotsOfItsTracksAndOutputRacks)
{
    setType(TrackTypeInstrument);
    ProgramPatchBase& patch = program().addPatch(std::make_unique<SlottedPatch>(slotModel, &program()));
    AudioOutputChannel& output = *performance->getAudioOutputChannels().getChannel(0);
    // One effect in each of these three racks gives the expected three effect slots; the single
    // slot-bound patch gives the one patch slot.
    std::vector<InsertEffectGroup*> racks = {&program().getEffectRack().getInsertEffects(),
                                             &output.getPreFaderRack().getInsertEffects(),
                                             &output.getPostFaderRack().getInsertEffects()};
    for (InsertEffectGroup* rack : racks)
        ASSERT_EQ(1, rack->createChildren(0, 1, Object::ChangedInternallyDirect));
    play();
    ASSERT_TRUE(runUntil(
        [&]
        {
            return patch.isActivated()
                   && std::all_of(racks.begin(), racks.end(),
                                  [](InsertEffectGroup* rack) { return rack->getEffect(0)->isActivated(); });
        }));
    EXPECT_EQ(3, performance->getNumEffectSlots()) << "the track's rack and both racks of the output channel";
    EXPECT_EQ(1, performance->getNumPatchSlots());

    // Switched away and ended for one effect slot: what it held is credited as coming back.
    EffectSlotManager& effects = *context.get<MixerResources>().effectSlotManager;
    PatchSlotManager& patches = *context.get<EngineResources>().patchSlotManager;
    // Both counts are taken before the release, because the checks at the end look at the
    // differences: 3 for the effects and 1 for the patches.
    const int32_t effectsBefore = effects.getReserved();
    const int32_t patchesBefore = patches.getReserved();
    static_cast<QftStateMachine&>(*performance).release();
    {
        // The sound-transition lock is held while the manager frees resources, and the inner scope
        // lets it go before the counts are read.
        std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
        context.get<EngineResources>().qftManager->freeResources(0, 1, 0);
    }
    // One effect slot was asked for and three are credited, together with the patch slot: the
    // performance is ended as a whole, not rack by rack.
    EXPECT_EQ(effectsBefore + 3, effects.getReserved());
    EXPECT_EQ(patchesBefore + 1, patches.getReserved());
}

TEST_F(EngineModulationTest, ASlotBoundPatchWaitsWhileAFadingSoundHoldsEverySlotThenActivates)
{
    // Four tracks of two slot-bound patches each hold all eight slots.
    ASSERT_EQ(3, performance->getTrackList().createChildren(-1, 3, Object::ChangedInternallyDirect));
    std::vector<ProgramPatchBase*> held;
    for (int track = 0; track < 4; ++track)
    {
        DynamicTrack& signal = *performance->getTrackList().getSignal(track);
        setDirect(signal.getTypeParameter(), TrackTypeInstrument);
        Program& owner = *dynamic_cast<InstrumentTrack&>(*signal.getTrack()).getProgram();
        for (int i = 0; i < 2; ++i)
            held.push_back(&owner.addPatch(std::make_unique<SlottedPatch>(slotModel, &owner)));
    }
    // Starts at 1 because play() adds the first track itself.
    for (int track = 1; track < 4; ++track)
        performance->addTrack(*performance->getTrackList().getSignal(track));
    // The next performance, one slot-bound patch, built before the blocks run
    // (a track's type change waits for a block).
    auto next = std::make_unique<Performance>("Pool Object", context);
    ASSERT_EQ(1, next->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    DynamicTrack& signal = *next->getTrackList().getSignal(0);
    setDirect(signal.getTypeParameter(), TrackTypeInstrument);
    Program& owner = *dynamic_cast<InstrumentTrack&>(*signal.getTrack()).getProgram();
    ProgramPatchBase& waiting = owner.addPatch(std::make_unique<SlottedPatch>(slotModel, &owner));
    next->addTrack(signal);
    next->setLoadState(PoolObject::Loaded);
    play();
    PatchSlotManager& slots = *context.get<EngineResources>().patchSlotManager;
    ASSERT_TRUE(runUntil(
        [&] {
            return std::all_of(held.begin(), held.end(), [](ProgramPatchBase* patch) { return patch->isActivated(); });
        }));
    // A precondition for the rest: with a slot still free, the next patch could activate at once
    // and the wait would not be tested.
    ASSERT_EQ(slots.getNumUsed(), slots.getSlotCount());

    QftManager& qft = *context.get<EngineResources>().qftManager;
    // Switching rebuilds the mixer order, which waits for a block: the blocks run meanwhile.
    whilePlaying(
        [&]
        {
            qft.requestPerformance(next.get());
            qft.timerCallback();
        });
    ASSERT_GE(next->getSlotIndex(), 0);
    EXPECT_TRUE(runUntil([&] { return waiting.isActivated(); })) << "activates once a slot is free";
    EXPECT_GE(waiting.getSlotIndex(), 0);
    EXPECT_TRUE(
        std::any_of(held.begin(), held.end(), [](ProgramPatchBase* patch) { return patch->getSlotIndex() < 0; }))
        << "the slot came from the fading sound";
    EXPECT_LE(slots.getNumUsed(), slots.getSlotCount());

    // The fixture's destructor knows only its own performance, so this one is taken down by hand
    // in the same order. The driver is reset first, and the write lock ends with the test body,
    // before the destructor takes its own.
    driver.reset();
    qft.releaseAll();
    next->deactivateFromSlot();
    Context::WriteLock exclusive(context);
    next.reset();
}

TEST_F(EngineModulationTest, APatchsCostRecordCountsItsModulators)
{
    setType(TrackTypeInstrument);
    auto& patch = static_cast<LfoPatch&>(program().addPatch(std::make_unique<LfoPatch>(program())));
    patch.setFixedSynthesisCost(200);
    // No selector reads this second modulator, yet its cost must be in the record: the patch pays
    // for the modulators it has, not just for those being computed.
    auto* costly = new CostlySlot();
    patch.getModulatorList().appendChild(costly);
    ModulatorTest::setType(*costly, 1);
    play();
    ASSERT_TRUE(runUntil([&] { return patch.isActivated(); }));
    // Asked from the modulator instead of written as a number, so the test holds if the LFO's cost
    // changes.
    const int32_t lfoCost = patch.lfo->getModulator()->getFixedCost();
    EXPECT_EQ(200 + lfoCost + 1000, patch.getCostRecord().fixedSynthesis);
    // The list has a single patch, so its total must equal the patch's own.
    EXPECT_EQ(200 + lfoCost + 1000, program().getPatchList().getCostRecord().fixedSynthesis);
}

TEST(TrackIndexOfAProgram, FollowsItsTrackThroughInsertionsDeletionsAndMoves)
{
    // No driver is started here, so the index has to follow from the edits alone, without any
    // block being run.
    EngineContext context{TestSupport::clockedOptions(2)};
    auto performance = std::make_unique<Performance>("Performance", context);
    TrackList& tracks = performance->getTrackList();
    ASSERT_EQ(3, tracks.createChildren(-1, 3, Object::ChangedInternallyDirect));
    setDirect(tracks.getSignal(2)->getTypeParameter(), TrackTypeInstrument);
    Program* program = dynamic_cast<InstrumentTrack&>(*tracks.getSignal(2)->getTrack()).getProgram();
    EXPECT_EQ(2, program->getTrackIndex()) << "made an instrument track in place";
    ASSERT_TRUE(tracks.deleteChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(1, program->getTrackIndex()) << "a track before it deleted";
    ASSERT_EQ(1, tracks.createChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(2, program->getTrackIndex()) << "a track inserted before it";
    DynamicTrack* instrument = tracks.getSignal(2);
    tracks.rearrangeChildren({2, 0, 1}, Object::ChangedInternallyDirect);
    // The new position is asked for, not assumed, so the test does not depend on how the order {2,
    // 0, 1} is read. The check against 2 makes sure that the track really moved.
    const int moved = tracks.indexOfChild(instrument);
    EXPECT_NE(2, moved);
    EXPECT_EQ(moved, program->getTrackIndex()) << "moved";
    Context::WriteLock exclusive(context);
    // The performance is destroyed while the write lock is held and before the context it was made
    // with, as in the fixture.
    performance.reset();
}

TEST_F(EngineModulationTest, AControllerModulatingAProgramMacroMovesTheMacro)
{
    setType(TrackTypeInstrument);
    auto& macros = program().getMacroModifiers().getAssignable();
    ASSERT_EQ(32, macros.createChildren(0, 32, Object::ChangedInternallyDirect));
    // With 32 entries, index 31 is the last one, so the test covers the far end of the list.
    auto* macro = macros.getEntry(31);
    modulate(macro->getValueParameter(), 6); // CC 1
    play();

    driver->runBlocks(2);
    EXPECT_FLOAT_EQ(0.0f, macro->getCurrentValue());
    send(0xB0, 1, 127);
    // The macro is compared with a limit near its top and awaited over blocks, since the
    // controller need not arrive in one step. This has to succeed first, or the later return
    // towards 0 would prove nothing.
    ASSERT_TRUE(runUntil([&] { return macro->getCurrentValue() > 0.99f; })) << macro->getCurrentValue();
    send(0xB0, 1, 0);
    ASSERT_TRUE(runUntil([&] { return macro->getCurrentValue() < 0.01f; })) << macro->getCurrentValue();
}

TEST_F(EngineModulationTest, AnAuxTracksVolumeEqAndWetDryFollowAPerformanceModulator)
{
    setType(TrackTypeAux);
    // The performance's first modulator (source 318) is a phase LFO.
    auto* lfo = new PhaseSlot();
    performance->getModulatorList().appendChild(lfo);
    ModulatorTest::setType(*lfo, 1);

    // A level below the top leaves the modulation room to raise it. At the upper limit a positive
    // modulation could not be seen in the gain.
    setDirect(aux().getOutput().getVolume(), -300);
    modulate(aux().getOutput().getVolume(), 318);
    ThreeBandEQ& eq = aux().getEffectRack().getEQ();
    setDirect(eq.getEnable(), 1);
    modulate(eq.getLowGain(), 318);
    InsertEffectGroup& effects = aux().getEffectRack().getInsertEffects();
    ASSERT_EQ(1, effects.createChildren(0, 1, Object::ChangedInternallyDirect));
    DynamicInsertEffect& effect = *effects.getEffect(0);
    // The type comes first: getEffect() must give the wet/dry effect before its parameter can be
    // set and modulated.
    setDirect(effect.getTypeParameter(), wetDryType());
    setDirect(effect.getEffect()->getWetDry(), 0);
    modulate(effect.getEffect()->getWetDry(), 318);
    play();

    SoundingTrackData& data = *slot().getCurrentSoundingData();
    EffectSlotManager& slots = *context.get<MixerResources>().effectSlotManager;
    // The effect and the EQ activate on their own, later than the track, so their values are not
    // compared until both are running.
    ASSERT_TRUE(runUntil([&] { return effect.isActivated() && eq.getActivation().isActivated(); }));
    driver->runBlocks(2);
    const auto wetGain = [&]
    {
        // Fetched at each call, so no pointer is kept across blocks. A missing record gives -1,
        // which the final check for a gain above 0 would catch.
        const EffectSlotParams* params = slots.getParams(effect.getProcessorSlot());
        return params != nullptr && params->audioRateParams != nullptr ? params->audioRateParams->wetGain : -1.0f;
    };
    // Three copies from the same block, compared with the values four blocks later. One LFO drives
    // all three targets, so each must have moved.
    const float gain = recordOf(data).outputGains[0];
    const float low = recordOf(data).rack.eqParams.lowGain;
    const float wet = wetGain();
    driver->runBlocks(4);
    EXPECT_NE(gain, recordOf(data).outputGains[0]) << "the output's modulated Volume";
    EXPECT_NE(low, recordOf(data).rack.eqParams.lowGain) << "the EQ's modulated Low Gain";
    EXPECT_NE(wet, wetGain()) << "the effect's modulated Wet/Dry";
    EXPECT_GT(wetGain(), 0.0f);
}

TEST_F(EngineModulationTest, AnAuxTracksVolumeFollowsThePerformancesFirstMacro)
{
    setType(TrackTypeAux);
    // Macro 259 turned by CC 1; the aux track's "Volume" follows the macro.
    auto& macros = performance->getMacroModifiers();
    ASSERT_EQ(1, macros.createChildren(0, 1, Object::ChangedInternallyDirect));
    modulate(macros.getEntry(0)->getValueParameter(), 6);
    setDirect(aux().getOutput().getVolume(), -300);
    modulate(aux().getOutput().getVolume(), 259);
    play();

    SoundingTrackData& data = *slot().getCurrentSoundingData();
    driver->runBlocks(2);
    // The gain with the macro at rest. It is the reference for the rise here and for the exact
    // return at the end.
    const float resting = recordOf(data).outputGains[0];
    // The macro takes the controller at the end of the block (the
    // performance's step follows the tracks'), and the track's output reads
    // the macro's previous value: the gain moves in the third block.
    send(0xB0, 1, 127);
    driver->runBlocks(3);
    EXPECT_GT(recordOf(data).outputGains[0], resting) << "the macro at its maximum raises the Volume";
    // The controller's fall is smoothed; the gain comes back with the macro.
    send(0xB0, 1, 0);
    // An exact float comparison on purpose: once the macro is back at rest, its modulation must
    // add nothing at all to the Volume.
    EXPECT_TRUE(runUntil([&] { return recordOf(data).outputGains[0] == resting; })) << recordOf(data).outputGains[0];
}

TEST_F(EngineModulationTest, APatchTheSynthesisBudgetCannotPaySwitchesItsTrackOff)
{
    setType(TrackTypeInstrument);
    ProgramPatchBase& patch = program().addPatch(std::make_unique<LfoPatch>(program()));
    patch.setFixedSynthesisCost(1000);
    // Set before play(), because the cost is claimed during activation. With a budget of 0, the
    // patch's cost of 1000 cannot be granted.
    context.get<EngineResources>().engine->getSystemCost()->setFixedSynthesisBudgetPercent(0.0f);
    play();

    ASSERT_TRUE(runUntil([&] { return slot().getTrack()->getEnable().getStoredValue() == 0; }))
        << "the refused cost switches the track off";
    EXPECT_FALSE(patch.isActivated());
    // A refused patch must hold no reservation, or its cost would go on counting against the
    // budget.
    EXPECT_EQ(FixedCostAllocationTrackerBase::None, patch.getCostTracker().getState());
}

TEST_F(EngineModulationTest, ATrackSwitchOffTheFullEditQueueRefusesIsPostedAgainInALaterBlock)
{
    setType(TrackTypeInstrument);
    play();
    auto& enable = slot().getTrack()->getEnable();
    ASSERT_EQ(1, enable.getStoredValue());
    {
        // A refused cost found off the edit thread while it is held and the
        // finder's FIFO is full: the switch-off cannot be queued. Blocks run
        // until the hold begins: a job of the edit thread may wait for one.
        std::optional<TestSupport::EditThreadHold> hold;
        // The hold is built on the other thread while this one steps blocks. Being optional, it
        // can be declared here, filled there and still end with the inner scope.
        TestSupport::changeWhileStepping([&] { driver->runBlocks(1); }, [&] { hold.emplace(context); });
        ASSERT_TRUE(hold->isHolding());
        // Fills the queue of the thread that calls it, so the switch-off has to be requested from
        // this same thread to find it full.
        hold->fillCallingThreadsFifo();
        slot().getTrack()->switchOffForInsufficientCost();
        // Still 1, which proves that the request did not get through and that the later change
        // comes from a new attempt.
        EXPECT_EQ(1, enable.getStoredValue());
        // One block runs while the hold lasts, so the engine meets the pending switch-off before
        // the edit thread is free again.
        driver->runBlocks(1);
    }
    EXPECT_TRUE(runUntil([&] { return enable.getStoredValue() == 0; })) << "posted again by a later block";
    EXPECT_TRUE(runUntil([&] { return !slot().getTrack()->isTrackActive(); }));
}

TEST_F(EngineModulationTest, APatchModulatorTheBudgetRefusesEndsTheActivationAndGivesTheCostBack)
{
    setType(TrackTypeInstrument);
    auto& patch = static_cast<LfoPatch&>(program().addPatch(std::make_unique<LfoPatch>(program())));
    auto* costly = new CostlySlot();
    patch.getModulatorList().appendChild(costly);
    ModulatorTest::setType(*costly, 1);
    context.get<EngineResources>().engine->getSystemCost()->setFixedSynthesisBudgetPercent(0.0f);
    play();

    ASSERT_TRUE(runUntil([&] { return slot().getTrack()->getEnable().getStoredValue() == 0; }))
        << "the refused modulator switches the track off";
    EXPECT_FALSE(patch.isActivated());
    EXPECT_EQ(FixedCostAllocationTrackerBase::None, patch.getCostTracker().getState()) << "the patch's reservation";
    // The LFO slot stands before the costly one in the list. Its activation must be undone when
    // the later modulator is refused, so that nothing of the patch stays half active.
    EXPECT_EQ(DelayedActivationBase::Inactive, patch.lfo->getActivationState()) << "the modulator that was granted";
}

TEST(StoredPatch, ARoundTripKeepsTheOutputAndTheBaseSettings)
{
    EngineContext context{TestSupport::clockedOptions(2)};
    VoiceModelBase& model = StoredPatchModel::registered();
    Program program("Program", &context);
    // Made through the model, so the patch is tied to the registered type that the second program
    // needs to recreate it.
    auto& patch = static_cast<StoredPatch&>(
        program.addPatch(std::unique_ptr<ProgramPatchBase>(ProgramVoiceModel::createPatchOf(model, &program))));
    ASSERT_TRUE(patch.getOutput().hasRandomPan());
    EXPECT_EQ(&patch, patch.getOutput().getParent()) << "the patch type adds its output";
    setDirect(patch.getOutput().getLevel(), -60);
    setDirect(patch.getOutput().getPan(), 30);
    setDirect(patch.getOutput().getRandomPan(), 1);
    setDirect(patch.getTransposeParameter(), 5);
    setDirect(patch.getDamperControlParameter(), 1);
    auto* bottomKey = dynamic_cast<ServerObject*>(patch.getKeyZone().getChild(0));
    // The cast gives null if the key zone's first child is of another kind, so this stops the test
    // before the pointer is used.
    ASSERT_NE(nullptr, bottomKey);
    setDirect(*bottomKey, 24);

    Program::Message stored;
    program.writeToMessage(stored);
    ASSERT_EQ(1, stored.patch_size());
    Program copy("Copy", &context);
    copy.readFromMessage(stored);
    ASSERT_EQ(1, copy.getNumPatches());
    // The cast checks that the copy holds the same patch type, found again through the registered
    // model, and not merely some patch with a similar look.
    auto* read = dynamic_cast<StoredPatch*>(&copy.getPatch(0));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(-60, read->getOutput().getLevel().getStoredValue());
    EXPECT_EQ(30, read->getOutput().getPan().getStoredValue());
    EXPECT_EQ(1, read->getOutput().getRandomPan().getStoredValue());
    EXPECT_EQ(5, read->getTransposeParameter().getStoredValue());
    EXPECT_EQ(1, read->getDamperControlParameter().getStoredValue());
    EXPECT_EQ(24, read->getKeyZone().getChild(0)->getValue().toInt()) << "the key zone";
}
