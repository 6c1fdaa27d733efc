#pragma once

#include <cstdint>

namespace Calypter
{

class ChannelValues;
class Context;
class PerformanceServices;
class Track;

/** What a track's sounding data asks of the track it sounds for; Track
    implements it. */
class SoundingDataOwner
{
public:
    virtual ~SoundingDataOwner() = default;

    /** The track itself, handed on to the data's users. */
    virtual Track& asTrack() = 0;
    virtual Context* getContext() const = 0;
    /** The performance of the track; null outside one. */
    virtual PerformanceServices* getPerformanceServices() const = 0;
    /** The track's own channel values; null while it has none. */
    virtual ChannelValues* getChannelValues() const = 0;
    /** Its "Enable Damper" and "Enable Other Controllers" switches as channel-value receive flags. */
    virtual uint16_t getReceiveFlags() const = 0;
    /** "Enable" is on. */
    virtual bool isEnabled() const = 0;
    virtual void switchOffForInsufficientCost() = 0;
    /** The data let go of all its voices at once (an instrument track restarts its arpeggiator). */
    virtual void allVoicesReleased() {}
};

} // namespace Calypter
