// Sounding voice vectors: their voices, lanes, pressures and value sets,
// their voice-model blocks and processor, and the smoothing of four values.
#include "../../audio/AudioTestSupport.h"
#include "../../support/AllocationCounter.h"
#include "../../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "SubRate/Mixer/MixerResources.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/EngineContext.h"
#include "Engine/MixerThread.h"
#include "Engine/SynthesisThread.h"
#include "Parameter/Modulation/SmoothedQuad.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Engine/VoicePool.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModelVectorProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>

using namespace Calypter;

namespace
{

bool isCacheLineAligned(const void* address)
{
    // 64 bytes is the cache line size assumed here.
    return reinterpret_cast<uintptr_t>(address) % 64 == 0;
}

} // namespace

TEST(SoundingVoiceVector, HoldsFourVoicesNumberedFromItsIndex)
{
    EngineContext context;
    // Built on the heap, so the check below covers the alignment that allocation gives, not that
    // of a local variable.
    auto vector = std::make_unique<SoundingVoiceVector>(context, 5);
    EXPECT_TRUE(isCacheLineAligned(vector.get()));
    for (int lane = 0; lane < 4; ++lane)
    {
        Voice& voice = vector->getVoice(lane);
        // Voice numbers run on across vectors, four to each: index 5 starts at 5 * 4 = 20 and ends
        // at 23.
        EXPECT_EQ(voice.getVoiceIndex(), 20 + lane);
        EXPECT_EQ(voice.getLane(), lane);
        EXPECT_EQ(&voice.getVector(), vector.get());
        EXPECT_EQ(voice.getState(), Voice::stateFree);
    }
    // -1 means that no thread has been given this vector.
    EXPECT_EQ(vector->getThreadIndex(), -1);
    EXPECT_EQ(vector->countSoundingLanes(), 0);
    vector->getVoice(1).setState(Voice::stateSounding);
    // A queued voice counts as a sounding lane too, which is why the count below is 2 and not 1.
    vector->getVoice(3).setState(Voice::stateQueuedForStart);
    EXPECT_EQ(vector->countSoundingLanes(), 2);
    for (int node = 0; node < SoundingVoiceVector::numNodes; ++node)
        EXPECT_EQ(vector->getNode(static_cast<SoundingVoiceVector::Node>(node)).owner, vector.get());
    EXPECT_NE(vector->getLaneSeed(1), vector->getLaneSeed(0));
    // Each lane's seed follows from its neighbour's in unsigned arithmetic, which wraps on
    // overflow, so one seed is enough to get different ones in the lanes.
    EXPECT_EQ(vector->getLaneSeed(1), ~(5u * vector->getLaneSeed(0)));
}

TEST(SoundingVoiceVector, IdleLanesHaveNoPressureAndWithoutValueSetsEveryLaneIsOne)
{
    EngineContext context;
    SoundingVoiceVector vector(context, 0);
    uint8_t keyPressures[128] = {};
    keyPressures[60] = 90;
    keyPressures[64] = 33;
    // Setting a note does not make the lane active. The loop below shows that the pressure of key
    // 60 stays hidden until setLaneActive.
    vector.setLaneNote(0, 60, 100);
    vector.setLaneNote(1, 64, 80);

    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(vector.getLanePressure(lane), 0.0f) << "lane " << lane << " is idle";
        EXPECT_EQ(vector.getLaneByte(keyPressures, lane), 0) << "lane " << lane << " is idle";
    }
    vector.setLaneActive(0, true);
    vector.setLaneActive(1, true);
    // The lane's note is the index into the table: lane 0 plays key 60 and reads 90, lane 1 plays
    // key 64 and reads 33. Lane 2 is still idle and reads 0.
    EXPECT_EQ(vector.getLaneByte(keyPressures, 0), 90);
    EXPECT_EQ(vector.getLaneByte(keyPressures, 1), 33);
    EXPECT_EQ(vector.getLaneByte(keyPressures, 2), 0);

    FourFloats values;
    vector.getLaneValueSet(values);
    EXPECT_EQ(values, fourFloats(1.0f));

    // As modulation data the vector reads its lanes.
    FourInts notes;
    vector.getNoteNumber(notes);
    // Lanes without a note give 0 as an integer but 69 as a float, so a caller cannot convert one
    // into the other for them.
    EXPECT_EQ(notes, (FourInts{60, 64, 0, 0}));
    FourFloats noteValues;
    vector.getNoteNumberFloat(noteValues);
    EXPECT_EQ(noteValues, (FourFloats{60.0f, 64.0f, 69.0f, 69.0f}));
    EXPECT_EQ(vector.getVoiceVector(), &vector);
    EXPECT_FALSE(vector.getValueSetSelector());
    // The pressures stay 0 even for the active lanes, because the table above was only passed to
    // getLaneByte and is not a source the vector reads by itself.
    vector.updateLanePressures();
    FourFloats pressures;
    vector.getPolyPressure(pressures);
    EXPECT_EQ(pressures, fourFloats(0.0f));
}

