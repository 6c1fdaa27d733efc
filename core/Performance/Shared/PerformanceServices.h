#pragma once

#include <cstdint>

namespace Calypter
{

class Context;

/** What the parts of a performance (its notes, programs, voices, effects,
    mixer, tracks and arpeggiator) ask of the performance that holds them.
    The parts sit below the performance, so they hold this interface rather
    than the performance itself; Performance implements it. */
class PerformanceServices
{
public:
    virtual ~PerformanceServices() = default;

    virtual Context* getContext() const = 0;
    /** The engine slot the performance plays in, -1 while it plays in none. */
    virtual int32_t getSlotIndex() const = 0;
};

} // namespace Calypter
