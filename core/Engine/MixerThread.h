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
    void renderBlock(CycleStopwatch& stopwatch) override;
};

} // namespace Calypter
