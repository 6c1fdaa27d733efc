#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace TestSupport
{

/** Makes a change on another thread while step() runs engine blocks here,
    until the change is done however long the scheduler keeps that thread
    waiting: for changes that wait for the engine to take them. */
inline void changeWhileStepping(const std::function<void()>& step, const std::function<void()>& change)
{
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            change();
            done = true;
        });
    while (!done)
        step();
    editor.join();
}

} // namespace TestSupport
