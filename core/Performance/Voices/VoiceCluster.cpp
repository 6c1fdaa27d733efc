/*
 * Ties the voices of one note to the messages that started it and rates the group for stealing.
 * start binds it to an owner, addVoice and removeVoice keep the voice list and each voice's back
 * pointer in step, and init undoes the binding. The score is built in layers: levelSum measures
 * loudness, updateAudibility weighs it by holding state and track level, and updateStealScore
 * adjusts that result.
 */
#include "Performance/Voices/VoiceCluster.h"

#include "Context/Context.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "SubRate/Midi/MidiNotes.h"
#include "SubRate/Midi/MidiStatus.h"

#include <algorithm>

namespace Calypter
{
namespace
{
const uint8_t placeholder[2] = {MidiStatus::sysExStart, MidiStatus::sysExEnd};
} // namespace

VoiceCluster::VoiceCluster(Context& owningContext, int32_t clusterIndex) : context(owningContext), index(clusterIndex)
{
    usageLink.owner = this;
    for (ListLink<VoiceCluster>& link : ownerLinks)
        link.owner = this;
    init();
}

void VoiceCluster::init()
{
    // unison, startTime and owedKeyUps keep their old values here; start sets them.
    owner = nullptr;
    const MidiMessage empty(placeholder, 2);
    messages[0] = empty;
    messages[1] = empty;
    isProtected = false;
    note = 0;
    score = 0.0f;
    duplicate = false;
    retriggerable = false;
}

void VoiceCluster::start(VoiceClusterOwner* newOwner, const MidiMessage& message, bool isDuplicate,
                         const UnisonSnapshot& snapshot)
{
    owner = newOwner;
    messages[0] = message;
    messages[1] = message;
    duplicate = isDuplicate;
    unison = snapshot;
    retriggerable = false;
    owedKeyUps = 0;
    // Reads messages[0], so it must follow the assignments above.
    note = static_cast<uint8_t>(getNote());
    startTime = context.getBlockCounter();
}

int VoiceCluster::getNote() const
{
    return messages[0].getSize() >= 2 ? MidiData::bitsOf(messages[0].getData()[1]) : 0;
}

int VoiceCluster::getHighNote() const
{
    return messages[1].getSize() >= 2 ? MidiData::bitsOf(messages[1].getData()[1]) : getNote();
}

int VoiceCluster::getChannel() const
{
    const int channel = messages[0].channel();
    return channel >= 0 ? channel : noChannel;
}

int VoiceCluster::getVelocity() const
{
    return messages[0].getSize() >= 3 ? messages[0].velocity() : MidiNote::defaultReleaseVelocity;
}

float VoiceCluster::levelSum(bool& notSounding) const
{
    notSounding = false;
    float sum = 0.0f;
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
    {
        if (!voice->isSounding())
        {
            notSounding = true;
            return 1.0f;
        }
        const ProgramPatchBase* patch = voice->getPatch();
        // Gains add up as squares: two voices at 0.5 give 0.25 + 0.25 = 0.5.
        const float g = voice->getLevel() * (patch != nullptr ? patch->getVoiceOutputGain(*voice) : 1.0f);
        sum += g * g;
        if (sum >= 1.0f)
            return 1.0f;
    }
    return sum;
}

void VoiceCluster::updateAudibility()
{
    score = 0.0f;
    if (isProtected)
        return;
    bool notSounding = false;
    score = levelSum(notSounding);
    // With a voice that is not yet sounding, the score stays at the full 1, without the reductions
    // below.
    if (notSounding || owner == nullptr)
        return;
    const int holding = owner->getHoldingState(*this);
    if (holding == 4)
        score *= 0.7f;
    else if (holding >= 1 && holding <= 3)
        score *= 0.8f;
    score *= owner->getTrackLevelFactor();
}

void VoiceCluster::updateStealScore(int32_t count, const VoiceClusterOwner* requester, int requestedNote)
{
    if (duplicate)
    {
        score = 0.0f;
        return;
    }
    updateAudibility();
    // The score stays at the 0 that updateAudibility has set.
    if (isProtected)
        return;
    if (const int32_t* bands = owner != nullptr ? owner->getBandCounts() : nullptr)
    {
        // Entries are shifted by one, so the note's own band is bands[band + 1] and its neighbours
        // need no range check. Note 60 is in band 7: with 2 clusters in entry 8 and 1 each in
        // entries 7 and 9, d = (1 + 8 + 1) / 4 = 2.5 and the score drops by 2.5 / 8, about 31 %.
        // The cap of 6 limits the drop to 75 %.
        const int band = (getNote() >> 3) & 15;
        const float d = static_cast<float>(bands[band] + 4 * bands[band + 1] + bands[band + 2]) / 4.0f;
        score -= std::min(d, 6.0f) * score * 0.125f;
    }
    if (count != 0)
        score *= static_cast<float>(count) * 0.5f + 1.0f;
    if (requester != nullptr && requester == owner && requestedNote == getNote())
        score *= 0.75f;
}

void VoiceCluster::addVoice(Voice& voice)
{
    voices.append(voice);
    voice.setCluster(this);
}

void VoiceCluster::removeVoice(Voice& voice)
{
    // A voice that is not in this list keeps its cluster pointer, which may name another cluster.
    if (voices.remove(voice))
        voice.setCluster(nullptr);
}

} // namespace Calypter
