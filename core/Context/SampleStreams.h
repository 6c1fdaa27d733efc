#pragma once

#include <cstdint>

namespace Calypter
{

class SampleDataSourceBase;
class StreamingBuffer;

/** The engine's sample streaming as voices reach it through their Context
    (see the forwarders of the same names there). Audio side: allocates
    nothing, takes no lock. */
class SampleStreams
{
public:
    virtual StreamingBuffer* startSampleStream(SampleDataSourceBase& source, int32_t start, int32_t end, bool looping,
                                               int32_t loopStart) = 0;
    virtual void consumeSampleStream(StreamingBuffer& stream, int32_t bytes) = 0;
    virtual void releaseSampleStream(StreamingBuffer& stream) = 0;

protected:
    ~SampleStreams() = default;
};

} // namespace Calypter
