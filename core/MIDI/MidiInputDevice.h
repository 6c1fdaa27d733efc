#pragma once

#include "MIDI/MidiMessage.h"
#include "Utility/ListenerList.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Calypter
{

class Context;
class MidiClockSync;

/** A named MIDI input: every message it receives goes to its listeners.

    Whoever receives for the device (a port's thread, the event service, a
    timer) calls handleIncomingMessage on its own thread; listeners are
    called on that thread, without any lock of the device held, and may add
    or remove listeners (themselves included) from inside the call.
    Listeners are not owned: whoever adds one removes it before it goes.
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
        /** The device keeps a MIDI clock receiver (getClockSync). */
        trackClock = 8,
        /** Realtime messages (status F8 to FF) are handed to the listeners too. */
        passRealtimeMessages = 4
    };

    /** context may be null (a device outside any engine). */
    MidiInputDevice(Context* context, std::string name, int32_t flags = 0);
    virtual ~MidiInputDevice();

    MidiInputDevice(const MidiInputDevice&) = delete;
    MidiInputDevice& operator=(const MidiInputDevice&) = delete;

    Context* getContext() const { return context; }
    const std::string& getName() const { return name; }
    int32_t getFlags() const { return flags; }

    /** Adds the listener once (again: nothing); null is ignored. Any thread. */
    void addListener(Listener* listener);
    /** Removes the listener; one that is not registered is ignored. Any thread. */
    void removeListener(Listener* listener);
    bool hasListener(const Listener* listener) const;

    /** Entry point of every received message, on the receiving thread:
        with a clock receiver, clock, start, continue and stop (F8, FA, FB,
        FC) are queued to it with the time stamp (dropped when its ring is
        full); a message whose status is below F8 (an empty message too), or
        any message with passRealtimeMessages, goes to the listeners with
        source as its source. timeStamp is in microseconds of a steady clock. */
    void handleIncomingMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp);

    /** The device's MIDI clock receiver (flag trackClock), or null. */
    MidiClockSync* getClockSync() const { return clockSync.get(); }

    /** Hands a copy of message, with source, to every listener. */
    void callListeners(MidiInputDevice* source, const MidiMessage& message);

private:
    Context* const context;
    const std::string name;
    const int32_t flags;
    ListenerList<Listener> listeners;
    std::unique_ptr<MidiClockSync> clockSync;
};

} // namespace Calypter
