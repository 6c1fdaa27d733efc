/*
 * Routes each incoming message to up to three places: the clock receiver, the listeners and the
 * active-sensing watchdog. The receiving thread and the timer thread share the watchdog state
 * under a mutex, which neither holds while calling listeners. The clock receiver and timer exist
 * only when the flags ask for them, so their pointers double as the test for each feature.
 */
#include "MIDI/MidiInputDevice.h"

#include "Context/FunctionCallTimer.h"
#include "MIDI/MidiClockSync.h"
#include "MIDI/MidiDeviceType.h"
#include "SubRate/Midi/MidiStatus.h"

namespace Calypter
{

MidiInputDevice::MidiInputDevice(Context* owner, MidiDeviceType* deviceType, std::string deviceName,
                                 int32_t deviceFlags)
    : context(owner),
      type(deviceType),
      name(std::move(deviceName)),
      flags(deviceFlags),
      listeners(std::make_unique<ListenerList<Listener, ListenerListRules::waitForRunningCalls>>())
{
    if ((flags & trackClock) != 0)
        clockSync = std::make_unique<MidiClockSync>();
    if ((flags & watchActiveSensing) != 0 && context != nullptr)
        watchdogTimer = FunctionCallTimer::create(*context, [this] { onActiveSensingTimeout(); });
}

MidiInputDevice::~MidiInputDevice()
{
    if (type != nullptr)
        type->inputDeviceClosed(name);
    // Waits for a running time-out; none starts afterwards.
    watchdogTimer.reset();
    clockSync.reset();
    // Goes after the timer, because the time-out handler still calls the listeners.
    listeners.reset();
}

void MidiInputDevice::addListener(Listener* listener)
{
    listeners->add(listener);
}

void MidiInputDevice::removeListener(Listener* listener)
{
    listeners->remove(listener);
}

bool MidiInputDevice::hasListener(const Listener* listener) const
{
    return listeners->contains(listener);
}

void MidiInputDevice::handleIncomingMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp)
{
    const uint8_t status = message.getSize() > 0 ? message.getData()[0] : 0;
    if (clockSync && MidiStatus::isClock(status))
        clockSync->queue(status, timeStamp);
    // With flags 3 (trackClock and watchActiveSensing) an F8 is queued to the clock but stops
    // here, yet it still re-arms a running watchdog below.
    if (!MidiStatus::isRealtime(status) || (flags & passRealtimeMessages) != 0)
        callListeners(source, message);
    if (watchdogTimer)
    {
        std::lock_guard<std::recursive_mutex> guard(watchdogMutex);
        if (status == MidiStatus::activeSensing)
            activeSensingSeen = true;
        // Ordinary traffic counts as a sign of life: with 330 ms, an FE at 0 and a note at 200
        // move the time-out to 530. The context is not null here, as the timer is created only
        // with one.
        if (activeSensingSeen)
            watchdogTimer->startTimer(*context, activeSensingTimeoutMs);
    }
}

bool MidiInputDevice::isWatchingActiveSensing() const
{
    std::lock_guard<std::recursive_mutex> guard(watchdogMutex);
    return activeSensingSeen;
}

void MidiInputDevice::onActiveSensingTimeout()
{
    {
        // The inner scope releases the mutex before the listeners are called. Clearing the flag
        // makes one silence cause one reset; the watchdog stays off until another FE arrives.
        std::lock_guard<std::recursive_mutex> guard(watchdogMutex);
        activeSensingSeen = false;
        watchdogTimer->stopTimer(*context, false);
    }
    static constexpr int32_t resetControllers[3] = {120, 123, 121};
    // Sends 16 x 3 = 48 messages, finishing each channel before the next, with this device as
    // their source.
    for (int32_t channel = 0; channel < 16; ++channel)
        for (const int32_t controller : resetControllers)
            callListeners(this, MidiMessage::controller(channel, controller, 0));
}

void MidiInputDevice::callListeners(MidiInputDevice* source, const MidiMessage& message)
{
    // The copy outlives every listener call, whatever the sender does with its message.
    const MidiMessage copy(message);
    listeners->call([&](Listener* listener) { listener->handleIncomingMidiMessage(source, copy); });
}

} // namespace Calypter
