// The meters' values tick by tick: voice stealing, disk throughput, free
// storage, temperature and the I/O peak meters. Each test ticks its meters
// itself (their timers are started with a period that never comes).
#include "../context/ContextTestSupport.h"
#include "../support/AllocationCounter.h"
#include "Engine/EngineResources.h"

#include "Engine/CpuTemperatureMeter.h"
#include "Engine/DiskThroughputMeter.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineCountMeters.h"
#include "Engine/EngineDescriptorInstances.h"
#include "Engine/VoiceStealingMeter.h"
#include "FileSystem/FileSystemBase.h"
#include "SubRate/Mixer/StereoInputOutputSignalMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Calypter;
using ContextTest::TestNode;

namespace
{

// One hour in milliseconds, far longer than a test runs, so the only ticks are the explicit
// timerCallback calls.
constexpr int32_t never = 3600 * 1000;

int32_t valueOf(const ServerObject& meter)
{
    return meter.getValue().toInt();
}

/** Storage whose free-space answer a test sets; nothing else is asked. */
class StorageDouble : public FileSystemBase
{
public:
    Poco::Path getRootPath() override { return Poco::Path(); }
    bool getFileList(const Poco::Path&, std::vector<FileNode>&, bool) override { return false; }
    bool synchronize() override { return false; }
    bool writeFile(const Poco::Path&, std::uint64_t, const std::string&) override { return false; }
    bool readFile(const Poco::Path&, std::uint64_t, std::uint64_t, std::string&) override { return false; }
    bool deleteFile(const Poco::Path&, bool) override { return false; }
    bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t) override
    {
        // The size is filled in even when the query reports failure, so a meter that ignored the
        // return value would show it and fail the test.
        bytes = freeBytes;
        return answers;
    }
    bool getFolderSize(const Poco::Path&, bool, std::uint64_t&) override { return false; }
    bool getFileSize(const Poco::Path&, std::uint64_t&) override { return false; }

    std::uint64_t freeBytes = 0;
    bool answers = true;
};

} // namespace

TEST(MeterValues, VoiceStealingShowsANewCountAtOnceAndLetsItFall)
{
    EngineContext context;
    TestNode root("", &context);
    VoiceStealingMeter meter(never);
    // The meter gets its descriptor and start value 0 from its parent before it is started, and
    // before the first tick publishes anything.
    root.addParameter(&meter, "Voice Stealing", &NamedDescriptors::voiceCountMeter(), ParameterValue(int32_t(0)), 1);
    meter.start(false);

    // One tick with 10 stolen voices, then quiet ticks; a smaller count
    // below the falling level does not lift it, a larger one does.
    const std::vector<std::pair<int32_t, int32_t>> ticks = {
        {10, 10}, {0, 8}, {0, 6}, {0, 5}, {0, 4}, {2, 4}, {7, 7}, {0, 5}};
    for (const auto& [stolen, shown] : ticks)
    {
        // Adds to the count as voice stealing would between two ticks. The following timerCallback
        // takes that count and resets it, so each row begins from zero while the shown level
        // carries over.
        meter.addToPending(stolen);
        meter.timerCallback();
        EXPECT_EQ(valueOf(meter), shown) << "after a tick with " << stolen << " stolen voices";
        EXPECT_EQ(meter.getPending(), 0) << "each tick starts a new count";
    }
}

TEST(MeterValues, DiskThroughputShowsTheBytesOfOneTickPerSecond)
{
    EngineContext context;
    DiskThroughputMeter meter(context.get<EngineResources>().streamingManager, 250);
    meter.bytesRead(600000);
    meter.bytesRead(400000);
    // The two reads add up to 1,000,000 bytes in a tick of 250 ms. Four such ticks make a second,
    // hence 4,000,000.
    EXPECT_EQ(meter.readValue(), 4000000);
    meter.bytesRead(-5000000);
    EXPECT_EQ(meter.getPending(), 0) << "a negative total is stored as 0";
    // Starting from the stored 0, this lands exactly on the largest value, so the next 1000 bytes
    // would overflow.
    meter.bytesRead(std::numeric_limits<int32_t>::max());
    meter.bytesRead(1000);
    EXPECT_EQ(meter.getPending(), std::numeric_limits<int32_t>::max()) << "saturates instead of wrapping";
}

