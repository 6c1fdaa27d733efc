#pragma once

#include "MIDI/MidiClockPhase.h"
#include "Object/Object.h"
#include "SubRate/Components/RhythmicStepGenerator/TempoClockReader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
struct EditResources;
struct EngineResources;
class MidiClockBroadcaster;
class MidiClockSync;
class MidiDeviceGroup;
class ServerObject;
class TimedMeterValue;

/** The instrument's musical clock, counted in MIDI clocks (24 per quarter
    note). Once per audio block it advances one clock per sound-transition
    slot from that slot's performance tempo, or follows MIDI clock received
    on an external input when "Midi Clock Source" allows it; it publishes
    the tempo ("Current Tempo"), the beat LED ("Tempo LED") and "Using Ext
    Clock", and can send MIDI clock through a broadcaster.

    Units: a rate is in clocks per audio block (64 frames at 48 kHz); the
    tempo in BPM is the rate x 1875 (120 BPM = 0.064). Positions and
    increments are 32.32 fixed point (the integer part counts clocks). The
    log-tempo of a rate is log2(rate x 15.625) = log2(tempo / 120).

    Inactive until the first setPerformanceTempo. processBlock runs on the
    audio thread, takes no lock and allocates nothing: meters are written by
    atomic compare-and-swap, the LED through the context's edit-transaction
    FIFOs. The tempo setters are called from the performances' threads and
    store the increments atomically. The context owns the manager and
    deletes it first in its teardown.

    As the step generators' TempoClockReader it answers a slot's clock as
    the last processBlock left it (sub-rate threads, after the block's clock
    step). */
class MidiSyncManager : public Object::Listener, public MidiClockPhaseOwner, public TempoClockReader
{
public:
    enum ClockSource : int32_t
    {
        clockSourceOff = 0,
        clockSourceInternal = 1,
        clockSourceExternal = 2,
        clockSourceAuto = 3
    };

    static constexpr int numSlots = 2;
    static constexpr int clocksPerBeat = 24;
    /** The LED stays lit for 75 blocks (100 ms). */
    static constexpr int32_t ledBlocks = 75;
    static constexpr double bpmPerRate = 1875.0;

    /** A clock as the tempo-synchronised components read it. */
    struct ClockState
    {
        int64_t position = 0;
        int64_t delta = 0;
        double rate = 0.064;
        double deltaClocks = 0.0;
        float logTempo = 0.0f;
    };

    /** A slot's values of the previous block. */
    struct PreviousState
    {
        int64_t delta = 0;
        float logTempo = 0.0f;
        double tempoAtBlockStart = 120.0;
    };

    explicit MidiSyncManager(Context& context);
    /** Deletes the broadcaster and leaves the clock-source parameter. */
    ~MidiSyncManager() override;

    MidiSyncManager(const MidiSyncManager&) = delete;
    MidiSyncManager& operator=(const MidiSyncManager&) = delete;

    /** Listens to the system preferences' "Midi Clock Source" and copies
        its value; finds the meters (resolveMeters). The engine's
        initialisation calls it. */
    void initialise();
    /** Finds "Current Tempo" and "Tempo LED" under the server's "Meters" and
        "Using Ext Clock" in the system preferences; entries not found stay
        as they were. Owner's thread. */
    void resolveMeters();
    /** Uses these meters (each may be null: not written). Owner's thread,
        while no block runs. */
    void attachMeters(TimedMeterValue* currentTempo, ServerObject* tempoLed, TimedMeterValue* usingExtClock);

    /** Copies "Midi Clock Source" again. */
    void objectValueChanged(Object* object, int changeType) override;
    void objectDeleted(Object* object) override;

