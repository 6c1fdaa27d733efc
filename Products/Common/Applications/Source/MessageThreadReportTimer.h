#pragma once

#include "Discovery/ReportTimer.h"

#include <juce_events/juce_events.h>

namespace Calypter::Common
{

/** Discovery's report timer on the toolkit's message thread. Starting and
    stopping may happen on any thread; create and destroy it on the message
    thread. */
class MessageThreadReportTimer : public ReportTimer, private juce::Timer
{
public:
    explicit MessageThreadReportTimer(Callback callback);
    ~MessageThreadReportTimer() override;

    void startTimer(int intervalMs) override;
    void stopTimer() override;

    /** The factory to give NetworkDiscovery. */
    static ReportTimer::Factory factory();

private:
    void timerCallback() override;

    const Callback callback;
};

} // namespace Calypter::Common
