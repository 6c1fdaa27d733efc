/*
 * Adapts the toolkit's timer to the report timer interface: each tick runs the callback given at
 * construction.
 */
#include "MessageThreadReportTimer.h"

namespace Calypter::Common
{

MessageThreadReportTimer::MessageThreadReportTimer(Callback timerCallbackFunction)
    : callback(std::move(timerCallbackFunction))
{
}

MessageThreadReportTimer::~MessageThreadReportTimer()
{
    // Stopped while callback still exists, as members are destroyed before the base timer.
    juce::Timer::stopTimer();
}

void MessageThreadReportTimer::startTimer(int intervalMs)
{
    // Without the qualifier this method would call itself.
    juce::Timer::startTimer(intervalMs);
}

void MessageThreadReportTimer::stopTimer()
{
    juce::Timer::stopTimer();
}

ReportTimer::Factory MessageThreadReportTimer::factory()
{
    return [](Callback callback) -> std::unique_ptr<ReportTimer> {
        return std::make_unique<MessageThreadReportTimer>(std::move(callback));
    };
}

void MessageThreadReportTimer::timerCallback()
{
    callback();
}

} // namespace Calypter::Common
