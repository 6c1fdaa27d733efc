#include "Engine/MixerThread.h"

#include "Bank/PCM/QftManager.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/Context.h"
#include "Engine/SystemMeters.h"

namespace Calypter
{

MixerThread::MixerThread(Context& owner, AudioThreadManager& threadManager)
    : AudioThread(owner, threadManager, "Mixer")
{
}

void MixerThread::renderBlock(CycleStopwatch&)
{
    if (QftManager* qft = context.getQftManager())
        qft->mixPerformances();
    manager.finishOutput();
}

void MixerThread::reportCycles(int32_t meanCycles)
{
    AudioThread::reportCycles(meanCycles);
    if (SystemMeters* meters = context.getSystemMeters())
        meters->getMixerThreadUsage().keepLargerPending(meanCycles);
}

} // namespace Calypter
