#pragma once

#include "SubRate/Midi/MidiControllers.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

class MidiMessage;

/** The state of one MIDI channel's performance controls: held keys, last
    note and velocities, the 128 controllers, poly and channel pressure,
    pitch bend, three smoothed controller lanes (controllers 1, 16 and 17;
    lane 3 is never driven) and four gate flags. Updated message by message
    and advanced once per sub-rate block by its owner, on the engine's
    processing thread; modulation sources read it.

    A flat record without virtual operations, copied by value: nothing here
    allocates. Held keys live in a fixed array of 128; when it is full the
    oldest key goes. Time stamps are the engine's sub-rate block count. */
class ChannelValuesBase
{
public:
    static constexpr int numControllers = 128;
    static constexpr int numLanes = 4;
    static constexpr int maxHeldKeys = 128;
    /** Controller 64 at this value or above holds the damper down. */
    static constexpr uint8_t damperDownValue = 80;
    /** Blocks the note-on triggers stay low after a note-on. */
    static constexpr uint8_t triggerHoldBlocks = 16;
    /** Blocks the gates wait when a note-on follows a release in its block. */
    static constexpr uint8_t gateDelayBlocks = 2;

    /** Receive-flags word: damper in the low byte, other controllers in the high byte. */
    static constexpr uint16_t receiveDamperFlag = 0x0001;
    static constexpr uint16_t receiveControllersFlag = 0x0100;
    static constexpr uint16_t receiveAll = receiveDamperFlag | receiveControllersFlag;

    /** The smoothing coefficients, chosen by how far a target jumps. */
    static constexpr float slowCoefficient = 0.031744003f;
    static constexpr float mediumCoefficient = 0.1719f;
    static constexpr float fastCoefficient = 0.75f;

    struct Controller
    {
        uint8_t value = 0;
        /** 1 once a message for the controller arrived. */
        uint8_t received = 0;
    };

    /** A value smoothed toward its target once per block. */
    struct SmoothedValue
    {
        float target = 0.0f;
        float coefficient = 1.0f;
        double state = 0.0;

        /** Target, state and value at once, coefficient 1.0. */
        void jumpTo(float value);
        void advance();
    };

    /** The defaults of the control-change descriptor table, no key held. */
    ChannelValuesBase();

    /** Controllers, lanes, bend and pressures back to the table's defaults
        at once, the poly pressure table cleared, then resetNoteState. */
    void resetToDefaults();
    /** No key held; last note 60, velocity 100, release velocity 0, top note
        60; gates and triggers as the damper gives; countdowns and the gate
        change time 0. */
    void resetNoteState();
    /** Controller and poly pressure tables, lane targets, bend and pressures
        from source, each at its target at once (a copy never glides). The
        receive flags, held keys, note bytes and gates stay. */
    void copyControllerState(const ChannelValuesBase& source);
    /** copyControllerState, then resetNoteState: the reset of an owner that
        (re)starts, with the prototype as source. */
    void loadControllerState(const ChannelValuesBase& source);
    /** Every key's poly pressure back to 0. */
    void clearPolyPressure()
    {
        renewHeadStamp();
        polyPressure.fill(0);
    }
    /** A full copy of every field, held keys included. The keys, controllers
        and pressure tables are copied only when they differ from other's:
        a record that took a copy and neither changed since has the same
        head stamp. */
    void copyFrom(const ChannelValuesBase& other)
    {
        if (headStamp == other.headStamp)
            copyTailFrom(other);
        else
            *this = other;
    }
    /** Stores the receive flags, takes the controller state from source
        (receive controllers) or defaults, the controller-64 entry from
        source (receive damper) or defaults, then resetNoteState. */
    void initialiseFromSource(uint16_t receiveFlags, const ChannelValuesBase& defaults, const ChannelValuesBase& source);
    /** Changes the receive flags: a changed controllers flag copies the
        controller state again from source (set) or defaults (clear),
        keeping controller 64; a changed damper flag takes controller 64 from
        source or defaults, and a damper then up releases at timeStamp. */
    void setReceiveFlags(int32_t timeStamp, uint16_t receiveFlags, const ChannelValuesBase& defaults,
                         const ChannelValuesBase& source);

    /** Takes one channel message at block timeStamp: notes always; controller
        64 with receive damper; other controllers, poly and channel pressure
        and pitch bend with receive controllers. Anything else, and a message
        too short for its kind, changes nothing. */
    void processMidiMessage(int32_t timeStamp, const MidiMessage& message);
    void processMidiMessage(int32_t timeStamp, const uint8_t* bytes, int32_t size);
    /** False only for a controller, pressure or bend message that the receive
        flags filter. */
    bool acceptsMessage(const MidiMessage& message) const;
    /** One sub-rate block: smoothing, then the trigger and gate countdowns. */
    void advanceBlock();

