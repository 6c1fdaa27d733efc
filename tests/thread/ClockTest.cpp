/*
 * Holds the clock readings against the system's monotonic clock, against one another and over
 * time. The fine reading serves as the reference: the integer readings must fall between two fine
 * ones taken just before and after them. Repeated calls may stand still but not step back, and a
 * sleep must show up as elapsed time.
 */
#include "Thread/Clock.h"
#include "Thread/Thread.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>

TEST(ClockTest, ReadsTheMonotonicClockInMilliseconds)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double expectedMs = now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
    EXPECT_NEAR(Calypter::getMillisecondTimeHiRes(), expectedMs, 50.0);
}

TEST(ClockTest, IntegerReadingsAgreeWithTheHighResolutionOne)
{
    const double hiRes = Calypter::getMillisecondTimeHiRes();
    const int64_t ms = Calypter::getMillisecondTime();
    const uint64_t us = Calypter::getMicrosecondTime();
    const double hiResAfter = Calypter::getMillisecondTimeHiRes();

    // An integer reading may drop the fraction, so the lower bound is rounded down: 12.7 ms may be
    // read as 12.
    EXPECT_GE(static_cast<double>(ms), std::floor(hiRes));
    EXPECT_LE(static_cast<double>(ms), hiResAfter);
    EXPECT_GE(static_cast<double>(us), std::floor(hiRes * 1000.0));
    EXPECT_LE(static_cast<double>(us), hiResAfter * 1000.0);
}

TEST(ClockTest, NeverGoesBackwardsAndMeasuresASleep)
{
    double previous = Calypter::getMillisecondTimeHiRes();
    uint64_t previousUs = Calypter::getMicrosecondTime();
    for (int i = 0; i < 100000; ++i)
    {
        const double now = Calypter::getMillisecondTimeHiRes();
        const uint64_t nowUs = Calypter::getMicrosecondTime();
        ASSERT_GE(now, previous);
        ASSERT_GE(nowUs, previousUs);
        previous = now;
        previousUs = nowUs;
    }

    const int64_t before = Calypter::getMillisecondTime();
    Calypter::Thread::sleep(50);
    const int64_t elapsed = Calypter::getMillisecondTime() - before;
    // Both readings are whole milliseconds, so a sleep of 50 can show as 49.
    EXPECT_GE(elapsed, 49);
    EXPECT_LT(elapsed, 5000);
}
