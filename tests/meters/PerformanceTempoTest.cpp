// The tempo of a performance selected through the sound-transition manager,
// played by the stepped offline driver: "Current Tempo" shows it, a common
// effect LFO synced to the system tempo runs at it, and a macro that
// modulates "Tempo" moves the slot's clock within a block.
#include "Engine/EngineResources.h"
#include "MeterTestSupport.h"

#include "../audio/PerformanceTestHelpers.h"
#include "../support/SlotPerformances.h"
#include "Engine/EngineContext.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/SystemMeters.h"
#include "Parameter/Modulation/Modulation.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSlotAudioState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace Calypter;
using namespace MeterTest;

namespace
{

constexpr int32_t syncToSystemTempo = 1;

/** A served context whose one performance is made, set up, selected and
    then played block by block. */
class PerformanceTempoTest : public ::testing::Test
{
protected:
    PerformanceTempoTest() : context(makeServedContext()), performance(performances.make({})) {}
    ~PerformanceTempoTest() override { driver.reset(); }

    void select()
    {
        performances.play(performance);
        slot = performance.getSlotIndex();
        driver = std::make_unique<OfflineAudioDriver>(*context);
        ASSERT_TRUE(driver->start());
    }
    /** A change made while the driver keeps running blocks (it may wait for one). */
    void whilePlaying(const std::function<void()>& change) { changeWhilePlaying(*driver, change); }
    /** The tempo the slot's clock runs at, in hundredths of a beat per minute. */
    int32_t slotTempo() const
    {
        const double bpm =
            static_cast<double>(context->get<EngineResources>().midiSyncManager->getPhase(slot).getIncrement())
            / MidiSyncManager::incrementPerBpm;
        return static_cast<int32_t>(bpm * 100.0 + 0.5);
    }
    const PerformanceSlotAudioState::LfoPhaseState& lfo() const
    {
        return context->getPerformanceSlotAudioState(slot)->getLfoPhase(0);
    }
    /** Waits until "Current Tempo" showed tempo. */
    bool showsTempo(ValueWatcher& shown, int32_t tempo)
    {
        return waitFor(
            [&]
            {
                driver->runBlocks(1);
                return shown.last.load() == tempo;
            });
    }

    MeterTestProduct product;
    std::unique_ptr<Context> context;
    TestSupport::SlotPerformances performances{*context};
    Performance& performance;
    std::unique_ptr<OfflineAudioDriver> driver;
    int32_t slot = -1;
};

} // namespace

TEST_F(PerformanceTempoTest, CurrentTempoShowsTheSelectedPerformancesTempoAndASyncedLfoRunsAtIt)
{
    ValueWatcher shown(context->get<EngineResources>().systemMeters->getCurrentTempo());
    setDirect(performance.getTempo(), 9000);
    setDirect(performance.getCommonFxLfos()[0].getTempoSync(), syncToSystemTempo);
    select();

    EXPECT_TRUE(showsTempo(shown, 9000)) << shown.last.load();
    driver->runBlocks(10);
    const int32_t slow = lfo().blockIncrement;
    const int32_t before = lfo().phase;
    driver->runBlocks(1);
    EXPECT_GT(slow, 0) << "the LFO moves with the clock";
    EXPECT_NE(before, lfo().phase);

    whilePlaying([&] { setDirect(performance.getTempo(), 18000); });
    EXPECT_TRUE(showsTempo(shown, 18000)) << shown.last.load();
    driver->runBlocks(10);
    EXPECT_NEAR(2.0 * slow, lfo().blockIncrement, 0.02 * slow) << "twice the tempo, twice the rate";
}

TEST_F(PerformanceTempoTest, AMacroModulatingTempoMovesTheSlotsClockWithinABlock)
{
    ValueWatcher shown(context->get<EngineResources>().systemMeters->getCurrentTempo());
    Performance::MacroList& macros = performance.getMacroModifiers();
    ASSERT_EQ(1, macros.createChildren(-1, 1, Object::ChangedInternallyDirect));
    IntParameter& tempo = performance.getTempo();
    ASSERT_EQ(1, tempo.createChildren(-1, 1, Object::ChangedInternallyDirect));
    auto& modulation = dynamic_cast<Modulation&>(*tempo.getChild(0));
    setDirect(modulation.getSourceSelector(), Performance::MacroList::firstSourceId);
    setDirect(modulation.getIntensityParameter(),
              modulation.getIntensityParameter().getParameterDescriptor()->getMaxIntValue());
    IntParameter& value = macros.getEntry(0)->getValueParameter();
    select();

    driver->runBlocks(1);
    EXPECT_EQ(12000, slotTempo()) << "the macro at 0 leaves the tempo";
    struct Case
    {
        int32_t value;
        int32_t tempo;
    };
    for (const Case& c : {Case{1000, 30000}, Case{-1000, 4000}, Case{0, 12000}})
    {
        // The change runs between two blocks; the block after it moves the clock.
        whilePlaying([&] { setDirect(value, c.value); });
        EXPECT_EQ(c.tempo, slotTempo()) << "macro at " << c.value;
        EXPECT_TRUE(showsTempo(shown, c.tempo)) << shown.last.load();
    }
}
