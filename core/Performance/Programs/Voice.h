#pragma once

#include "Utility/LinkedListGroup.h"

#include <cstdint>

namespace Calypter
{

class MidiMessage;
class ProgramPatchBase;
class SoundingVoiceVector;
class VoiceCluster;
struct VoiceNoteRecord;

/** One voice: one lane of a sounding voice vector, which creates and deletes
    its four voices. Its global number is 4 × the vector's index + its lane.

    It binds its lane to the note record that the program made for it and
    steps through seven states; the voice pool moves it between its lists.
    The voice-model hooks of the states come with the voice models. Used on
    the engine's note path only; allocates nothing. */
class Voice
{
public:
    enum State : int32_t
    {
        stateFree = 0,
        /** Allocated, waiting (its delay runs). */
        stateQueuedForStart = 1,
        /** Allocated, key already released. */
        stateQueuedAndReleased = 2,
        stateSounding = 3,
        stateReleasing = 4,
        /** Cut short. */
        stateDamped = 5,
        stateStopped = 6
    };

    Voice(SoundingVoiceVector& vector, int32_t voiceIndex);

    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    SoundingVoiceVector& getVector() const { return *vector; }
    /** The global voice number. */
    int32_t getVoiceIndex() const { return voiceIndex; }
    /** The voice's lane of its vector, 0-3. */
    int getLane() const { return static_cast<int>(voiceIndex & 3); }
    /** Moves the voice to another vector's lane (the voice pool exchanges two voices). */
    void rebind(SoundingVoiceVector& newVector, int32_t newVoiceIndex)
    {
        vector = &newVector;
        voiceIndex = newVoiceIndex;
    }

    int32_t getState() const { return state; }
    void setState(int32_t newState) { state = newState; }
    bool isFree() const { return state == stateFree; }
    /** State 3 or later. */
    bool isSounding() const { return state >= stateSounding; }

    /** The note record the voice plays; null while it has none. */
    VoiceNoteRecord* getNoteRecord() const { return note; }
    /** Binds a record without changing the state (the voice pool, as it hands the voice out). */
    void setNoteRecord(VoiceNoteRecord* record) { note = record; }
    /** The note record's patch; null without one. */
    ProgramPatchBase* getPatch() const;
    /** The lane's note number. */
    int32_t getNote() const;
    /** The MIDI channel (0..15) of the triggering message; 255 for a
        message of no channel (a system message) or without a record. */
    int32_t getChannel() const;
    /** The voice's index among its patch's voices; -1 when it has none. */
    int32_t getPatchVoiceIndex() const { return patchVoiceIndex; }
    /** The voice's 8-bit key: the Pearson hash of the patch's key byte and
        the index's low byte. */
    uint8_t getIdentityKey() const { return identityKey; }
    /** Stores index and the key computed from it and the key byte of the
        record's patch (the patch, as the voice begins to sound). */
    void setPatchVoiceIndex(int32_t index);
    /** The same with the patch's key byte given. */
    void setPatchVoiceIndex(int32_t index, uint8_t patchKey);
    /** Index -1, key 0. */
    void clearPatchVoiceIndex()
    {
        patchVoiceIndex = -1;
        identityKey = 0;
    }

    VoiceCluster* getCluster() const { return cluster; }
    void setCluster(VoiceCluster* newCluster) { cluster = newCluster; }

