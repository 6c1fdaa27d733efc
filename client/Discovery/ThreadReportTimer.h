#pragma once

#include "Discovery/ReportTimer.h"
#include "Thread/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Calypter
{

/** A ReportTimer that runs its callback on a thread of its own ("ReportTimer").
    Final: its thread starts in the constructor. */
class ThreadReportTimer final : public ReportTimer, private Thread
{
public:
    explicit ThreadReportTimer(Callback callback);
    ~ThreadReportTimer() override;

    void startTimer(int intervalMs) override;
    void stopTimer() override;

    /** A factory for NetworkDiscovery and the like. */
    static std::unique_ptr<ReportTimer> create(Callback callback);

private:
    using Clock = std::chrono::steady_clock;

    void run() override;

    const Callback callback;
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    std::chrono::milliseconds interval { 0 };
    Clock::time_point due;
};

} // namespace Calypter
