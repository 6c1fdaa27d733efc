/*
 * Feeds hand-written channel and voice records to the built-in modulation sources and checks the
 * numbers they return. A test fills a ScriptedChannel, or a record with a voice block, finds a
 * source by its id without a context and reads one value per voice lane from it. The records stand
 * in for the engine's data, so controllers, rest values, velocities, pressures and note counts can
 * be set one by one. The last test turns to the lookup itself: which ids resolve, and that a scope
 * cannot replace the built-in ones.
 */
#include "ParameterTestSupport.h"

#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulationSourceSelectorList.h"
#include "Parameter/Modulation/PerformanceModulationSource.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;

namespace
{

/** A channel record whose fields a test scripts directly. */
class ScriptedChannel : public ModulationSourceData
{
public:
    // The return value tells a controller received as 0 from one never received: both leave 0 in
    // value, but only the first returns true, and the sources' rest value and isActive depend on
    // that difference.
    bool getControllerValue(int32_t number, float& value) const override
    {
        const auto found = controllers.find(number);
        value = found != controllers.end() ? found->second : 0.0f;
        return found != controllers.end();
    }
    // Rest values are already scaled to the source's range, 1.0 and not 127, and reach the output
    // of a unipolar source unchanged.
    float getControllerRestValue(int32_t number, bool bipolar) const override
    {
        // The table's rest values of controllers 7, 10 and 11.
        if (bipolar)
            return 0.0f;
        return number == 7 || number == 11 ? 1.0f : number == 10 ? 0.5f : 0.0f;
    }
    float getChannelPressureValue() const override { return channelPressure; }
    void getPolyPressure(FourFloats& out) const override { out = polyPressure; }
    void getVelocity(FourInts& out) const override { out = velocities; }
    void getReleaseVelocity(FourInts& out) const override { out = releaseVelocities; }
    int32_t getAftertouchSource() const override { return aftertouchSource; }
    int32_t getPerformanceHeldNoteCount() const override { return performanceNotes; }
    const PerformanceSoundServices* getOwner() const override
    {
        return hasPerformance ? reinterpret_cast<const PerformanceSoundServices*>(this) : nullptr;
    }

    std::map<int32_t, float> controllers;
    float channelPressure = 0.0f;
    FourFloats polyPressure{};
    FourInts velocities{};
    FourInts releaseVelocities{};
    int32_t aftertouchSource = 3;
    int32_t performanceNotes = 0;
    // When this is false getOwner returns null, and source 2 then gives 0 even with 101 notes
    // held.
    bool hasPerformance = true;
};

float lane0(int32_t sourceId, const ModulationSourceData& data)
{
    ModulationSource* source = ModulationContext::findSourceById(nullptr, sourceId);
    EXPECT_NE(nullptr, source) << sourceId;
    // A missing source has already failed the check above; -99 lies outside the expected results,
    // so the caller's comparison fails as well instead of a null pointer being used.
    return source != nullptr ? source->getValue(&data, 0)[0] : -99.0f;
}

constexpr int32_t unipolarCc(int controller)
{
    return 5 + controller;
}
constexpr int32_t bipolarCc(int controller)
{
    return 124 + controller;
}

} // namespace

