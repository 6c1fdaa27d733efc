#pragma once

#include "SubRate/Fx/EffectRackProcessing.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** The mixer's audio-rate state of one bus (mixer channel): whether it
    runs and has played its last block, its ramped input gain and level, its
    effect rack's DSP state, the smoothed gain matrices of its main route
    and four sends, and the peaks of its main route's last block. Cleared
    with the mixer, started when the bus's slot is taken, stopped when it is
    given back; otherwise the mixer thread's alone. */
struct alignas(16) BusDspRecord
{
    static constexpr int numSends = 4;
    using RouteGains = std::array<double, 4>;

    uint8_t index = 0;
    bool active = false;
    bool finished = false;
    float inputGain = 0.0f;
    EffectRackDsp rackDsp;
    RouteGains mainRoute{};
    std::array<RouteGains, numSends> sendRoutes{};
    float level = 0.0f;
    std::array<float, 2> peaks{};
};

} // namespace Calypter
