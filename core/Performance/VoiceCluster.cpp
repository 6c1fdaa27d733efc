/*
 * Keeps a cluster's voice list and each voice's pointer to its cluster in step.
 */
#include "Performance/VoiceCluster.h"

namespace Calypter
{
namespace
{
const uint8_t placeholder[2] = {0xF0, 0xF7};
} // namespace

VoiceCluster::VoiceCluster(Context& owningContext, int32_t clusterIndex) : context(owningContext), index(clusterIndex)
{
    usageLink.owner = this;
    for (ListLink<VoiceCluster>& link : holdingLinks)
        link.owner = this;
    init();
}

void VoiceCluster::init()
{
    owner = nullptr;
    const MidiMessage empty(placeholder, 2);
    messages[0] = empty;
    messages[1] = empty;
    isProtected = false;
    note = 0;
    score = 0.0f;
}

void VoiceCluster::addVoice(Voice& voice)
{
    voices.append(voice);
    voice.setCluster(this);
}

void VoiceCluster::removeVoice(Voice& voice)
{
    // The pointer is cleared only when the voice was in this list, so a voice belonging to another
    // cluster keeps its own.
    if (voices.remove(voice))
        voice.setCluster(nullptr);
}

} // namespace Calypter