    // --- Reading ----------------------------------------------------------------
    uint16_t getReceiveFlags() const { return static_cast<uint16_t>(receiveDamper | receiveControllers << 8); }
    bool receivesDamper() const { return receiveDamper != 0; }
    bool receivesControllers() const { return receiveControllers != 0; }
    int getNumHeldKeys() const { return numHeldKeys; }
    /** The index-th held key in press order; 0 outside the held keys. */
    uint8_t getHeldKey(int index) const
    {
        return index >= 0 && index < numHeldKeys ? heldKeys[static_cast<std::size_t>(index)] : 0;
    }
    uint8_t getLastNote() const { return lastNote; }
    uint8_t getLastVelocity() const { return lastVelocity; }
    uint8_t getLastReleaseVelocity() const { return lastReleaseVelocity; }
    uint8_t getTopNote() const { return topNote; }
    /** The controller's entry; controller 0's for a number outside 0..127. */
    const Controller& getController(int number) const
    {
        return controllers[static_cast<std::size_t>(number >= 0 && number < numControllers ? number : 0)];
    }
    uint8_t getPolyPressure(int note) const { return polyPressure[static_cast<std::size_t>(note & 127)]; }
    float getLaneTarget(int lane) const { return laneTargets[static_cast<std::size_t>(lane & 3)]; }
    float getLaneCoefficient(int lane) const { return laneCoefficients[static_cast<std::size_t>(lane & 3)]; }
    double getLaneState(int lane) const { return laneStates[static_cast<std::size_t>(lane & 3)]; }
    const SmoothedValue& getPitchBend() const { return pitchBend; }
    const SmoothedValue& getChannelPressure() const { return channelPressure; }
    const SmoothedValue& getTopNotePressure() const { return topNotePressure; }
    bool isDamperDown() const { return controllers[MidiController::sustain].value >= damperDownValue; }
    bool getGate() const { return gate != 0; }
    bool getGatePlusDamper() const { return gatePlusDamper != 0; }
    bool getNoteOnTrigger() const { return noteOnTrigger != 0; }
    bool getNoteOnTriggerPlusDamper() const { return noteOnTriggerPlusDamper != 0; }
    /** Flips with every note-on. */
    bool getNoteToggle() const { return noteToggle != 0; }
    uint8_t getTriggerHoldCountdown() const { return triggerHoldCountdown; }
    uint8_t getGateDelayCountdown() const { return gateDelayCountdown; }
    int32_t getGateChangeTime() const { return gateChangeTime; }

    /** The coefficient for a jump of distance: slow up to slowLimit, medium
        up to mediumLimit, fast above. */
    static float selectCoefficient(float distance, float slowLimit, float mediumLimit);

private:
    void noteOn(int32_t timeStamp, uint8_t key, uint8_t velocity);
    void noteOff(int32_t timeStamp, uint8_t key, uint8_t releaseVelocity);
    void controlChange(int32_t timeStamp, uint8_t number, uint8_t value);
    void polyPressureChange(uint8_t key, uint8_t value);
    void pitchBendChange(uint8_t low, uint8_t high);
    /** The newest held key becomes the top note, its pressure at once. */
    void followNewestKey();
    /** Gates down (gate plus damper as the damper gives), a pending delayed
        opening cancelled; runs only while no key is held, so a lifted damper
        never drops the gate of a held key. */
    void releaseIfNoKeyHeld(int32_t timeStamp);
    void copyDamperFrom(const ChannelValuesBase& source)
    {
        controllers[MidiController::sustain] = source.controllers[MidiController::sustain];
    }
    /** A new stamp, unique in the process, for a head that changes. */
    void renewHeadStamp();
    /** The fields from laneTargets on (those the block step changes). */
    void copyTailFrom(const ChannelValuesBase& other);

    // The head: the fields before laneTargets, identified by headStamp. Every
    // change of them takes a new stamp; copies carry the stamp along, so two
    // records with equal stamps have equal heads.
    uint64_t headStamp = 0;
    uint8_t receiveDamper = 1;
    uint8_t receiveControllers = 1;
    uint8_t numHeldKeys = 0;
    uint8_t lastNote = 60;
    uint8_t lastVelocity = 100;
    uint8_t lastReleaseVelocity = 0;
    uint8_t topNote = 60;
    std::array<uint8_t, maxHeldKeys> heldKeys{};
    std::array<Controller, numControllers> controllers{};
    std::array<uint8_t, numControllers> polyPressure{};
    std::array<float, numLanes> laneTargets{};
    std::array<float, numLanes> laneCoefficients{};
    std::array<double, numLanes> laneStates{};
    SmoothedValue pitchBend;
    SmoothedValue channelPressure;
    SmoothedValue topNotePressure;
    uint8_t gate = 0;
    uint8_t gatePlusDamper = 0;
    uint8_t noteOnTrigger = 0;
    uint8_t noteOnTriggerPlusDamper = 0;
    uint8_t noteToggle = 0;
    uint8_t triggerHoldCountdown = 0;
    uint8_t gateDelayCountdown = 0;
    int32_t gateChangeTime = 0;
};

} // namespace Calypter
