#pragma once

#include <cstdint>

namespace Calypter
{

class SoundingVoiceVector;

/** One voice: one lane of a sounding voice vector, which creates and deletes
    its four voices. Its global number is 4 × the vector's index + its lane.
    So far it carries its vector, number and state; the voice processing
    adds the rest. */
class Voice
{
public:
    enum State : int32_t
    {
        stateFree = 0,
        stateQueuedForStart = 1,
        stateQueuedAndReleased = 2,
        stateSounding = 3,
        stateReleasing = 4,
        stateDamped = 5,
        stateStopped = 6
    };

    Voice(SoundingVoiceVector& vector, int32_t voiceIndex);

    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    SoundingVoiceVector& getVector() const { return vector; }
    /** The global voice number. */
    int32_t getVoiceIndex() const { return voiceIndex; }
    /** The voice's lane of its vector, 0-3. */
    int getLane() const { return static_cast<int>(voiceIndex & 3); }

    int32_t getState() const { return state; }
    void setState(int32_t newState) { state = newState; }
    bool isFree() const { return state == stateFree; }

private:
    SoundingVoiceVector& vector;
    const int32_t voiceIndex;
    int32_t state = stateFree;
};

} // namespace Calypter