TEST(SmoothedQuad, TheJumpSelectsTheCoefficient)
{
    // The size of the jump decides, not its direction: 60 to 66 and 60 to 54 both select 0.1719. A
    // jump of exactly 6 still belongs to the middle step, while 6.5 already selects 0.75.
    const struct
    {
        float from, to, coefficient;
    } cases[] = {
        {60.0f, 62.0f, 0.031744f}, {60.0f, 60.0f, 0.031744f}, {60.0f, 58.0f, 0.031744f},
        {60.0f, 65.0f, 0.1719f},   {60.0f, 66.0f, 0.1719f},   {60.0f, 54.0f, 0.1719f},
        {60.0f, 80.0f, 0.75f},     {60.0f, 66.5f, 0.75f},     {60.0f, 0.0f, 0.75f},
    };
    for (const auto& c : cases)
    {
        const FourFloats selected = selectSmoothingCoefficients(fourFloats(c.from), fourFloats(c.to));
        EXPECT_EQ(selected, fourFloats(c.coefficient)) << c.from << " -> " << c.to;
    }
}

TEST(SmoothedQuad, LanesGlideToTheirTargetsAndAResetLandsAtOnce)
{
    SmoothedQuad quad(60.0f);
    // One update both picks the coefficients and takes the first step. Lane 1 moves by 2 *
    // 0.031744 to about 60.0635, and lane 3 by 20 * 0.75 to 75.
    quad.update(FourFloats{60.0f, 62.0f, 65.0f, 80.0f});
    // Lane 0 keeps the initial 1.0, although selectSmoothingCoefficients would give 0.031744 for a
    // jump of 0. Selection therefore applies only to lanes whose target has changed.
    EXPECT_EQ(quad.getCoefficients(), (FourFloats{1.0f, 0.031744f, 0.1719f, 0.75f}))
        << "an unchanged lane keeps its coefficient";
    // The expected value is computed in double and narrowed last, because the quad keeps its state
    // in double and only its current values are floats.
    EXPECT_FLOAT_EQ(quad.getCurrent()[1], static_cast<float>(60.0 + 2.0 * static_cast<double>(0.031744f)));
    EXPECT_FLOAT_EQ(quad.getCurrent()[3], static_cast<float>(60.0 + 20.0 * static_cast<double>(0.75f)));
    for (int step = 0; step < 2000; ++step)
        quad.update(FourFloats{60.0f, 62.0f, 65.0f, 80.0f});
    // Lane 1 has the smallest coefficient and so is the slowest to arrive: each step leaves about
    // 0.968 of the remaining distance.
    EXPECT_NEAR(quad.getCurrent()[1], 62.0f, 1e-3f);
    EXPECT_NEAR(quad.getCurrent()[2], 65.0f, 1e-3f);

    // A reset touches one lane and has to set three things together: the float value, the double
    // state behind it, and the coefficient. If the old state stayed, the next update would glide
    // from there.
    quad.reset(2, 10.0f);
    EXPECT_EQ(quad.getCurrent()[2], 10.0f);
    EXPECT_EQ(quad.getState()[2], 10.0);
    EXPECT_EQ(quad.getCoefficients()[2], 1.0f);
}

TEST(AlignedAllocation, TheAudioThreadsAndTheirManagerLieOnCacheLines)
{
    EngineContext::Options options = TestSupport::clockedOptions(4);
    // Has to be set before the context is constructed, since the thread manager is fetched from
    // its resources right afterwards.
    options.multiThreadedAudio = true;
    EngineContext context(options);
    AudioThreadManager& manager = *context.get<EngineResources>().audioThreadManager;
    EXPECT_TRUE(isCacheLineAligned(&manager));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(isCacheLineAligned(static_cast<AudioThread*>(&manager.getSynthesisThread(i))));
    // The cast checks the address of the AudioThread base, which need not be the address of the
    // derived object.
    EXPECT_TRUE(isCacheLineAligned(static_cast<AudioThread*>(&manager.getMixerThread())));
    EXPECT_TRUE(isCacheLineAligned(context.get<MixerResources>().mixerDsp));
}