    /** A performance starts in slot (0 or 1) at tempo BPM: the slot becomes
        current and its increment follows the tempo at once; its phase
        restart (phase, counter and LED countdown 0, clock state taken from
        the global clock) is applied by the audio thread at the start of the
        next block, so no field of the block processing is written from
        another thread. */
    void setPerformanceTempo(int32_t slot, float tempo);
    /** Only the slot's increment follows the tempo. */
    void setSlotTempo(int32_t slot, float tempo);
    /** The tempo in BPM of a slot (indices above 1 read slot 0): the
        external receiver's when one is followed, else the slot's rate x 1875. */
    double getTempo(int32_t slot) const;
    /** Stops the block processing until the next setPerformanceTempo. */
    void clearCurrentSlot() { currentSlot.store(-1); }
    int32_t getCurrentSlot() const { return currentSlot.load(); }

    /** Creates the MIDI clock broadcaster, which sends to the engine's
        external MIDI output; nothing when it exists. */
    void createClockBroadcaster();
    MidiClockBroadcaster* getClockBroadcaster() const override { return clockBroadcaster.get(); }

    /** The block's clock step (audio thread). */
    void processBlock();

    /** Takes a "Midi Clock Source" value (what the listener copies). Any thread. */
    void setClockSource(int32_t source) { clockSource.store(source); }
    /** The clock source in use (0 "Off" until initialise). */
    int32_t getClockSource() const { return clockSource.load(); }
    /** Clocks counted since construction. */
    uint32_t getClockCount() const { return clockCount; }
    const ClockState& getGlobalClock() const { return globalClock; }
    /** The state of slot 0 or 1 (other indices read slot 0). */
    const ClockState& getSlotClock(int32_t slot) const { return slotClocks[slotIndex(slot)]; }
    /** Position, advance and rate of slot index's clock (other indices read slot 0). */
    TempoClockReading readTempoClock(int32_t index) const override;
    const PreviousState& getPreviousState(int32_t slot) const { return previous[slotIndex(slot)]; }
    const MidiClockPhase& getPhase(int32_t slot) const { return phases[slotIndex(slot)]; }
    /** The receiver followed in the last block, or null. */
    MidiClockSync* getExternalReceiver() const { return externalReceiver; }

    /** 2^32 / 1875: the increment of one BPM. */
    static constexpr double incrementPerBpm = 4294967296.0 / 1875.0;
    static uint64_t incrementForTempo(float tempo);
    static float logTempoOfRate(double rate);

private:
    static size_t slotIndex(int32_t slot) { return slot == 1 ? 1u : 0u; }
    MidiDeviceGroup* getExternalGroup() const;
    static bool isInGroup(const MidiDeviceGroup* group, const MidiClockSync* receiver);
    void updateMeters(bool following, int32_t source, int32_t current);
    void updateBeatLed();
    /** Sets the beat LED through the edit FIFOs; false when the FIFO refused it. */
    bool postLed(bool on);
    void readClockSource();
    void applyPendingRestarts();

    Context& context;
    const EditResources& editParts;
    const EngineResources& engineParts;
    std::array<MidiClockPhase, numSlots> phases;
    MidiClockSync* externalReceiver = nullptr;
    MidiClockSync* lastExternalReceiver = nullptr;
    std::atomic<int32_t> clockSource{clockSourceOff};
    uint32_t clockCount = 0;
    ClockState globalClock;
    std::array<ClockState, numSlots> slotClocks;
    std::array<PreviousState, numSlots> previous;
    int32_t ledClockCount = 0;
    int32_t ledCountdown = 0;
    /** What the LED should show, and what was last handed on (audio thread). */
    bool ledWanted = false;
    bool ledPosted = false;
    std::atomic<int32_t> currentSlot{-1};
    /** Bit s: slot s was restarted by setPerformanceTempo; the audio thread
        applies the restart at the start of its next block. */
    std::atomic<uint32_t> pendingRestarts{0};
    std::unique_ptr<MidiClockBroadcaster> clockBroadcaster;

    Object* clockSourceParameter = nullptr;
    TimedMeterValue* tempoMeter = nullptr;
    ServerObject* tempoLed = nullptr;
    TimedMeterValue* usingExtClockMeter = nullptr;
};

} // namespace Calypter
