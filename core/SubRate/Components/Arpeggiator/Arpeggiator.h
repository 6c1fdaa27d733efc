#pragma once

#include "SubRate/Components/Arpeggiator/ArpEngine.h"
#include "SubRate/Components/Arpeggiator/ArpParameters.h"
#include "SubRate/Components/Arpeggiator/ArpSoundingNotes.h"

#include <cstdint>

class ArpeggiatorOwner;

/** The arpeggiator's front: the note engine, its sounding notes, the
    settings in a pending copy (written by the owner) and an active copy
    (taken over at the next process), and the running flag.

    Everything runs on the thread that processes the owner's arpeggiator
    (construction and setOwner excepted); nothing allocates. */
class Arpeggiator
{
public:
    /** Tempo clocks (24 per quarter) of each division, for the grid query. */
    static constexpr int32_t gridClocks[8] = {2, 3, 4, 6, 8, 12, 16, 24};
    static constexpr uint32_t allTicks = 0xFFFFFFFFu;

    Arpeggiator();
    virtual ~Arpeggiator() = default;

    Arpeggiator(const Arpeggiator&) = delete;
    Arpeggiator& operator=(const Arpeggiator&) = delete;

    /** The owner of the front, the engine and the sounding notes (not owned). */
    void setOwner(ArpeggiatorOwner* owner);
    /** Stores ticksPerQuarter, resets the engine and forgets the sounding notes silently. */
    void setResolution(int32_t ticksPerQuarter);
    void start();
    /** Ends the sounding notes and resets the engine. */
    void stop();
    /** With releaseAll the sounding notes end; then the clock rewinds
        (immediate: to before the first tick). */
    void resetPosition(bool releaseAll, bool immediate);
    /** Engine reset at 480 ticks per quarter keeping the step length. */
    void restartCore();

    /** Advances by ticks and sends the due notes; the ticks until the next
        call is needed. */
    uint32_t process(uint32_t ticks);
    /** Jumps to the song position numerator / denominator quarters, ending
        the sounding notes, and sends what is due there. */
    uint32_t processAtSongPosition(int32_t numerator, int32_t denominator);

    /** A key press (velocity 0: a release). True when the owner is to play
        it itself. outRestarted: the pattern restarted; outStartDelay: the
        grid delay in tempo clocks when the clock of performance slot
        clockIndex supplied one. */
    bool keyEvent(int32_t key, int32_t velocity, bool& outRestarted, int32_t clockIndex, double& outStartDelay);
    /** A key release; true when the owner is to receive it itself. */
    bool releaseNote(int32_t key, int32_t velocity);

    /** Takes the pending settings over when they are marked dirty. */
    void applyPendingParameters();

    ArpParameters& getPendingParameters() { return pending; }
    const ArpParameters& getActiveParameters() const { return active; }
    bool isRunning() const { return running != 0; }
    ArpEngine& getEngine() { return engine; }
    const ArpEngine& getEngine() const { return engine; }
    ArpSoundingNotes& getSoundingNotes() { return sounding; }
    int32_t getTicksPerQuarter() const { return ticksPerQuarter; }

private:
    void releaseAllSounding();
    uint32_t dispatch();
    void restart(int32_t restartState, bool& outRestarted);

    ArpEngine engine;
    ArpSoundingNotes sounding;
    uint8_t running = 0;
    int32_t ticksPerQuarter = ArpSharedState::defaultTicksPerQuarter;
    ArpParameters pending;
    ArpParameters active;
};
