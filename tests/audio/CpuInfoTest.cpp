// The processor figures behind the cost budgets.
#include "Engine/CpuInfo.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Calypter;

TEST(CpuInfo, AClockGivesTheCyclesOfOneBlock)
{
    CpuInfo& info = *CpuInfo::getInstance();
    // The clock is in MHz. A block lasts 1333.33 µs, so 1000 MHz gives 1333333.3 cycles, cut to
    // 1333333, and 2.5 MHz gives 3333.
    info.init(1000, 2);
    EXPECT_TRUE(info.isInitialised());
    EXPECT_EQ(info.getCyclesPerBlock(), 1333333u);
    EXPECT_EQ(info.getClockRate(), 1000.0);
    EXPECT_DOUBLE_EQ(info.getSecondsPerCycle(), 1e-9);
    EXPECT_EQ(info.getNumCores(), 2);
    EXPECT_EQ(CpuInfo::cyclesPerBlockAt(2.5), 3333u) << "truncated toward zero";
}

TEST(CpuInfo, AMissingClockIsMeasuredAndAMissingCoreCountIsTheMachines)
{
    // The instance is shared by the tests, so a test calls init before it reads a figure.
    CpuInfo& info = *CpuInfo::getInstance();
    info.init(0, 0, 5);
    EXPECT_GT(info.getClockRate(), 0.0) << "the cycle counter's rate";
    EXPECT_GT(info.getCyclesPerBlock(), 0u);
    EXPECT_EQ(info.getNumCores(), static_cast<int32_t>(std::thread::hardware_concurrency()));
    // Negative figures count as missing, just like zero.
    info.init(-5, -1, 5);
    EXPECT_GT(info.getCyclesPerBlock(), 0u);
}
