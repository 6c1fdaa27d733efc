#pragma once

#include "MIDI/EchoedNotes.h"
#include "MIDI/MidiCurveTables.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessageDescription.h"
#include "Object/Object.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Calypter
{

class Context;
struct EngineResources;
struct MidiResources;
class Engine;
class MidiDeviceGroup;
class MidiMessage;
struct ProductResources;

/** The engine's MIDI handling. The engine listens to its two device groups,
    "Internal MIDI" (the instrument's own keys) and "External MIDI" (ports and
    the event manager "Event Manager"). On the receiving thread it echoes
    local notes to the external output and answers SysEx; every other message
    goes through the sub-rate event processor to the audio thread, which
    filters, curves and normalises it and hands it to the sound-transition
    manager.

    Made and deleted with the engine, which adds it to its two groups and
    attaches it to the MIDI settings once the preferences exist.
*/
class EngineMidi : public MidiInputDevice::Listener, public Object::Listener
{
public:
    explicit EngineMidi(Engine& owner);

    EngineMidi(const EngineMidi&) = delete;
    EngineMidi& operator=(const EngineMidi&) = delete;

    /** A child of the system preferences, or of their "Debug Settings" child,
        by name; null when there is none. */
    Object* findSystemSetting(const std::string& name) const;

    /** Finds the settings the MIDI handling reads and listens to the curve settings. */
    void attachMidiSettings();
    /** Stops listening to the curve settings and forgets all the settings. */
    void detachMidiSettings();
    /** Gives MIDI-CI the product's device and starts its subscriptions, which
        send through the engine; nothing when the product has no MIDI-CI. */
    void installMidiCiDeviceInfo();

    /** A message from a device of the two groups, on the receiving thread:
        ignored while preloading; a malformed channel message is dropped and
        counted; note messages are echoed (echoNote); system-exclusive
        messages are handled here (handleSysEx); every other message is
        queued for the audio thread. */
    void midiMessageReceived(MidiInputDevice* source, const MidiMessage& message);
    void handleIncomingMidiMessage(MidiInputDevice* source, const MidiMessage& message) override
    {
        midiMessageReceived(source, message);
    }

    /** Echoes a note of the instrument's own keys to the external output on
        "Global Channel", transposed (echoedNoteNumber) while the current
        performance slot is active, and ends the echoed notes of a received
        note off whether or not the slot is still active. Receiving thread. */
    void echoNote(MidiInputDevice* source, const MidiMessage& message);
    /** Sends through group a note off for every note echoed for the
        received key (channel limited to 0..15, velocity to 0..127) and
        forgets them; returns how many. Any thread. */
    int releaseHeldNotes(MidiDeviceGroup& group, int32_t key, int32_t velocity);
    /** The note sent for a received note and a transpose: notes below 0
        fold into 0..11, notes above 127 into 116..127. */
    static int32_t echoedNoteNumber(int32_t note, int32_t transpose);

    /** A system-exclusive message, on the receiving thread: the product's
        MIDI handler first; identity requests to "Global Channel" or 0x7F are
        answered; MIDI-CI messages go to the MIDI-CI handler, whose replies
        are sent 5 ms apart while the MIDI clock output is suppressed. */
    void handleSysEx(const MidiMessage& message);
    /** Sends the product's identity reply; false when it gives none. */
    bool sendIdentityReply();
    /** Sends a copy of the message to the external output, a channel message
        on "Global Channel". */
    void sendToExternalMidi(const MidiMessage& message);
    /** Sends the message unchanged to the external output. Any thread. */
    void sendToExternalMidiOutput(const MidiMessage& message);
    /** Broadcasts MIDI-CI Invalidate MUID for the own MUID and tells the
        product; nothing when the product has no MIDI-CI. */
    void sendMidiCiInvalidateMuid();

    /** Describes a message: its kind (internal source, or external on or off
        "Global Channel"), local control, velocity and convert position. Any
        thread; takes no lock. */
    MidiMessageDescription classifyMidiMessage(MidiInputDevice* source, const MidiMessage& message) const;

    /** One queued message on the audio thread: the external-input filter, the
        velocity and pressure curves and the note-off form, then the hand-over
        to the sound-transition manager. Takes no lock, allocates nothing. */
    void processMidiMessage(MidiInputDevice* source, const MidiMessage& message);

    /** The curve rows in use, from "Velocity Curve", "Aftertouch Curve" and
        "Convert Position"; run by the engine's initialise and on changes of those. */
    void updateVelocityCurve();
    void updatePressureCurves();
    int32_t getVelocityCurveRow() const { return velocityCurveRow.load(); }
    int32_t getPressureCurveRowA() const { return pressureCurveRowA.load(); }
    int32_t getPressureCurveRowB() const { return pressureCurveRowB.load(); }

    /** Channel messages dropped on arrival because they were malformed
        (MidiMessage::isMalformedChannelMessage). Any thread. */
    uint32_t getNumMalformedDropped() const { return malformedDropped.load(); }

    /** A source whose messages always pass the external-input filter (none
        unless set). */
    void setPrivilegedSource(MidiInputDevice* source) { privilegedSource.store(source); }

    /** Follows "Velocity Curve", "Aftertouch Curve" and "Convert Position". */
    void objectValueChanged(Object* object, int changeType) override;
    void objectDeleted(Object* object) override;

private:
    static int32_t readSetting(const std::atomic<Object*>& setting, int32_t fallback);

    Engine& engine;
    Context& context;
    const EngineResources& engineParts;
    const MidiResources& midiParts;
    /** The product's parts, taken when the engine is made. */
    const ProductResources& productParts;
    std::atomic<MidiInputDevice*> privilegedSource{nullptr};
    std::atomic<uint32_t> malformedDropped{0};
    EchoedNotes echoedNotes;
    std::mutex notesMutex;
    std::atomic<int32_t> velocityCurveRow{MidiCurveTables::linearVelocityCurve};
    std::atomic<int32_t> pressureCurveRowA{2};
    std::atomic<int32_t> pressureCurveRowB{2};
    // The settings read by the MIDI handling (children of the preferences).
    std::atomic<Object*> globalChannelSetting{nullptr};
    std::atomic<Object*> localControlSetting{nullptr};
    std::atomic<Object*> convertPositionSetting{nullptr};
    std::atomic<Object*> velocityCurveSetting{nullptr};
    std::atomic<Object*> aftertouchCurveSetting{nullptr};
    std::atomic<Object*> externalInputSetting{nullptr};
};

} // namespace Calypter
