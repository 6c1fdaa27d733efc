#pragma once

namespace Calypter
{

/** The source of a context's audio blocks: a thread that calls the audio
    thread manager's processBlock once per block. A driver attaches itself to
    its context, which stops it first in its teardown. start and stop are
    called by the owner's thread. */
class AudioDriver
{
public:
    virtual ~AudioDriver() = default;

    /** Starts delivering blocks; false when the driver cannot run. */
    virtual bool start() = 0;
    /** Stops after the block under way; returns once no block runs. */
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    /** The context has stopped the driver and is being torn down: the driver
        must not touch it any more. */
    virtual void contextTornDown() = 0;
};

} // namespace Calypter
