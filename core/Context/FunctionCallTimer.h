#pragma once

#include "Context/SharedThreadTimer.h"

#include <functional>
#include <memory>

namespace Calypter
{

/** A shared-thread timer that calls a stored function. */
class FunctionCallTimer : public SharedThreadTimer
{
public:
    using Function = std::function<void()>;

    /** A stopped timer holding a copy of function (an empty function stays
        empty: each firing then reports std::bad_function_call on the standard
        error stream). The caller owns it and starts it with startTimer. */
    static std::unique_ptr<FunctionCallTimer> create(Context& context, Function function);

    /** Stops the timer, waiting for a running call, then drops the function. */
    ~FunctionCallTimer() override;

    /** Calls the function on the timer thread. */
    void timerCallback() override;

    Context& getContext() const { return context; }

private:
    FunctionCallTimer(Context& context, Function function);

    Context& context;
    Function function;
};

} // namespace Calypter