namespace
{

/** A model with the three per-vector sizes it is given, which builds a
    processor in the processor block when asked to. */
class BlockModel : public ProgramVoiceModel
{
public:
    BlockModel(VoiceModelBase::StateSizes sizes, bool buildsProcessor)
        : ProgramVoiceModel(90, Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c9")), sizes(sizes),
          builds(buildsProcessor)
    {
    }
    std::string getName() const override { return "Blocks"; }
    StateSizes getStateSizes() const override { return sizes; }
    // Defined further down, after CountingProcessor, because it has to construct one.
    VoiceModelVectorProcessor* createVectorProcessor(SoundingVoiceVector&, void* block) override;

    // Counts the builds of this model alone and does not go down again, unlike aliveProcessors,
    // which follows construction and destruction.
    int built = 0;

private:
    VoiceModelBase::StateSizes sizes;
    bool builds;
};

// Raises a counter while it exists, so a test can tell whether a processor was really destroyed.
// It holds the counter by reference, so the counter must outlive it.
class CountingProcessor : public VoiceModelVectorProcessor
{
public:
    explicit CountingProcessor(int& alive) : alive(alive) { ++alive; }
    ~CountingProcessor() override { --alive; }
    void startLane(int) override {}

private:
    int& alive;
};

// Shared by the processors of all models here, so tests that read it rely on earlier ones leaving
// none alive.
int aliveProcessors = 0;

VoiceModelVectorProcessor* BlockModel::createVectorProcessor(SoundingVoiceVector&, void* block)
{
    // Null tells the vector that it has no processor, either because the model is not meant to
    // build one or because there is no memory to build it in.
    if (!builds || block == nullptr)
        return nullptr;
    ++built;
    // Built in place, so nothing is allocated and the memory stays the vector's. The processor
    // must be ended by its destructor, not by delete, and the block must hold at least
    // sizeof(CountingProcessor) bytes.
    return new (block) CountingProcessor(aliveProcessors);
}

/** The process-wide model that builds processors (registered once; its
    processor fits the blocks every later vector gets). */
BlockModel& buildingModel()
{
    // A function-local static runs the lambda once, on the first call, so repeated calls do not
    // register the model again.
    static BlockModel* model = [] {
        auto owned = std::make_unique<BlockModel>(
            VoiceModelBase::StateSizes{0, 0, sizeof(CountingProcessor)}, true);
        // The pointer is kept before ownership moves to the manager, and stays usable as long as
        // the manager keeps the model.
        BlockModel* raw = owned.get();
        VoiceModelManager::getInstance()->addVoiceModel(std::move(owned));
        return raw;
    }();
    return *model;
}

bool is16ByteAligned(const void* address)
{
    return reinterpret_cast<uintptr_t>(address) % 16 == 0;
}

} // namespace

TEST(SoundingVoiceVector, ModelBlocksAreTheLargestSizesRoundedToSixteenAndAlwaysAllocated)
{
    EngineContext context;
    struct Case
    {
        VoiceModelBase::StateSizes sizes;
        std::array<uint64_t, 3> expected;
    };
    // The three sizes go to the lane, header and processor blocks in that order, each rounded up
    // to a multiple of 16: 1 becomes 16, 17 becomes 32, 33 becomes 48. 48 is already a multiple
    // and 0 stays 0.
    const Case cases[] = {
        {{0, 1, 16}, {{0, 16, 16}}},
        {{17, 0, 1}, {{32, 0, 16}}},
        {{33, 48, 0}, {{48, 48, 0}}},
    };
    for (const Case& c : cases)
    {
        // A manager of its own for each case keeps the models of earlier cases and the registered
        // building model from enlarging the blocks.
        VoiceModelManager models;
        models.addVoiceModel(std::make_unique<BlockModel>(c.sizes, false));
        SoundingVoiceVector vector(context, 0);
        vector.allocateLaneModelBlock(&models);
        vector.allocateHeaderModelBlock(&models);
        vector.allocateProcessorModelBlock(&models);
        // Same order as the expected sizes, since the loop matches them by position.
        const SoundingVoiceVector::ModelBlock* blocks[] = {&vector.getLaneModelBlock(), &vector.getHeaderModelBlock(),
                                                           &vector.getProcessorSlot().block};
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(blocks[i]->size, c.expected[i]) << c.sizes.patchState << " block " << i;
            EXPECT_NE(blocks[i]->memory, nullptr) << "a block of 0 bytes is still allocated";
            EXPECT_TRUE(is16ByteAligned(blocks[i]->memory));
        }
        // Allocating again gives the block back first (a leak would show under the sanitizers).
        vector.allocateLaneModelBlock(&models);
        EXPECT_EQ(vector.getLaneModelBlock().size, c.expected[0]);
    }

