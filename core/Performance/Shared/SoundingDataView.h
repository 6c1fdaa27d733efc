#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

class ChannelValues;
class SoundingTrackData;

/** What a program, its voice vectors and an effect rack read of the
    sounding data they play for; SoundingTrackData implements it. */
class SoundingDataView
{
public:
    virtual ~SoundingDataView() = default;

    /** The data itself, handed on to its users. */
    virtual SoundingTrackData& asSoundingTrackData() = 0;
    /** The mixer channel it writes, or -1 while it holds none. Any thread. */
    virtual int32_t getMixerChannel() const = 0;
    /** Where getMixerChannel reads the channel (relaxed), for a per-block
        reader that keeps it at hand; it lives as long as the data. */
    virtual const std::atomic<int32_t>& getMixerChannelSource() const = 0;
    /** The channel values the program's notes and modulators read; null for none. */
    virtual const ChannelValues* getChannelValues() const = 0;
    /** The performance's slot among the engine's performance slots; -1 for none. */
    virtual int32_t getPerformanceSlotIndex() const = 0;
};

} // namespace Calypter
