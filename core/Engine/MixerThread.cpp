/*
 * Renders the mixer's share of a block: the performances are mixed first, then the thread manager
 * finishes the output from that mix.
 */
#include "Engine/MixerThread.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Engine/SystemMeters.h"

namespace Calypter
{

MixerThread::MixerThread(Context& owner, AudioThreadManager& threadManager)
    : AudioThread(owner, threadManager, "Mixer")
{
}

void MixerThread::renderBlock(CycleStopwatch&)
{
    if (QftManager* qft = engineParts.qftManager)
        qft->mixPerformances();
    manager.finishOutput();
}

void MixerThread::reportCycles(int32_t meanCycles)
{
    AudioThread::reportCycles(meanCycles);
    // Mean cycles go to the base class first; the usage meter is skipped when the engine has none.
    if (SystemMeters* meters = engineParts.systemMeters)
        meters->getMixerThreadUsage().keepLargerPending(meanCycles);
}

} // namespace Calypter
