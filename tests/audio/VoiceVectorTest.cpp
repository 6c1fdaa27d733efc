// Sounding voice vectors: their voices, lanes, pressures and value sets,
// and the smoothing of four values.
#include "AudioTestSupport.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/MixerThread.h"
#include "Engine/SynthesisThread.h"
#include "Parameter/Modulation/SmoothedQuad.h"
#include "Parameter/Modulation/SoundingVoiceVector.h"
#include "Performance/Voice.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Calypter;

namespace
{

// Null counts as aligned as well, since 0 % 64 is 0.
bool isCacheLineAligned(const void* address)
{
    return reinterpret_cast<uintptr_t>(address) % 64 == 0;
}

} // namespace

TEST(SoundingVoiceVector, HoldsFourVoicesNumberedFromItsIndex)
{
    Context context;
    auto vector = std::make_unique<SoundingVoiceVector>(context, 5);
    EXPECT_TRUE(isCacheLineAligned(vector.get()));
    for (int lane = 0; lane < 4; ++lane)
    {
        Voice& voice = vector->getVoice(lane);
        // Voice numbers run on across vectors: index 5 times four lanes gives 20 to 23.
        EXPECT_EQ(voice.getVoiceIndex(), 20 + lane);
        EXPECT_EQ(voice.getLane(), lane);
        EXPECT_EQ(&voice.getVector(), vector.get());
        EXPECT_EQ(voice.getState(), Voice::stateFree);
    }
    EXPECT_EQ(vector->getThreadIndex(), -1);
    EXPECT_EQ(vector->countSoundingLanes(), 0);
    vector->getVoice(1).setState(Voice::stateSounding);
    vector->getVoice(3).setState(Voice::stateQueuedForStart);
    EXPECT_EQ(vector->countSoundingLanes(), 2);
    for (int node = 0; node < SoundingVoiceVector::numNodes; ++node)
        EXPECT_EQ(vector->getNode(static_cast<SoundingVoiceVector::Node>(node)).owner, vector.get());
    // The formula below cannot map a seed to itself: x = ~(5x) would need 6x = -1 in wrapping
    // unsigned arithmetic, but 6x is even and -1 is odd.
    EXPECT_NE(vector->getLaneSeed(1), vector->getLaneSeed(0));
    EXPECT_EQ(vector->getLaneSeed(1), ~(5u * vector->getLaneSeed(0)));
}

TEST(SoundingVoiceVector, IdleLanesHaveNoPressureAndWithoutValueSetsEveryLaneIsOne)
{
    Context context;
    SoundingVoiceVector vector(context, 0);
    uint8_t keyPressures[128] = {};
    keyPressures[60] = 90;
    keyPressures[64] = 33;
    // A note alone does not make a lane active; until setLaneActive is called, the lookups answer
    // 0 although key 60 holds 90.
    vector.setLaneNote(0, 60, 100);
    vector.setLaneNote(1, 64, 80);

    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(vector.getLanePressure(lane), 0.0f) << "lane " << lane << " is idle";
        EXPECT_EQ(vector.getLaneByte(keyPressures, lane), 0) << "lane " << lane << " is idle";
    }
    vector.setLaneActive(0, true);
    vector.setLaneActive(1, true);
    EXPECT_EQ(vector.getLaneByte(keyPressures, 0), 90);
    EXPECT_EQ(vector.getLaneByte(keyPressures, 1), 33);
    EXPECT_EQ(vector.getLaneByte(keyPressures, 2), 0);

    FourFloats values;
    vector.getLaneValueSet(values);
    EXPECT_EQ(values, fourFloats(1.0f));

    // As modulation data the vector reads its lanes.
    FourInts notes;
    vector.getNoteNumber(notes);
    EXPECT_EQ(notes, (FourInts{60, 64, 0, 0}));
    FourFloats noteValues;
    vector.getNoteNumberFloat(noteValues);
    // Lanes without a note differ by reader: the integer form gives 0, the float form 69.
    EXPECT_EQ(noteValues, (FourFloats{60.0f, 64.0f, 69.0f, 69.0f}));
    EXPECT_EQ(vector.getVoiceVector(), &vector);
    EXPECT_FALSE(vector.getValueSetSelector());
    // Both active lanes still read 0, because keyPressures was handed only to getLaneByte and is
    // not the source of the vector's own pressures.
    vector.updateLanePressures();
    FourFloats pressures;
    vector.getPolyPressure(pressures);
    EXPECT_EQ(pressures, fourFloats(0.0f));
}

TEST(SmoothedQuad, TheJumpSelectsTheCoefficient)
{
    // The distance counts, not its direction: up to 2 gives the slow coefficient, 5 and 6 the
    // middle one, 6.5 and more the fast one. Both 2 and 6 still belong to the lower group.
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
    // Lane 0 shows that update leaves the coefficient alone where the target is unchanged:
    // selecting for a distance of 0 would have given 0.031744, not the initial 1.
    quad.update(FourFloats{60.0f, 62.0f, 65.0f, 80.0f});
    EXPECT_EQ(quad.getCoefficients(), (FourFloats{1.0f, 0.031744f, 0.1719f, 0.75f}))
        << "an unchanged lane keeps its coefficient";
    // One update moves a lane by its distance times its coefficient: 60 + 2 * 0.031744 = 60.063488
    // in lane 1, and 60 + 20 * 0.75 = 75 in lane 3.
    EXPECT_FLOAT_EQ(quad.getCurrent()[1], static_cast<float>(60.0 + 2.0 * static_cast<double>(0.031744f)));
    EXPECT_FLOAT_EQ(quad.getCurrent()[3], static_cast<float>(60.0 + 20.0 * static_cast<double>(0.75f)));
    // The slowest lane keeps 0.968256 of its distance per step, so 2 shrinks below 0.001 after
    // about 240 steps; 2000 leave ample room.
    for (int step = 0; step < 2000; ++step)
        quad.update(FourFloats{60.0f, 62.0f, 65.0f, 80.0f});
    EXPECT_NEAR(quad.getCurrent()[1], 62.0f, 1e-3f);
    EXPECT_NEAR(quad.getCurrent()[2], 65.0f, 1e-3f);

    quad.reset(2, 10.0f);
    EXPECT_EQ(quad.getCurrent()[2], 10.0f);
    EXPECT_EQ(quad.getState()[2], 10.0);
    EXPECT_EQ(quad.getCoefficients()[2], 1.0f);
}

TEST(AlignedAllocation, TheAudioThreadsAndTheirManagerLieOnCacheLines)
{
    Context context(0, std::string(), 0, 0, 1000.0, 4, false, true);
    AudioThreadManager& manager = *context.getAudioThreadManager();
    EXPECT_TRUE(isCacheLineAligned(&manager));
    // The cast yields the address of the AudioThread part, which need not equal the address of the
    // whole object.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(isCacheLineAligned(static_cast<AudioThread*>(&manager.getSynthesisThread(i))));
    EXPECT_TRUE(isCacheLineAligned(static_cast<AudioThread*>(&manager.getMixerThread())));
    EXPECT_TRUE(isCacheLineAligned(context.getMixerDsp()));
}