TEST(MeterValues, AvailableStorageShowsKilobytesAndZeroWhenTheQueryFails)
{
    StorageDouble storage;
    // The meter is given a pointer to the storage, so the storage is declared first and outlives
    // it.
    AvailableStorageMeter meter(&storage);
    struct Case
    {
        std::uint64_t freeBytes;
        bool answers;
        int32_t shown;
    };
    // Kilobytes are units of 1000 bytes, rounded down: 123456789 gives 123456 and 999 gives 0. The
    // last case is 5,000,000,000 kB, more than an int32_t holds, and is limited to its maximum.
    // Its first factor is 64 bits wide so that the product itself does not overflow.
    for (const Case& c : {Case{123456789, true, 123456}, Case{999, true, 0}, Case{123456789, false, 0},
                          Case{std::uint64_t{5000000} * 1000 * 1000, true, std::numeric_limits<int32_t>::max()}})
    {
        storage.freeBytes = c.freeBytes;
        storage.answers = c.answers;
        EXPECT_EQ(meter.readValue(), c.shown) << c.freeBytes << (c.answers ? " free" : " (failed)");
    }
}

TEST(MeterValues, TemperatureBelowZeroShowsZero)
{
    EngineContext context;
    TestNode root("", &context);
    CpuTemperatureMeter meter(never);
    root.addParameter(&meter, "CPU Temperature", &NamedDescriptors::cpuTemperatureMeter(), ParameterValue(int32_t(0)),
                      1);
    meter.start(false);

    // Readings are in thousandths of a degree and the text has two decimals: 45250 becomes 45.25.
    for (const auto& [reading, text] : std::vector<std::pair<int32_t, std::string>>{
             {45250, "45.25"}, {-5000, "0.00"}, {90000, "90.00"}})
    {
        meter.setPending(reading);
        meter.timerCallback();
        EXPECT_EQ(meter.getValueAsText(meter.getValue()), text) << reading;
    }
}

TEST(MeterValues, PeakLevelsInHundredthsOfADecibel)
{
    struct Case
    {
        float amplitude;
        int32_t hundredths;
    };
    // The value is 100 * 20 * log10(amplitude), kept within -9600 and 1200. 0.5 is -6.02 dB and
    // gives -602, 4.0 would be 1204 and is limited to 1200, and 1e-6 is -120 dB and ends at the
    // floor. Zero, negative and NaN amplitudes have no usable logarithm and take the floor too,
    // while infinity takes the ceiling.
    for (const Case& c : {Case{1.0f, 0}, Case{0.5f, -602}, Case{0.0f, -9600}, Case{4.0f, 1200},
                          Case{std::pow(10.0f, -0.15f), -300}, Case{1e-6f, -9600}, Case{-1.0f, -9600},
                          Case{std::numeric_limits<float>::quiet_NaN(), -9600},
                          Case{std::numeric_limits<float>::infinity(), 1200}})
        EXPECT_EQ(StereoInputOutputSignalMeter::toHundredthsOfDecibel(c.amplitude), c.hundredths) << c.amplitude;
}

TEST(MeterValues, IoMetersShowTheHighestBlockPeakOfATick)
{
    EngineContext context;
    TestNode root("", &context);
    StereoInputOutputSignalMeter meters(never);
    root.appendChild(&meters);
    ASSERT_EQ(meters.getNumChildren(), 4);
    const char* names[] = {"Input L", "Input R", "Output L", "Output R"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(meters.getChild(i)->getName(), names[i]);
        // Before any tick the meters already show the floor, because 0 would read as a full-scale
        // signal.
        EXPECT_EQ(meters.getChild(i)->getValue().toInt(), -9600);
    }
    meters.start(false);

    // A level in decibels becomes an amplitude as 10^(dB / 20), so -3 dB is 10^-0.15.
    const float minus3dB = std::pow(10.0f, -0.15f);
    const float minus6dB = std::pow(10.0f, -0.3f);
    const float in1[2] = {minus3dB, 0.0f};
    const float out1[2] = {1.0f, minus6dB};
    const float in2[2] = {minus6dB, 0.5f};
    const float out2[2] = {0.0f, 2.0f};
    {
        TestSupport::AllocationCounter allocations;
        meters.setLevels(in1, out1);
        // Both blocks fall into the same tick, and the louder one differs by channel: the first
        // for both left channels, the second for both right ones. A meter that kept just the
        // latest block would fail on the left.
        meters.setLevels(in2, out2);
        EXPECT_EQ(allocations.getCount(), 0u) << "setLevels runs on audio threads";
    }
    TimedMeterValue* channels[] = {&meters.getInputLeft(), &meters.getInputRight(), &meters.getOutputLeft(),
                                   &meters.getOutputRight()};
    // In the order of names and channels: -3 dB, 0.5, 1.0 and 2.0, each the larger of its two
    // blocks.
    const int32_t peaks[] = {-300, -602, 0, 602};
    for (int i = 0; i < 4; ++i)
    {
        channels[i]->timerCallback();
        EXPECT_EQ(valueOf(*channels[i]), peaks[i]) << names[i];
        // The first tick used up the peak, so a second one without new levels falls straight back
        // to the floor.
        channels[i]->timerCallback();
        EXPECT_EQ(valueOf(*channels[i]), -9600) << names[i] << ": a tick without input";
    }
    meters.stop();
}
