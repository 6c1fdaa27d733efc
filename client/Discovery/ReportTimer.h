#pragma once

#include <functional>
#include <memory>

namespace Calypter
{

/** A repeating countdown whose callback runs on the thread that delivers
    reports to the application (its message thread).

    The application adapts it to its toolkit's message-thread timer; tests and
    programs without a message loop use ThreadReportTimer. */
class ReportTimer
{
public:
    using Callback = std::function<void()>;
    /** Makes a timer that runs the callback each time it fires. */
    using Factory = std::function<std::unique_ptr<ReportTimer>(Callback)>;

    /** After destruction the callback is not running and never runs again.
        Destroy a timer on the delivering thread, or on any thread other than
        the one running the callback. */
    virtual ~ReportTimer() = default;

    /** Fires every intervalMs from now; a running countdown starts again.
        Callable from any thread. */
    virtual void startTimer(int intervalMs) = 0;

    /** Stops firing. Callable from any thread, also inside the callback. */
    virtual void stopTimer() = 0;
};

} // namespace Calypter