    // The engine's start gives every vector of its pool its three blocks.
    VoicePool& pool = *context.get<EngineResources>().voicePool;
    for (int32_t i = 0; i < pool.getNumVectors(); ++i)
    {
        // These vectors were allocated by the engine, not by the test, so only the presence of the
        // blocks is checked and not their size.
        SoundingVoiceVector& vector = pool.getVector(i);
        ASSERT_NE(vector.getLaneModelBlock().memory, nullptr) << i;
        ASSERT_NE(vector.getHeaderModelBlock().memory, nullptr) << i;
        ASSERT_NE(vector.getProcessorSlot().block.memory, nullptr) << i;
    }
}

TEST(SoundingVoiceVector, TheModelProcessorIsBuiltOnlyByItsModelAndMarksTheVectorChanged)
{
    // Must come before the vector allocates its processor block, so that the block is sized with
    // this model already registered.
    BlockModel& building = buildingModel();
    EngineContext context;
    SoundingVoiceVector vector(context, 0);
    vector.allocateProcessorModelBlock();
    ProgramPatchBase patch;
    vector.setPatch(&patch);
    // A reference, so the checks further down see each change to the slot without fetching it
    // again.
    const SoundingVoiceVector::ProcessorSlot& slot = vector.getProcessorSlot();
    EXPECT_EQ(slot.lastProcessedStamp, -1);
    EXPECT_TRUE(slot.updateFlag);
    EXPECT_EQ(slot.processor, nullptr);

    // A model that builds one: the vector counts as changed for it.
    for (int i = 0; i < 5; ++i)
        context.incrementBlockCounter();
    // The block counter has been advanced first, so the change stamp moves on and the value
    // expected below can be told from the initial -1.
    vector.stampChanged();
    patch.setVoiceModel(&building);
    // Counting starts after the patch and model are set, so it covers only the building of the
    // processor, which has to fit into memory already there.
    TestSupport::AllocationCounter counter;
    vector.createModelProcessor();
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(building.built, 1);
    EXPECT_EQ(aliveProcessors, 1);
    EXPECT_EQ(slot.processor, slot.block.memory);
    EXPECT_EQ(slot.modelIndex, building.getIndex());
    EXPECT_TRUE(slot.updateFlag);
    // One less than the change stamp makes the vector look not yet processed since its last
    // change.
    EXPECT_EQ(slot.lastProcessedStamp, static_cast<int32_t>(vector.getChangeStamp()) - 1);
    // Copied by value, because slot is a live reference and would change along with the vector.
    const int32_t stamp = slot.lastProcessedStamp;

    // The Off model builds none: the index is stored, flag and stamp stay, the old processor is gone.
    context.incrementBlockCounter();
    // The change stamp moves on again. If the next call wrote the processed stamp even without a
    // processor, it would no longer equal the copy.
    vector.stampChanged();
    patch.setVoiceModel(nullptr);
    vector.createModelProcessor();
    EXPECT_EQ(slot.processor, nullptr);
    EXPECT_EQ(aliveProcessors, 0);
    EXPECT_EQ(slot.modelIndex, 0);
    EXPECT_EQ(slot.lastProcessedStamp, stamp);
    EXPECT_TRUE(slot.updateFlag);

    // A model index past the manager's list.
    BlockModel stray(VoiceModelBase::StateSizes{}, true);
    // Valid indices end one below the number of models, so this is the first one outside the list.
    // The model itself is not registered.
    stray.setIndex(VoiceModelManager::getInstance()->getNumVoiceModels());
    patch.setVoiceModel(&stray);
    EXPECT_THROW(vector.createModelProcessor(), std::out_of_range);
    // The exception comes before the model is asked to build, even though this one would have
    // agreed.
    EXPECT_EQ(stray.built, 0);

    // The vector destroys a processor it holds.
    patch.setVoiceModel(&building);
    vector.createModelProcessor();
    EXPECT_EQ(aliveProcessors, 1);
    // Taking the patch away does not destroy the processor: the count of 2 below includes this
    // vector's. It also leaves the vector without a pointer to the patch, which is declared later
    // and so is destroyed first.
    vector.setPatch(nullptr);
    {
        // The inner scope ends this vector's life before the last check, so the count can fall
        // from 2 back to 1 through its destructor alone.
        SoundingVoiceVector other(context, 1);
        other.allocateProcessorModelBlock();
        other.setPatch(&patch);
        other.createModelProcessor();
        EXPECT_EQ(aliveProcessors, 2);
    }
    EXPECT_EQ(aliveProcessors, 1);
}
