#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport
{

/** Polls pred every millisecond until it holds (true) or limitMs passed (false). */
inline bool waitFor(const std::function<bool()>& pred, int limitMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace TestSupport
