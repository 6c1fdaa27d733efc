/*
 * Carries one voice through its life: start() queues it, beginSounding() activates its lane,
 * beginRelease(), cut() and stop() wind it down, and free() returns the note record and clears the
 * voice. The voice reaches its patch through its note record, and writes what the modulation
 * sources read into its lane of the owning vector. The work of the sound engine is left to the
 * voice-model hooks, which are called only while there is a patch. The state constants are
 * compared by order, with both queued states below the sounding one, so their sequence matters.
 */
#include "Performance/Programs/Voice.h"

#include "Context/Context.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/VoiceNoteListener.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/VoiceModelVoiceHooks.h"
#include "SubRate/Midi/MidiNotes.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModulators.h"
#include "Thread/CycleCounter.h"
#include "Thread/VoiceRandomSeed.h"
#include "Utility/PearsonHash.h"

#include <algorithm>

namespace Calypter
{
Voice::Voice(SoundingVoiceVector& owner, int32_t index) : vector(&owner), voiceIndex(index)
{
    // Lists hold links, so each link needs the way back to its voice.
    for (ListLink<Voice>* link : {&usageLink, &clusterLink, &patchLink, &channelNoteLink, &groupLink, &countdownLink})
        link->owner = this;
}

// The patch is known only through the note, so work that needs the patch must be done before the
// note is cleared.
ProgramPatchBase* Voice::getPatch() const
{
    return note != nullptr ? note->patch : nullptr;
}

int32_t Voice::getNote() const
{
    return vector->getLaneNote(getLane());
}

// 255 stands for no channel, both without a note and when the message reports a negative channel.
int32_t Voice::getChannel() const
{
    const int32_t channel = note != nullptr ? note->message.channel() : -1;
    return channel >= 0 ? channel : 255;
}

void Voice::setPatchVoiceIndex(int32_t index)
{
    const ProgramPatchBase* patch = getPatch();
    setPatchVoiceIndex(index, patch != nullptr ? patch->getVoiceHashSeed() : 0);
}

void Voice::setPatchVoiceIndex(int32_t index, uint8_t patchKey)
{
    patchVoiceIndex = index;
    // Only the low byte of the index enters the hash, so indices 1 and 257 give the same key for
    // the same patch key.
    identityKey = PearsonHash::hash(patchKey, static_cast<uint8_t>(index & 0xFF));
}

// Only queues the voice: the lane's values are written here, but the lane becomes active in
// beginSounding(). The note must be set before initLane() reads it, and the vector's generator
// must be seeded before seedRandomSources() draws from it.
void Voice::start(VoiceNoteRecord* record, bool startFlag)
{
    note = record;
    initLane();
    delayCounter = note != nullptr ? note->delay : 0;
    vector->getLaneValues().startFlags[static_cast<size_t>(getLane())] = startFlag ? -1 : 0;
    // Every start advances the allocator's global seed; the lane's random
    // sources continue from it.
    vector->seedGenerator(VoiceRandomSeed::advance());
    seedRandomSources();
    pendingReleaseVelocity = 0;
    releaseVelocity = 0;
    state = stateQueuedForStart;
}

// Derives the lane's note, trigger note and velocity from the note record, so the record has to be
// up to date first. Without a record the lane keeps its values.
void Voice::initLane()
{
    if (note == nullptr)
        return;
    const size_t lane = static_cast<size_t>(getLane());
    int32_t velocity = note->message.velocity();
    // 0xFF marks a note that belongs to no chord and keeps its played velocity. Otherwise the
    // chord velocity either replaces the played one or scales it: a chord velocity of 64 and a
    // played velocity of 100 give 64 / 127 x 100 = 50.4, cut to 50.
    if (note->chordNoteIndex != 0xFF)
    {
        const ProgramPatchBase* patch = getPatch();
        const Program* program = patch != nullptr ? patch->getProgram() : nullptr;
        if (program != nullptr && program->isChordVelocityFixed())
            velocity = note->chordVelocity;
        else
            velocity = static_cast<int32_t>(static_cast<float>(note->chordVelocity) * (1.0f / 127.0f) *
                                            static_cast<float>(velocity));
    }
    velocity = std::clamp(velocity, 0, 127);
    // A message without a note counts as note 0.
    const int32_t played = std::max(note->message.noteNumber(), 0);
    const int32_t trigger = std::max(note->secondMessage.noteNumber(), 0);
    // The same offset goes on the played note and the trigger note, so a chord note shifts both
    // alike.
    vector->setLaneNote(getLane(), MidiNote::foldNote(note->noteOffset + played), velocity);
    SoundingVoiceVector::LaneValues& values = vector->getLaneValues();
    values.triggerNotes[lane] = MidiNote::foldNote(note->noteOffset + trigger);
    vector->setLaneReleaseVelocity(getLane(), 0);
    values.noteRandom[lane] = note->randomValue;
    vector->stampChanged();
}

// Makes four draws from the vector's generator, two unipolar and then two bipolar. The order is
// part of the result: the same seed gives the same values only while it is kept.
void Voice::seedRandomSources()
{
    const size_t lane = static_cast<size_t>(getLane());
    SoundingVoiceVector::LaneValues& values = vector->getLaneValues();
    // The factor is 2 to the power of -32, which maps the 32-bit number to 0 through 1: 0x80000000
    // becomes 0.5.
    for (size_t i = 0; i < 2; ++i)
        values.unipolarRandom[i][lane] = static_cast<float>(vector->nextRandom()) * 2.3283064365386963e-10f;
    // Read as signed and scaled by 2 to the power of -31, the number covers -1 to 1: 0x80000000
    // becomes -1.0 and 0x40000000 becomes 0.5.
    for (size_t i = 0; i < 2; ++i)
        values.bipolarRandom[i][lane] =
            static_cast<float>(static_cast<int32_t>(vector->nextRandom())) * 4.656612873077393e-10f;
    // Random 1 and 2 (unipolar) and 3 and 4 (bipolar), as the sources read them.
    std::array<FourFloats, 4>& random = vector->getModulationBlock().random;
    for (size_t i = 0; i < 2; ++i)
    {
        random[i][lane] = values.unipolarRandom[i][lane];
        random[i + 2][lane] = values.bipolarRandom[i][lane];
    }
}

// Gives the note record new messages and starts the voice model on it. A legato start keeps the
// note's random value, its pitch offset and the lane's random sources; any other start renews
// them.
void Voice::startNote(const MidiMessage& triggerMessage, const MidiMessage& secondMessage, int32_t value, bool legato,
                      int32_t extra)
{
    // Kept because the state is overwritten before the test at the end.
    const int32_t previous = state;
    if (note != nullptr)
    {
        note->message = triggerMessage;
        note->secondMessage = secondMessage;
        note->value = value;
        int32_t offset = 0;
        int32_t velocity = 127;
        const ProgramPatchBase* patch = getPatch();
        const Program* program = patch != nullptr ? patch->getProgram() : nullptr;
        if (note->chordNoteIndex == 0xFF || program == nullptr ||
            !program->getChordNote(note->chordNoteIndex, offset, velocity))
        {
            // The lookup may have written to its outputs before failing, so the neutral values are
            // set again.
            offset = 0;
            velocity = 127;
        }
        note->noteOffset = offset;
        note->chordVelocity = static_cast<uint8_t>(std::clamp(velocity, 0, 127));
        if (!legato)
        {
            // Only a record that is its own source gets a new seed; one that refers to another
            // record keeps the seed it has.
            if (note->source == note)
            {
                int stackMarker = 0;
                note->randomSeed = nextRandomSeed(seedFromCycleCounter(&stackMarker));
            }
            // A note with a leader copies the leader's random value, so the notes of a group share
            // it.
            note->randomValue = note->leader != nullptr
                                    ? note->leader->randomValue
                                    : static_cast<float>(static_cast<int32_t>(vector->nextRandom())) * 4.656612873077393e-10f;
            if (const ProgramPatchBase* owner = getPatch())
                note->pitchOffset = owner->computePitchOffset(triggerMessage, extra);
            seedRandomSources();
        }
        vector->getModulationBlock().legatoMask[static_cast<size_t>(getLane())] = legato ? -1 : 0;
    }
    // Must follow the changes to the record, since it reads the offset, chord velocity and random
    // value set above.
    initLane();
    if (ProgramPatchBase* patch = getPatch())
    {
        VoiceModelVoiceHooks::startVoice(*this, legato);
        state = stateSounding;
        vector->setLanePitch(getLane(), patch->getVoicePitch(*this));
    }
    else
        state = stateSounding;
    // A voice that was already sounding has joined the vector envelope before and must not be
    // added twice.
    if (previous < stateSounding)
        followVectorEG();
}

void Voice::followVectorEG()
{
    if (note != nullptr && note->vectorEG != nullptr)
        note->vectorEG->addVoice(*this);
}

int32_t Voice::query(uint8_t what)
{
    ProgramPatchBase* patch = getPatch();
    return patch != nullptr ? VoiceModelVoiceHooks::queryVoice(*this, what) : 0;
}

// The key came up while the voice was still queued. The velocity is only stored, and
// beginSounding() applies it once the voice has begun.
void Voice::keyReleasedEarly(int32_t velocity)
{
    pendingReleaseVelocity = velocity;
    state = stateQueuedAndReleased;
}

void Voice::beginSounding()
{
    const int32_t previous = state;
    if (ProgramPatchBase* patch = getPatch())
        VoiceModelVoiceHooks::beginVoice(patch->getVoiceModel(), *this);
    vector->setLaneActive(getLane(), true);
    state = stateSounding;
    if (previous < stateSounding)
        followVectorEG();
    // The early release is made up for last, so the voice model sees a begin before the release.
    // After start(), keyReleasedEarly(40) and beginSounding(), the voice ends up releasing with
    // velocity 40.
    if (previous == stateQueuedAndReleased)
        beginRelease(pendingReleaseVelocity);
}

void Voice::beginRelease(int32_t velocity)
{
    // Stored before the hook runs, so that the voice model can read the new release velocity.
    setReleaseVelocity(velocity);
    if (ProgramPatchBase* patch = getPatch())
        VoiceModelVoiceHooks::releaseVoice(*this);
    vector->stampChanged();
    state = stateReleasing;
}

void Voice::setReleaseVelocity(int32_t velocity)
{
    releaseVelocity = std::min(velocity, 64);
    vector->setLaneReleaseVelocity(getLane(), releaseVelocity);
}

// The lane stays active, unlike after stop(), so the voice goes on being treated as active while
// it is damped.
void Voice::cut()
{
    if (ProgramPatchBase* patch = getPatch())
        VoiceModelVoiceHooks::cutVoice(*this);
    vector->stampChanged();
    state = stateDamped;
}

// Takes the lane out of the active set but keeps the note record; free() gives that back.
void Voice::stop()
{
    if (ProgramPatchBase* patch = getPatch())
        VoiceModelVoiceHooks::stopVoice(*this);
    vector->stampChanged();
    state = stateStopped;
    vector->setLaneActive(getLane(), false);
}

void Voice::free()
{
    // Before the state changes: a voice that never sounded takes its pending note along.
    if (note != nullptr && note->vectorEG != nullptr)
    {
        VoiceNoteListener* vectorEG = note->vectorEG;
        // Cleared before the listener is called, so the note no longer refers to it during the
        // removal.
        note->vectorEG = nullptr;
        vectorEG->removeVoice(*this);
    }
    // Voice-model clean-up is for voices that got as far as sounding. It has to come before the
    // note is cleared, because getPatch() and the hook depend on it.
    if (state >= stateSounding)
        if (ProgramPatchBase* patch = getPatch())
            VoiceModelVoiceHooks::endVoice(*this);
    if (note != nullptr)
        if (NoteRecordPool* pool = vector->getProgramResources().noteRecordPool)
            pool->giveBack(note);
    note = nullptr;
    unlink();
    state = stateFree;
    delayCounter = 0;
    clearPatchVoiceIndex();
    vector->setLaneActive(getLane(), false);
    // A queued voice has already written its note and random values although its lane is not
    // active yet. If lane 0 is freed while lane 2 is queued, a reset would wipe what lane 2 is
    // about to play, so waiting voices prevent it. This voice is already free and does not count.
    bool waiting = false;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
    {
        const int32_t other = vector->getVoice(lane).getState();
        waiting = waiting || other == stateQueuedForStart || other == stateQueuedAndReleased;
    }
    if (!waiting && !vector->hasActiveLane())
        vector->resetLaneValues();
}

void Voice::sendPatchEvent(int32_t value, int32_t kind)
{
    // Events are dropped for a voice that has not begun to sound.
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

// Either the program or the patch can hold the note; without a patch nothing does.
bool Voice::isHeld() const
{
    const ProgramPatchBase* patch = getPatch();
    if (patch == nullptr)
        return false;
    const Program* program = patch->getProgram();
    if (program != nullptr && program->holdsNote(getNote()))
        return true;
    return patch->holdsNote(getNote());
}

// Reuses the voice for new messages without renewing the chord offset, random value or pitch
// offset, which startNote() handles. A voice that was releasing goes back to sounding.
void Voice::retrigger(const MidiMessage& low, const MidiMessage& high, bool legato, bool /*legatoReturn*/)
{
    if (note != nullptr)
    {
        note->message = low;
        note->secondMessage = high;
    }
    initLane();
    vector->setLaneActive(getLane(), true);
    vector->stampChanged();
    state = stateSounding;
    // A legato move keeps the voice's modulators running; the voice model
    // starts the voice again, or, legato, moves its pitch to the new key.
    if (ProgramPatchBase* patch = getPatch())
    {
        if (VoiceModulators* modulators = patch->getVoiceModulators())
            modulators->retriggerVoice(*vector, getLane(), legato);
        VoiceModelVoiceHooks::startVoice(*this, legato);
    }
}

void Voice::linkAfter(Voice& earlier)
{
    // Linking a voice after itself would make a ring that the searches never leave.
    if (&earlier == this)
        return;
    // Must come before earlier.nextLinked is read, as this voice may be that neighbour. With A, B,
    // C linked, moving B after A first leaves A, C and then restores A, B, C; read too early, B
    // would link to itself.
    unlink();
    previousLinked = &earlier;
    nextLinked = earlier.nextLinked;
    if (nextLinked != nullptr)
        nextLinked->previousLinked = this;
    earlier.nextLinked = this;
}

void Voice::unlink()
{
    if (previousLinked != nullptr)
        previousLinked->nextLinked = nextLinked;
    if (nextLinked != nullptr)
        nextLinked->previousLinked = previousLinked;
    // Cleared so that a repeated call does not disturb the former neighbours.
    previousLinked = nullptr;
    nextLinked = nullptr;
}

ProgramPatchBase* Voice::getHandOverPatch() const
{
    return note != nullptr ? note->handOverPatch : nullptr;
}

// Looks through the later voices first and then the earlier ones, nearest first in both
// directions. Without a wanted patch any sounding voice will do, unless its patch refuses the
// hand-over. The voice itself is never returned, as both walks start at its neighbours.
Voice* Voice::findHandOverVoice() const
{
    const ProgramPatchBase* wanted = getHandOverPatch();
    auto takesOver = [wanted](const Voice& linked) {
        const ProgramPatchBase* patch = linked.getPatch();
        return linked.isSounding() && (wanted == nullptr || patch == wanted) &&
               (patch == nullptr || !patch->refusesVoiceHandOver());
    };
    for (Voice* linked = nextLinked; linked != nullptr; linked = linked->nextLinked)
        if (takesOver(*linked))
            return linked;
    for (Voice* linked = previousLinked; linked != nullptr; linked = linked->previousLinked)
        if (takesOver(*linked))
            return linked;
    return nullptr;
}

bool Voice::consumeDelay(int32_t n)
{
    // Taking off at most what is left keeps the counter from going below 0. A delay of 100 in
    // steps of 64 goes to 36 and then to 0, where the result turns true; a delay of 0 is over at
    // once.
    delayCounter -= std::min(n, delayCounter);
    return delayCounter <= 0;
}

} // namespace Calypter
