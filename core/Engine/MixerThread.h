#pragma once

#include "Engine/AudioThread.h"

namespace Calypter
{

/** The "Mixer" thread: it mixes the playing performances while the
    synthesis threads run their phases. */
class MixerThread : public AudioThread
{
public:
    MixerThread(Context& context, AudioThreadManager& manager);

protected:
    /** The mix, then the engine's main output when there is one. */
    void renderBlock(CycleStopwatch& stopwatch) override;
    /** Also raises the system meters' mixer usage. */
    void reportCycles(int32_t meanCycles) override;
};

} // namespace Calypter
