/*
 * Carries one voice from queued through sounding and releasing to stopped and free, with state
 * recording the step reached. The sounding note and its velocity are kept in the voice's lane of
 * the shared SoundingVoiceVector, so initLane must run again whenever the note record or its
 * message changes. The record is held from start until free gives it back to the pool.
 */
#include "Performance/Voice.h"

#include "Context/Context.h"
#include "Parameter/Modulation/SoundingVoiceVector.h"
#include "Performance/NoteRecordPool.h"
#include "Performance/ProgramPatchBase.h"
#include "Performance/VoiceNoteRecord.h"

#include <algorithm>

namespace Calypter
{
namespace
{
/** Notes below 0 fold into 0..11, notes above 127 into 116..127. */
int32_t foldNote(int32_t n)
{
    // The remainder of a negative number is negative or 0 in C++, hence the added 12: -1 becomes
    // 11 and -12 becomes 0.
    if (n < 0)
        return ((n % 12) + 12) % 12;
    // The pitch class is kept: 128 becomes 116, 139 becomes 127 and 140 becomes 116 again.
    if (n > 127)
        return 116 + (n - 128) % 12;
    return n;
}

int32_t noteOf(const MidiMessage& message)
{
    return message.getSize() >= 2 ? message.getData()[1] : 0;
}

int32_t velocityOf(const MidiMessage& message)
{
    if (message.getSize() < 3)
        return 0;
    const uint8_t kind = message.getData()[0] & 0xF0;
    const int32_t velocity = message.getData()[2];
    // A note-on message with velocity 0 counts as 64 here, not as silence.
    if (kind == 0x90)
        return velocity == 0 ? 64 : velocity;
    return kind == 0x80 ? velocity : 0;
}
} // namespace

Voice::Voice(SoundingVoiceVector& owner, int32_t index) : vector(&owner), voiceIndex(index)
{
    for (ListLink<Voice>* link : {&usageLink, &clusterLink, &patchLink, &channelNoteLink, &groupLink, &countdownLink})
        link->owner = this;
}

ProgramPatchBase* Voice::getPatch() const
{
    return note != nullptr ? note->patch : nullptr;
}

int32_t Voice::getNote() const
{
    return vector->getLaneNote(getLane());
}

void Voice::start(VoiceNoteRecord* record, bool /*startFlag*/)
{
    note = record;
    initLane();
    delayCounter = note != nullptr ? note->delay : 0;
    pendingReleaseVelocity = 0;
    releaseVelocity = 0;
    state = stateQueuedForStart;
}

void Voice::initLane()
{
    if (note == nullptr)
        return;
    const int32_t velocity = std::clamp(velocityOf(note->message), 0, 127);
    vector->setLaneNote(getLane(), foldNote(note->noteOffset + noteOf(note->message)), velocity);
}

void Voice::keyReleasedEarly(int32_t velocity)
{
    pendingReleaseVelocity = velocity;
    state = stateQueuedAndReleased;
}

void Voice::beginSounding()
{
    // The state is read before it is overwritten: a voice whose key was let go while queued starts
    // sounding and enters its release at once, with the velocity stored by keyReleasedEarly.
    const int32_t previous = state;
    vector->setLaneActive(getLane(), true);
    state = stateSounding;
    if (previous == stateQueuedAndReleased)
        beginRelease(pendingReleaseVelocity);
}

void Voice::beginRelease(int32_t velocity)
{
    setReleaseVelocity(velocity);
    state = stateReleasing;
}

void Voice::setReleaseVelocity(int32_t velocity)
{
    // Values above 64 are capped: 100 becomes 64, 30 stays 30.
    releaseVelocity = std::min(velocity, 64);
}

void Voice::cut()
{
    state = stateDamped;
}

void Voice::stop()
{
    state = stateStopped;
    vector->setLaneActive(getLane(), false);
}

void Voice::free()
{
    if (note != nullptr)
        if (NoteRecordPool* pool = vector->getContext().getNoteRecordPool())
            pool->giveBack(note);
    // Cleared once the record is returned, so a second call cannot give it back again.
    note = nullptr;
    state = stateFree;
    delayCounter = 0;
    vector->setLaneActive(getLane(), false);
}

void Voice::sendPatchEvent(int32_t value, int32_t kind)
{
    // Relies on the numeric order of the state constants: events are dropped up to and including
    // stateQueuedAndReleased.
    if (state <= stateQueuedAndReleased)
        return;
    if (ProgramPatchBase* patch = getPatch())
        patch->voiceEvent(*this, value, kind);
    vector->stampChanged();
}

void Voice::sendRestrike(int32_t velocity)
{
    if (ProgramPatchBase* patch = getPatch())
        patch->voiceRestruck(*this, velocity);
}

bool Voice::isHeld() const
{
    const ProgramPatchBase* patch = getPatch();
    return patch != nullptr && patch->holdsNote(getNote());
}

void Voice::retrigger(const MidiMessage& low, const MidiMessage& high, bool /*legato*/, bool /*legatoReturn*/)
{
    // The new messages must be stored before initLane, which derives the lane's note and velocity
    // from the first of them.
    if (note != nullptr)
    {
        note->message = low;
        note->secondMessage = high;
    }
    initLane();
    vector->setLaneActive(getLane(), true);
    vector->stampChanged();
    state = stateSounding;
}

bool Voice::consumeDelay(int32_t n)
{
    // Takes off no more than is left, so the counter stops at 0: with 5 left, an n of 8 removes 5
    // and the result is true.
    delayCounter -= std::min(n, delayCounter);
    return delayCounter <= 0;
}

} // namespace Calypter
