#pragma once

#include "MIDI/MidiMessage.h"
#include "Utility/ListenerList.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Calypter
{

class Context;
class FunctionCallTimer;
class MidiClockSync;
class MidiDeviceType;

/** A named MIDI input: every message it receives goes to its listeners.

    Whoever receives for the device (a port's thread, the event service, a
    timer) calls handleIncomingMessage on its own thread; listeners are
    called on that thread, without any lock of the device held, and may add
    or remove listeners (themselves included) from inside the call. A
    listener added during a dispatch is called in the same pass; one removed
    is not called again, and removeListener returns only after a call of
    that listener running on another thread has ended (unless the remover is
    itself inside a listener call). Listeners are not owned: whoever adds one
    removes it before it goes.
*/
class MidiInputDevice
{
public:
    /** Receives the messages of the inputs it is added to. */
    class Listener
    {
    public:
        explicit Listener(std::string name) : listenerName(std::move(name)) {}
        virtual ~Listener() = default;

        const std::string& getListenerName() const { return listenerName; }

        /** One message of source (the input that received it); called on the
            receiving thread. message lives until the call returns. */
        virtual void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) = 0;

    private:
        std::string listenerName;
    };

    /** Construction flags. */
    enum Flags : int32_t
    {
        /** The device keeps a MIDI clock receiver (getClockSync), which gets
            F8, FA, FB and FC with their time stamps. */
        trackClock = 1,
        /** Active Sensing is watched: once an FE came, a silence of the
            active-sensing time-out resets all channels (the listeners get
            All Sound Off, All Notes Off and Reset All Controllers on each). */
        watchActiveSensing = 2,
        /** Realtime messages (status F8 to FF) are handed to the listeners too. */
        passRealtimeMessages = 4
    };

    static constexpr int32_t defaultActiveSensingTimeoutMs = 330;

    /** context may be null (a device outside any engine: no watchdog then);
        type is the device type that made it, or null. */
    MidiInputDevice(Context* context, MidiDeviceType* type, std::string name, int32_t flags = 0);
    /** Leaves its type's list of open devices, then stops the watchdog. */
    virtual ~MidiInputDevice();

    MidiInputDevice(const MidiInputDevice&) = delete;
    MidiInputDevice& operator=(const MidiInputDevice&) = delete;

    Context* getContext() const { return context; }
    MidiDeviceType* getDeviceType() const { return type; }
    /** The type goes before the device: the device no longer tells it when it closes. */
    void forgetDeviceType() { type = nullptr; }
    const std::string& getName() const { return name; }
    int32_t getFlags() const { return flags; }

    /** Adds the listener once (again: nothing); null is ignored. Any thread. */
    void addListener(Listener* listener);
    /** Removes the listener; one that is not registered is ignored. Any thread. */
    void removeListener(Listener* listener);
    bool hasListener(const Listener* listener) const;

    /** Entry point of every received message, on the receiving thread:
        with a clock receiver, clock, start, continue and stop (F8, FA, FB,
        FC) are queued to it with the time stamp (dropped when its queue is
        full); a message whose status is below F8 (an empty message too), or
        any message with passRealtimeMessages, goes to the listeners with
        source as its source; with watchActiveSensing, an FE arms the
        watchdog and every message re-arms it once armed. timeStamp is in
        microseconds of a steady clock. */
    void handleIncomingMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp);

    /** The device's MIDI clock receiver (flag trackClock), or null. */
    MidiClockSync* getClockSync() const { return clockSync.get(); }

    /** Hands a copy of message, with source, to every listener. */
    void callListeners(MidiInputDevice* source, const MidiMessage& message);

    /** The silence after which the watchdog resets the channels (330 ms
        unless set; before messages arrive). */
    void setActiveSensingTimeoutMs(int32_t milliseconds) { activeSensingTimeoutMs = milliseconds; }
    /** Whether the watchdog runs (an FE came and no time-out since). Any thread. */
    bool isWatchingActiveSensing() const;

private:
    /** The watchdog's time-out, on the context's timer thread. */
    void onActiveSensingTimeout();

    Context* const context;
    MidiDeviceType* type;
    const std::string name;
    const int32_t flags;
    std::unique_ptr<ListenerList<Listener, ListenerListRules::waitForRunningCalls>> listeners;
    std::unique_ptr<MidiClockSync> clockSync;
    mutable std::recursive_mutex watchdogMutex;
    std::unique_ptr<FunctionCallTimer> watchdogTimer;
    bool activeSensingSeen = false;
    int32_t activeSensingTimeoutMs = defaultActiveSensingTimeoutMs;
};

} // namespace Calypter
