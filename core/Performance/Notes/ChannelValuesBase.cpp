/*
 * Tracks the playing state of one MIDI channel: held keys, gates, triggers, controllers, bend and
 * pressures. Messages change notes and controllers at once, but give smoothed values only a new
 * target and a coefficient. advanceBlock then moves the smoothed states one step and counts down
 * the trigger hold and the delayed gate opening. The note, controller and poly-pressure handlers
 * renew the head stamp; the bend, channel-pressure and block steps do not. Everything from
 * laneTargets to the end of the object forms the tail, which can be copied by itself.
 */
#include "Performance/Notes/ChannelValuesBase.h"

#include "MIDI/ControlChangeDescriptorTable.h"
#include "MIDI/MidiMessage.h"
#include "Parameter/Modulation/SmoothedQuad.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "SubRate/Midi/MidiNotes.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Calypter
{
namespace
{
/** The controllers of the three smoothed lanes. */
constexpr uint8_t laneControllers[3] = {MidiController::modulation, MidiController::generalPurpose1,
                                        MidiController::generalPurpose2};

// Gives -1 for a controller without a lane; lanes after the third belong to no controller.
int laneOfController(uint8_t number)
{
    for (int lane = 0; lane < 3; ++lane)
        if (laneControllers[lane] == number)
            return lane;
    return -1;
}

/** The last head stamp handed out. */
std::atomic<uint64_t> lastHeadStamp{0};
} // namespace

// offsetof needs standard layout and memcpy needs trivially copyable members, so adding a virtual
// function or a std::vector to the class would break copyTailFrom.
static_assert(std::is_standard_layout_v<ChannelValuesBase> && std::is_trivially_copyable_v<ChannelValuesBase>,
              "the tail copy copies bytes");

void ChannelValuesBase::renewHeadStamp()
{
    // fetch_add returns the old count, so the first stamp is 1. The increment is atomic even when
    // relaxed, so two records never draw the same number.
    headStamp = lastHeadStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ChannelValuesBase::copyTailFrom(const ChannelValuesBase& other)
{
    // A field's place in the class decides whether it is copied: before laneTargets it is not,
    // from there on it is.
    constexpr size_t tail = offsetof(ChannelValuesBase, laneTargets);
    static_assert(tail % 8 == 0 && sizeof(ChannelValuesBase) % 8 == 0, "the tail is copied in 8-byte words");
    if (&other == this)
        return;
    // Word by word through a register: the block step has just stored the
    // smoothed states as single doubles, and a wider load across them would
    // wait until those stores are written back.
    const char* from = reinterpret_cast<const char*>(&other) + tail;
    char* to = reinterpret_cast<char*>(this) + tail;
    for (size_t offset = 0; offset < sizeof(ChannelValuesBase) - tail; offset += 8)
    {
        uint64_t word;
        std::memcpy(&word, from + offset, sizeof word);
#if defined(__GNUC__)
        // The empty asm claims to change word, which keeps the compiler from merging the steps
        // into wider loads.
        asm("" : "+r"(word));
#endif
        std::memcpy(to + offset, &word, sizeof word);
    }
}

void ChannelValuesBase::SmoothedValue::jumpTo(float value)
{
    target = value;
    // With a coefficient of 1 the next advance leaves the state on the target.
    coefficient = 1.0f;
    state = value;
}

void ChannelValuesBase::SmoothedValue::advance()
{
    // Covers a fixed share of the remaining distance: from 0 towards 64 with a coefficient of 0.25
    // the state goes to 16, then 28.
    state += (static_cast<double>(target) - state) * static_cast<double>(coefficient);
}

ChannelValuesBase::ChannelValuesBase()
{
    resetToDefaults();
}

float ChannelValuesBase::selectCoefficient(float distance, float slowLimit, float mediumLimit)
{
    // Small moves glide and large ones follow faster, each limit belonging to the slower side.
    // With limits 2 and 6, a distance of 2 is slow, 6 medium and 7 fast.
    return distance <= slowLimit ? slowCoefficient : distance <= mediumLimit ? mediumCoefficient : fastCoefficient;
}

void ChannelValuesBase::resetToDefaults()
{
    renewHeadStamp();
    const ControlChangeDescriptorTable* table = ControlChangeDescriptorTable::getInstance();
    for (int number = 0; number < numControllers; ++number)
        controllers[static_cast<size_t>(number)] = {
            table != nullptr ? table->getEntry(static_cast<uint32_t>(number)).defaultValue : uint8_t{0}, 0};
    // Reads the controllers filled in just above, so the lanes start on their defaults without a
    // glide.
    for (int lane = 0; lane < numLanes; ++lane)
    {
        const float value = lane < 3 ? controllers[laneControllers[lane]].value : 0.0f;
        laneTargets[static_cast<size_t>(lane)] = value;
        laneCoefficients[static_cast<size_t>(lane)] = 1.0f;
        laneStates[static_cast<size_t>(lane)] = value;
    }
    pitchBend.jumpTo(0.0f);
    channelPressure.jumpTo(0.0f);
    topNotePressure.jumpTo(0.0f);
    polyPressure.fill(0);
    // Comes last because it derives the damper gates from the damper state set above.
    resetNoteState();
}

void ChannelValuesBase::resetNoteState()
{
    renewHeadStamp();
    // Only the first numHeldKeys entries of heldKeys count, so the old keys need no clearing.
    numHeldKeys = 0;
    lastNote = 60;
    lastVelocity = 100;
    lastReleaseVelocity = 0;
    topNote = 60;
    gate = 0;
    // A damper that is down keeps this gate open with no key held.
    gatePlusDamper = isDamperDown() ? 1 : 0;
    noteOnTrigger = 0;
    noteOnTriggerPlusDamper = gatePlusDamper;
    triggerHoldCountdown = 0;
    gateDelayCountdown = 0;
    gateChangeTime = 0;
}

void ChannelValuesBase::copyControllerState(const ChannelValuesBase& source)
{
    renewHeadStamp();
    controllers = source.controllers;
    polyPressure = source.polyPressure;
    for (size_t lane = 0; lane < numLanes; ++lane)
    {
        laneTargets[lane] = source.laneTargets[lane];
        laneCoefficients[lane] = 1.0f;
        // Takes the source's target, not its state: a glide under way in the source is not
        // continued here. Bend and pressures below do the same.
        laneStates[lane] = source.laneTargets[lane];
    }
    pitchBend.jumpTo(source.pitchBend.target);
    channelPressure.jumpTo(source.channelPressure.target);
    topNotePressure.jumpTo(source.topNotePressure.target);
}

void ChannelValuesBase::loadControllerState(const ChannelValuesBase& source)
{
    copyControllerState(source);
    resetNoteState();
}

void ChannelValuesBase::initialiseFromSource(uint16_t receiveFlags, const ChannelValuesBase& defaults,
                                             const ChannelValuesBase& source)
{
    renewHeadStamp();
    // The low byte switches the damper and the high byte all other controllers, bend and
    // pressures: 0x0001 receives only the damper, 0x0100 everything but the damper.
    receiveDamper = (receiveFlags & 0x00FF) != 0 ? 1 : 0;
    receiveControllers = (receiveFlags & 0xFF00) != 0 ? 1 : 0;
    copyControllerState(receiveControllers != 0 ? source : defaults);
    // Must follow copyControllerState, which overwrites the damper entry along with the other
    // controllers.
    copyDamperFrom(receiveDamper != 0 ? source : defaults);
    resetNoteState();
}

void ChannelValuesBase::setReceiveFlags(int32_t timeStamp, uint16_t receiveFlags, const ChannelValuesBase& defaults,
                                        const ChannelValuesBase& source)
{
    renewHeadStamp();
    const uint8_t newDamper = (receiveFlags & 0x00FF) != 0 ? 1 : 0;
    const uint8_t newControllers = (receiveFlags & 0xFF00) != 0 ? 1 : 0;
    if (newControllers != receiveControllers)
    {
        // The damper has its own flag, so its entry is kept aside while the whole controller array
        // is replaced.
        const Controller damper = controllers[MidiController::sustain];
        copyControllerState(newControllers != 0 ? source : defaults);
        controllers[MidiController::sustain] = damper;
    }
    if (newDamper != receiveDamper)
    {
        copyDamperFrom(newDamper != 0 ? source : defaults);
        if (!isDamperDown())
            releaseIfNoKeyHeld(timeStamp);
    }
    // Stored last, since the comparisons above need the old flags.
    receiveDamper = newDamper;
    receiveControllers = newControllers;
}

// Applies the receive flags as processMidiMessage does, but changes nothing. Empty messages and
// kinds the flags do not govern, notes among them, are accepted.
bool ChannelValuesBase::acceptsMessage(const MidiMessage& message) const
{
    if (message.getSize() < 1)
        return true;
    const uint8_t* bytes = message.getData();
    switch (MidiStatus::kindOf(bytes[0]))
    {
        case MidiStatus::controller:
            if (message.getSize() >= 2 && bytes[1] == MidiController::sustain)
                return receiveDamper != 0;
            return receiveControllers != 0;
        case MidiStatus::polyPressure:
        case MidiStatus::channelPressure:
        case MidiStatus::pitchBend:
            return receiveControllers != 0;
        default:
            return true;
    }
}

void ChannelValuesBase::processMidiMessage(int32_t timeStamp, const MidiMessage& message)
{
    processMidiMessage(timeStamp, message.getData(), message.getSize());
}

void ChannelValuesBase::processMidiMessage(int32_t timeStamp, const uint8_t* bytes, int32_t size)
{
    if (bytes == nullptr || size < 2)
        return;
    const uint8_t kind = MidiStatus::kindOf(bytes[0]);
    const uint8_t data1 = MidiData::bitsOf(bytes[1]);
    // Handled before the three-byte check because channel pressure carries a single data byte.
    if (kind == MidiStatus::channelPressure)
    {
        if (receiveControllers != 0)
        {
            const float value = data1;
            // The distance is measured from the previous target, not from the state still gliding
            // towards it.
            channelPressure.coefficient = selectCoefficient(std::fabs(value - channelPressure.target), 2.0f, 6.0f);
            channelPressure.target = value;
        }
        return;
    }
    if (size < 3)
        return;
    const uint8_t data2 = MidiData::bitsOf(bytes[2]);
    switch (kind)
    {
        case MidiStatus::noteOn:
            // In MIDI a note-on with velocity 0 is a note-off; it carries no release velocity, so
            // the default is used.
            if (data2 > 0)
                noteOn(timeStamp, data1, data2);
            else
                noteOff(timeStamp, data1, MidiNote::defaultReleaseVelocity);
            break;
        case MidiStatus::noteOff:
            noteOff(timeStamp, data1, data2);
            break;
        case MidiStatus::controller:
            if (data1 == MidiController::sustain ? receiveDamper != 0 : receiveControllers != 0)
                controlChange(timeStamp, data1, data2);
            break;
        case MidiStatus::polyPressure:
            if (receiveControllers != 0)
                polyPressureChange(data1, data2);
            break;
        case MidiStatus::pitchBend:
            if (receiveControllers != 0)
                pitchBendChange(data1, data2);
            break;
        default:
            break;
    }
}

void ChannelValuesBase::noteOn(int32_t timeStamp, uint8_t key, uint8_t velocity)
{
    renewHeadStamp();
    // When the list is full the oldest key is dropped to make room; its later note-off then finds
    // no entry.
    if (numHeldKeys == maxHeldKeys)
    {
        std::memmove(heldKeys.data(), heldKeys.data() + 1, maxHeldKeys - 1);
        --numHeldKeys;
    }
    heldKeys[numHeldKeys++] = key;
    lastNote = key;
    lastVelocity = velocity;
    // Striking the top key again leaves its pressure glide undisturbed.
    if (key != topNote)
        followNewestKey();
    // The gate closed in this same block, so opening it at once would hide the closing from
    // anything that reads once per block. advanceBlock opens it after gateDelayBlocks steps.
    if (timeStamp == gateChangeTime)
        gateDelayCountdown = gateDelayBlocks;
    else
        gate = gatePlusDamper = 1;
    // Both triggers drop now and advanceBlock raises them after the hold, so even a note played
    // while others are held gives a fresh rise.
    noteOnTrigger = noteOnTriggerPlusDamper = 0;
    noteToggle ^= 1;
    triggerHoldCountdown = triggerHoldBlocks;
}

void ChannelValuesBase::noteOff(int32_t timeStamp, uint8_t key, uint8_t releaseVelocity)
{
    renewHeadStamp();
    // Removes the oldest entry of the key, so a key struck twice needs two note-offs. The order of
    // the others is kept.
    for (int i = 0; i < numHeldKeys; ++i)
        if (heldKeys[static_cast<size_t>(i)] == key)
        {
            std::memmove(heldKeys.data() + i, heldKeys.data() + i + 1, static_cast<size_t>(numHeldKeys - i - 1));
            --numHeldKeys;
            break;
        }
    lastReleaseVelocity = releaseVelocity;
    if (numHeldKeys > 0)
    {
        // With 60 and then 64 held, releasing 64 makes 60 the top note, while releasing 60 changes
        // nothing here. The gate stays open either way.
        if (heldKeys[static_cast<size_t>(numHeldKeys - 1)] != topNote)
            followNewestKey();
        return;
    }
    releaseIfNoKeyHeld(timeStamp);
}

void ChannelValuesBase::followNewestKey()
{
    // Needs at least one held key. The pressure jumps to the new key's stored value, since a glide
    // would start from another key's pressure.
    topNote = heldKeys[static_cast<size_t>(numHeldKeys - 1)];
    topNotePressure.jumpTo(polyPressure[topNote]);
}

void ChannelValuesBase::controlChange(int32_t timeStamp, uint8_t number, uint8_t value)
{
    renewHeadStamp();
    controllers[number] = {value, 1};
    const int lane = laneOfController(number);
    if (lane >= 0)
    {
        const float target = value;
        float& laneTarget = laneTargets[static_cast<size_t>(lane)];
        laneCoefficients[static_cast<size_t>(lane)] = selectCoefficient(std::fabs(target - laneTarget), 2.0f, 3.0f);
        laneTarget = target;
    }
    // The new value is already stored, so the release below sees the damper up.
    if (number == MidiController::sustain && value < damperDownValue)
    {
        releaseIfNoKeyHeld(timeStamp);
    }
    else if (number == MidiController::resetAllControllers)
    {
        // Every controller, bend and pressure back to the defaults at once.
        if (const ChannelValuesPrototype* prototype = ChannelValuesPrototype::getIfExists())
        {
            copyControllerState(*prototype);
        }
        else
        {
            const ChannelValuesBase defaults;
            copyControllerState(defaults);
        }
        // The reset also replaced the damper entry, which may have lifted a damper that was
        // holding the gate.
        releaseIfNoKeyHeld(timeStamp);
    }
}

void ChannelValuesBase::polyPressureChange(uint8_t key, uint8_t value)
{
    renewHeadStamp();
    // Kept for every key, so that followNewestKey can pick it up when the key becomes the top
    // note.
    polyPressure[key] = value;
    if (key == topNote)
    {
        const float target = value;
        topNotePressure.coefficient = selectCoefficient(std::fabs(target - topNotePressure.target), 2.0f, 6.0f);
        topNotePressure.target = target;
    }
}

void ChannelValuesBase::pitchBendChange(uint8_t low, uint8_t high)
{
    // Joins two 7-bit halves: high 96 and low 0 give 12288, which is 4096 above the centre and so
    // about 0.5. The upper half has one step fewer, hence its own scale.
    const int32_t raw = high * 128 + low;
    const float centred = static_cast<float>(raw - 8192);
    // Exactly -1.0 at 0, 0 at 8192 and +1.0 at 16383.
    const float value = raw <= 8192 ? centred * (1.0f / 8192.0f) : centred * (1.0f / 8191.0f);
    pitchBend.coefficient = selectCoefficient(std::fabs(value - pitchBend.target), 0.1f, 0.2f);
    pitchBend.target = value;
}

// Closes the gate once the last key is up, leaving gatePlusDamper open while the damper is down.
// Does nothing while a key is held, so callers need not check.
void ChannelValuesBase::releaseIfNoKeyHeld(int32_t timeStamp)
{
    if (numHeldKeys > 0)
        return;
    const uint8_t oldGate = gate;
    const uint8_t oldGatePlusDamper = gatePlusDamper;
    const uint8_t damper = isDamperDown() ? 1 : 0;
    gate = 0;
    gatePlusDamper = damper;
    // A pending delayed opening is cancelled too: its key is gone.
    if (oldGate != 0 || gatePlusDamper != oldGatePlusDamper || gateDelayCountdown != 0)
    {
        // Stamped only when something closed or a pending opening was dropped; noteOn compares it
        // to decide whether to delay.
        gateChangeTime = timeStamp;
        gateDelayCountdown = 0;
    }
    // During a hold the triggers are left to advanceBlock, which looks at keys and damper when it
    // ends.
    if (triggerHoldCountdown == 0)
    {
        noteOnTrigger = 0;
        noteOnTriggerPlusDamper = damper;
    }
}

void ChannelValuesBase::advanceBlock()
{
    FourFloats current{};
    // Only the update of laneStates is wanted; the result in current is dropped.
    smoothTowards(current, laneCoefficients, laneTargets, laneStates);
    pitchBend.advance();
    channelPressure.advance();
    topNotePressure.advance();

    // Acts just once, on the step that reaches 0: a countdown of 2 gives 1 on the first block and
    // raises the triggers on the second. If the keys were released meanwhile, noteOnTrigger stays
    // 0.
    if (triggerHoldCountdown > 0 && --triggerHoldCountdown == 0)
    {
        noteOnTrigger = numHeldKeys > 0 ? 1 : 0;
        noteOnTriggerPlusDamper = numHeldKeys > 0 || isDamperDown() ? 1 : 0;
    }
    // Needs no look at the keys, because releaseIfNoKeyHeld clears the countdown when the last one
    // goes.
    if (gateDelayCountdown > 0 && --gateDelayCountdown == 0)
        gate = gatePlusDamper = 1;
}

} // namespace Calypter
