#pragma once

namespace Calypter
{

class PerformanceServices;

/** What an effect rack and its slots ask of the track they play for. The
    tracks sit above the effects, so a rack holds this rather than the
    track; Track implements it. */
class EffectRackTrack
{
public:
    virtual ~EffectRackTrack() = default;

    /** The services of the performance the track is in; null while it is in none. */
    virtual PerformanceServices* getPerformanceServices() const = 0;
    /** The engine cannot pay for the track's sound: the track switches itself off. */
    virtual void switchOffForInsufficientCost() = 0;
};

} // namespace Calypter