    // --- Life cycle ------------------------------------------------------------
    /** Binds the record, sets up the lane from it, loads the delay and enters state 1. */
    void start(VoiceNoteRecord* record, bool startFlag);
    /** The lane from the note record: folded note and trigger note, velocity
        (a chord note's scaled by the chord velocity unless the program's
        chord velocity is fixed), release velocity 0, the note's random value. */
    void initLane();
    /** Advances the vector's generator four times: two unipolar, then two
        bipolar random values of the lane. */
    void seedRandomSources();
    /** A note that sounds at once: the record takes both messages and value,
        its chord note's offset and velocity; unless legato fresh seeds and
        random values; the lane, the model's start hook, state 3, the lane pitch. */
    void startNote(const MidiMessage& triggerMessage, const MidiMessage& secondMessage, int32_t value, bool legato,
                   int32_t extra);
    /** The voice model's query hook for the voice. */
    int32_t query(uint8_t what);
    /** State 2; the release velocity is kept for when the voice begins to sound. */
    void keyReleasedEarly(int32_t releaseVelocity);
    /** The lane becomes active, state 3; from state 2 it goes on to its release at once. */
    void beginSounding();
    /** Release velocity min(v, 64), state 4. */
    void beginRelease(int32_t releaseVelocity);
    void setReleaseVelocity(int32_t releaseVelocity);
    /** State 5. */
    void cut();
    /** State 6, lane inactive. */
    void stop();
    /** Gives the note record back to the context's pool; state 0, lane inactive. */
    void free();
    /** Counts n blocks off the delay; true when it has run out. */
    bool consumeDelay(int32_t n);
    int32_t getDelayCounter() const { return delayCounter; }
    void extendDelay(int32_t n) { delayCounter += n; }
    int32_t getPendingReleaseVelocity() const { return pendingReleaseVelocity; }
    int32_t getReleaseVelocity() const { return releaseVelocity; }
    /** Passes a key event to the patch when the voice sounds (state above 2):
        kind 0 released, 1 held by sostenuto, 2 held by the damper. */
    void sendPatchEvent(int32_t value, int32_t kind);
    /** The key of a sounding voice was struck again. */
    void sendRestrike(int32_t velocity);
    /** True when the program's Hold keeps the voice's note. */
    bool isHeld() const;
    /** Moves the voice to new notes: the record's messages become low and
        high, the lane is rewritten; state 3 afterwards. */
    void retrigger(const MidiMessage& low, const MidiMessage& high, bool legato, bool legatoReturn);

    /** The voice's current output peak (0-1); set by the voice processing. */
    float getLevel() const { return level; }
    void setLevel(float newLevel) { level = newLevel; }

    // --- Linked voices -----------------------------------------------------------
    /** Links the voice into the chain of earlier, right behind it: the voice
        model links a voice that takes over from earlier. The voice leaves a
        chain it was in first. */
    void linkAfter(Voice& earlier);
    /** Leaves its chain; the voices before and behind it link up. Freeing does it. */
    void unlink();
    /** The next voice of its chain (forward) and the one before it (backward); null at the ends. */
    Voice* getNextLinked() const { return nextLinked; }
    Voice* getPreviousLinked() const { return previousLinked; }
    /** The patch its note record names to take over from; null for none. */
    ProgramPatchBase* getHandOverPatch() const;
    /** The voice whose modulator state this voice takes over as it starts:
        the first of its forward chain, then of its backward chain, that
        sounds (state 3 or later), plays the hand-over patch when the note
        names one, and whose patch does not refuse the hand-over; null for
        none, the voice starts fresh. */
    Voice* findHandOverVoice() const;

    // --- Links -------------------------------------------------------------------
    /** In the voice pool's usage lists. */
    ListLink<Voice> usageLink;
    /** In its cluster's voice list. */
    ListLink<Voice> clusterLink;

    /** In the allocator's lists: all voices of the patch, by channel and
        note, by exclusive group, waiting for the countdown. */
    ListLink<Voice> patchLink;
    ListLink<Voice> channelNoteLink;
    ListLink<Voice> groupLink;
    ListLink<Voice> countdownLink;

    static ListLink<Voice>& usageLinkOf(Voice& voice) { return voice.usageLink; }
    static ListLink<Voice>& clusterLinkOf(Voice& voice) { return voice.clusterLink; }
    static ListLink<Voice>& patchLinkOf(Voice& voice) { return voice.patchLink; }
    static ListLink<Voice>& channelNoteLinkOf(Voice& voice) { return voice.channelNoteLink; }
    static ListLink<Voice>& groupLinkOf(Voice& voice) { return voice.groupLink; }
    static ListLink<Voice>& countdownLinkOf(Voice& voice) { return voice.countdownLink; }

private:
    /** The note record's vector EG takes the voice that starts sounding. */
    void followVectorEG();

    SoundingVoiceVector* vector;
    int32_t voiceIndex;
    int32_t state = stateFree;
    VoiceNoteRecord* note = nullptr;
    VoiceCluster* cluster = nullptr;
    int32_t pendingReleaseVelocity = 0;
    int32_t releaseVelocity = 0;
    int32_t delayCounter = 0;
    float level = 0.0f;
    int32_t patchVoiceIndex = -1;
    uint8_t identityKey = 0;
    Voice* nextLinked = nullptr;
    Voice* previousLinked = nullptr;
};

} // namespace Calypter
