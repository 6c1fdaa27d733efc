/*
 * Turns note calls and raw bytes into MidiMessage objects and feeds them to this object's own
 * input device, whose membership in the external MIDI group lasts from constructor to destructor.
 * All three calls end in dispatch, which reports a dropped message as an exception.
 */
#include "Engine/EventManager.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/SubrateEventProcessor.h"
#include "MIDI/MidiDeviceGroup.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Calypter
{

EventManager::EventManager(Context& owner)
    : MidiInputDevice(&owner, nullptr, deviceName, 0), engineParts(owner.get<EngineResources>())
{
    if (Engine* engine = engineParts.engine)
        engine->getExternalMidiGroup().addInput(this);
}

EventManager::~EventManager()
{
    // The engine parts were obtained from the context, so they are followed only while there still
    // is one.
    if (getContext() != nullptr)
        if (Engine* engine = engineParts.engine)
            engine->getExternalMidiGroup().removeInput(this);
}

MidiMessage EventManager::makeNoteMessage(uint8_t status, int32_t channel, int32_t note, int32_t velocity)
{
    // Channels 1 to 16 become 0 to 15; 0 gives 0 and 20 gives 15.
    const int32_t index = channel <= 1 ? 0 : (channel >= 16 ? 15 : channel - 1);
    // The low byte is taken first, then limited: 200 gives 127, 300 gives 44 and -1 gives 127.
    const int32_t lowByte = velocity & 0xFF;
    const uint8_t bytes[3] = {MidiStatus::make(status, index), MidiData::bitsOf(note),
                              static_cast<uint8_t>(std::min(lowByte, MidiData::maxValue))};
    return MidiMessage(bytes, 3);
}

void EventManager::noteOn(int32_t channel, int32_t note, int32_t velocity)
{
    dispatch(makeNoteMessage(MidiStatus::noteOn, channel, note, velocity));
}

void EventManager::noteOff(int32_t channel, int32_t note, int32_t velocity)
{
    dispatch(makeNoteMessage(MidiStatus::noteOff, channel, note, velocity));
}

void EventManager::rawMidiMessage(const uint8_t* bytes, std::size_t length)
{
    // Checked before the cast below, which would otherwise turn a huge length into a wrong 32-bit
    // size.
    if (length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("EventManager: MIDI message too long");
    dispatch(MidiMessage(length == 0 ? nullptr : bytes, static_cast<int32_t>(length)));
}

// The drop count is kept per thread, so a drop suffered by another caller at the same moment does
// not make this call throw.
void EventManager::dispatch(const MidiMessage& message)
{
    // The listeners run on this thread: a drop on the way is counted here.
    const uint32_t droppedBefore = SubrateEventProcessor::getNumDroppedOnThisThread();
    handleIncomingMessage(this, message, 0);
    if (SubrateEventProcessor::getNumDroppedOnThisThread() != droppedBefore)
        throw MidiMessageDropped();
}

} // namespace Calypter
