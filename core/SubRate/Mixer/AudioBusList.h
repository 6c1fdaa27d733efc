#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Calypter
{
namespace Mixer
{

/** The engine's buses of one kind, in order, at most MaxBuses; owns them.
    Filled at start-up, then only read. */
template <class Bus, int MaxBuses>
class AudioBusList
{
public:
    static constexpr int maxBuses = MaxBuses;

    AudioBusList() { buses.reserve(MaxBuses); }

    /** Appends the bus while fewer than MaxBuses are present; otherwise the
        bus is deleted and false is answered. */
    bool append(std::unique_ptr<Bus> bus)
    {
        if (bus == nullptr || static_cast<int>(buses.size()) >= MaxBuses)
            return false;
        buses.push_back(std::move(bus));
        return true;
    }

    int size() const { return static_cast<int>(buses.size()); }
    /** Null outside 0..size() - 1. */
    Bus* get(int index) const
    {
        return index >= 0 && index < size() ? buses[static_cast<std::size_t>(index)].get() : nullptr;
    }

private:
    std::vector<std::unique_ptr<Bus>> buses;
};

} // namespace Mixer
} // namespace Calypter