TEST(ModulationSourceValues, ControllersMapToTheirRanges)
{
    struct Case
    {
        int32_t sourceId;
        float controllerValue;
        float expected;
    };
    // 64 is the centre and the upper half is spread over 63 steps: 100 gives 0.5 + 36 / 63 / 2 =
    // 0.7857143, not 100 / 127. Bipolar values fit (value - 64) / 63, so 1 already gives -1 and 0
    // has to be held at -1.
    const Case cases[] = {
        {unipolarCc(20), 0.0f, 0.0f},          {unipolarCc(20), 64.0f, 0.5f},
        {unipolarCc(20), 100.0f, 0.7857143f},  {unipolarCc(20), 127.0f, 1.0f},
        {bipolarCc(20), 0.0f, -1.0f},          {bipolarCc(20), 1.0f, -1.0f},
        {bipolarCc(20), 64.0f, 0.0f},          {bipolarCc(20), 127.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        ScriptedChannel channel;
        channel.controllers[20] = c.controllerValue;
        EXPECT_FLOAT_EQ(c.expected, lane0(c.sourceId, channel)) << c.sourceId << " at " << c.controllerValue;
        EXPECT_TRUE(ModulationContext::findSourceById(nullptr, c.sourceId)->isActive(&channel));
    }
}

TEST(ModulationSourceValues, NeverReceivedControllersGiveTheirRestValueAndAreInactive)
{
    ScriptedChannel channel;
    const std::pair<int, float> cases[] = {{7, 1.0f}, {10, 0.5f}, {20, 0.0f}};
    for (const auto& [controller, expected] : cases)
    {
        EXPECT_FLOAT_EQ(expected, lane0(unipolarCc(controller), channel)) << controller;
        EXPECT_FALSE(ModulationContext::findSourceById(nullptr, unipolarCc(controller))->isActive(&channel));
    }
}

TEST(ModulationSourceValues, VelocitiesAftertouchAndNoteCounts)
{
    ScriptedChannel channel;
    channel.velocities = {64, 127, 0, 1};
    channel.releaseVelocities = {127, 64, 0, 0};
    const FourFloats exp = ModulationContext::findSourceById(nullptr, 257)->getValue(&channel, 0);
    // The curve is far from linear: velocity 64 gives about 0.13, not 0.5, and velocity 0 still
    // gives 240 / 65535 and not 0.
    EXPECT_EQ(8693.0f / 65535.0f, exp[0]);
    EXPECT_EQ(1.0f, exp[1]);
    EXPECT_EQ(240.0f / 65535.0f, exp[2]);
    const FourFloats release = ModulationContext::findSourceById(nullptr, 258)->getValue(&channel, 0);
    EXPECT_FLOAT_EQ(2.0f, release[0]);
    EXPECT_FLOAT_EQ(1.0f, release[1]);

    channel.channelPressure = 127.0f;
    channel.polyPressure = fourFloats(127.0f);
    // With 3 both pressures count and add up without a limit at 1: 1.0 + 1.0 = 2.0. With 1 a
    // single one is left, and with 0 none.
    channel.aftertouchSource = 3;
    EXPECT_FLOAT_EQ(2.0f, lane0(247, channel));
    channel.aftertouchSource = 1;
    EXPECT_FLOAT_EQ(1.0f, lane0(247, channel));
    channel.aftertouchSource = 0;
    EXPECT_FLOAT_EQ(0.0f, lane0(247, channel));

    channel.performanceNotes = 1;
    EXPECT_FLOAT_EQ(0.0f, lane0(2, channel));
    channel.performanceNotes = 101;
    EXPECT_FLOAT_EQ(1.0f, lane0(2, channel));
    channel.hasPerformance = false;
    EXPECT_FLOAT_EQ(0.0f, lane0(2, channel));
}

TEST(ModulationSourceValues, VoiceStateSourcesReadTheirLanes)
{
    struct VoiceData : ModulationSourceData
    {
        const VoiceModulationBlock* getVoiceState() const override { return &block; }
        void getNoteNumber(FourInts& out) const override { out = block.noteNumbers; }
        VoiceModulationBlock block;
    } voice;
    // A lane counts as legato when its mask is -1, all bits set, and then reads 1.0.
    voice.block.legatoMask = {-1, 0, -1, 0};
    voice.block.random[2] = {-0.5f, 0.25f, 0.0f, 0.75f};
    voice.block.vectorEgOutputs[1] = fourFloats(0.3f);
    voice.block.noteNumbers = {60, 0, 120, 90};

    EXPECT_EQ((FourFloats{1.0f, 0.0f, 1.0f, 0.0f}), ModulationContext::findSourceById(nullptr, 312)->getValue(&voice, 0));
    EXPECT_EQ(voice.block.random[2], ModulationContext::findSourceById(nullptr, 315)->getValue(&voice, 0));
    const FourFloats notes = ModulationContext::findSourceById(nullptr, 255)->getValue(&voice, 0);
    // Note 60 is the centre: the values fit (note - 60) / 60, so 0 gives -1 and 120 gives 1.
    EXPECT_FLOAT_EQ(0.0f, notes[0]);
    EXPECT_FLOAT_EQ(-1.0f, notes[1]);
    EXPECT_FLOAT_EQ(1.0f, notes[2]);
    EXPECT_EQ(fourFloats(0.3f), ModulationSourcePerformanceVectorEG::getInstance()->getValue(&voice, 1));
    EXPECT_EQ(fourFloats(0.0f), ModulationSourcePerformanceWhirlaPhysicsUnipolarOutputs::getInstance()->getValue(&voice, 4));

    // Without a voice state the per-voice sources give 0.
    ScriptedChannel channel;
    EXPECT_EQ(fourFloats(0.0f), ModulationContext::findSourceById(nullptr, 313)->getValue(&channel, 0));
}

TEST(ModulationSourceValues, IdFiveResolvesToNothingEvenWhereAContextKnowsIt)
{
    ScopeNode scope;
    FixedSource known;
    scope.sources[5] = &known;
    scope.sources[1] = &known;
    EXPECT_EQ(nullptr, ModulationContext::findSourceById(&scope, 5));
    EXPECT_EQ(nullptr, scope.findModulationSource(5));
    // Built-in ids never reach the context.
    EXPECT_NE(&known, ModulationContext::findSourceById(&scope, 1));
    // Without an engine the built-in ids resolve.
    ModulationSource* tempo = ModulationContext::findSourceById(nullptr, 1);
    ASSERT_NE(nullptr, tempo);
    EXPECT_EQ("Tempo", tempo->getName(1));
    EXPECT_EQ(ModulationSource::CategoryOther, tempo->getCategory());
    ModulationSource* off = ModulationContext::findSourceById(nullptr, 0);
    ASSERT_NE(nullptr, off);
    EXPECT_EQ(ModulationSource::CategoryOff, off->getCategory());
    EXPECT_FALSE(off->hasOutput(0));
    EXPECT_TRUE(tempo->hasOutput(0));
    EXPECT_FALSE(tempo->hasOutput(1));
    // The name is asked for by source id, not by output: 447 is 446 + 1, the second of the four
    // outputs.
    EXPECT_EQ("Performance Vector EG X-", ModulationSourcePerformanceVectorEG::getInstance()->getName(447));
}
