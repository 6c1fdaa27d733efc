#pragma once

#include "Performance/VectorEG/PerformanceVectorEG.h"

#include <cstdint>

namespace Calypter
{

class PerformanceSoundServices;
class VectorEGPool;

/** The vector envelope of one played note, taken from the engine's
    vector-EG pool at the note-on and given back once its last voice is
    freed with nothing pending. Its run starts when the first voice sounds
    and is released at the note-off, or later while the damper or the
    sostenuto pedal holds the note.

    Engine thread only. */
class PerformanceNoteVectorEG : public PerformanceVectorEG
{
public:
    PerformanceNoteVectorEG(VectorEGPool& pool, int32_t poolIndex);

    /** The first voice makes the run active (reset, start pending); every
        voice gets the start position of the Vector EG lane and the weights. */
    void addVoice(Voice& voice) override;
    /** As the base; with no voice and nothing pending left it is freed. */
    void removeVoice(Voice& voice) override;
    void dropPendingNote() override;

    /** Taken for a note-on: the note's data, flags and counts cleared. */
    void assign(PerformanceSoundServices& owner, int32_t noteChannel, int32_t noteNumber, int32_t noteVelocity);
    /** Free again: no performance, no voices. */
    void unassign();

    int32_t getPoolIndex() const { return poolIndex; }
    PerformanceSoundServices* getPerformance() const { return performance; }
    /** The MIDI channel of its note-on (0 to 15). */
    int32_t getChannel() const { return channel; }
    int32_t getNote() const { return note; }
    int32_t getVelocity() const { return velocity; }
    int32_t getReleaseVelocity() const { return releaseVelocity; }
    void setReleaseVelocity(int32_t value) { releaseVelocity = value; }
    bool isStartPending() const { return startPending != 0; }
    void setStartPending(bool pending) { startPending = pending ? 1 : 0; }
    bool isReleased() const { return released != 0; }
    void setReleased(bool value) { released = value ? 1 : 0; }
    /** Whether nothing follows it any more: no voice and no pending note. */
    bool isUnused() const { return voices.empty() && pendingCount == 0; }

private:
    VectorEGPool& pool;
    const int32_t poolIndex;
    PerformanceSoundServices* performance = nullptr;
    int32_t channel = 0;
    int32_t note = 0;
    int32_t velocity = 0;
    int32_t releaseVelocity = 0;
    uint8_t startPending = 0;
    uint8_t released = 0;
};

} // namespace Calypter
