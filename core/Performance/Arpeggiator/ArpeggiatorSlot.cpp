/*
 * Feeds incoming MIDI and the tempo clock to an arpeggiator engine and sends notes on to a target.
 * handleMidiEvent updates the channel values first, then gives keys and pedals to their handlers,
 * whose bool result tells whether the message is to pass on as well. processBlock refreshes the
 * modulated settings, turns the clock's advance into ticks and runs the engine once its next event
 * is due. Note-offs that arrive under a pedal are held back and released when the pedal goes up.
 * Channel mode must be on for processBlock to start or stop the engine.
 */
#include "Performance/Arpeggiator/ArpeggiatorSlot.h"

#include "Bank/ArpeggiatorDescriptorInstances.h"
#include "Context/Context.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Performance/Arpeggiator/ArpeggiatorTarget.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Shared/PerformanceServices.h"
#include "SubRate/Components/Arpeggiator/ArpNoteState.h"
#include "SubRate/Midi/MidiControllers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Calypter
{

namespace
{
constexpr int32_t sustainDownValue = ChannelValuesBase::damperDownValue;
constexpr int32_t sostenutoDownValue = MidiController::switchOnValue;

ParameterValue intValue(int32_t value)
{
    return ParameterValue(value);
}
} // namespace

// The channel values find their performance through the slot and so share its cached lookup.
const PerformanceSoundServices* ArpeggiatorSlot::ArpeggiatorSlotChannelValues::getOwner() const
{
    return slot.owningPerformance();
}

const PerformanceServices* ArpeggiatorSlot::ArpeggiatorSlotChannelValues::getPerformanceServices() const
{
    return slot.owningPerformance();
}

ArpeggiatorSlot::ArpeggiatorSlot(ArpeggiatorTarget* slotTarget, bool targetFlag, Context* owningContext)
    : TypedStorableObjectBase(slotTarget, "Arpeggiator"), context(owningContext)
{
    addParameter(&enable, "Enable", &NamedDescriptors::boolNonModulatable(), intValue(0), 1);
    addParameter(&sort, "Sort", &NamedDescriptors::boolModulatable(), intValue(1), 1);
    addParameter(&latch, "Latch", &NamedDescriptors::boolModulatable(), intValue(0), 1);
    addParameter(&syncNotes, "Sync Notes", &NamedDescriptors::boolModulatable(), intValue(1), 1);
    addParameter(&keyboard, "Keyboard", &NamedDescriptors::boolModulatable(), intValue(0), 1);
    addParameter(&gate, "Gate", &NamedDescriptors::percentUnsigned(), intValue(80), 1);
    addParameter(&velocity, "Velocity", &NamedDescriptors::arpVelocity(), intValue(127), 1);
    addParameter(&useKeyVelocity, "Use Key Velocity", &NamedDescriptors::boolNonModulatable(), intValue(1), 1);
    addParameter(&swing, "Swing", &NamedDescriptors::percentSigned(), intValue(0), 1);
    addParameter(&octave, "Octave", &NamedDescriptors::arpOctave(), intValue(0), 1);
    addParameter(&resolution, "Resolution", &NamedDescriptors::arpResolution(), intValue(3), 1);
    addParameter(&stepLengthModulation, "Step Length Modulation", &NamedDescriptors::arpStepMod(), intValue(0), 1);
    addParameter(&mode, "Mode", &NamedDescriptors::arpMode(), intValue(0), 1);
    appendChild(&scanZone);
    useKeyVelocity.setEnabled(false);
    stepLengthModulation.setEnabled(false);

    // Without a context there are no channel values; later uses test the pointer and fall back to
    // stored parameter values or the message's own controller value.
    if (context != nullptr)
        channelValues = std::make_unique<ArpeggiatorSlotChannelValues>(*context, *this);
    // deferNoteOff never grows the list past this size, so holding back a note-off does not
    // allocate while MIDI is handled.
    deferredNoteOffs.reserve(maxDeferredNoteOffs);
    engine.setOwner(this);
    engine.setResolution(ticksPerQuarter);
    // Comes last because it reads the channel values and "Enable" and may start the engine, which
    // needs its owner and resolution by then.
    if (targetFlag)
        startChannelMode();
}

ArpeggiatorSlot::~ArpeggiatorSlot()
{
    // Takes the slot out of the engine before anything is torn down, then unlinks the member
    // parameters while they still exist.
    engine.setOwner(nullptr);
    removeChildren(0, getNumChildren(), false);
}

Context* ArpeggiatorSlot::getContext() const
{
    // The context given at construction comes first, so the slot has one even before it sits in a
    // tree.
    return context != nullptr ? context : ServerObject::getContext();
}

int32_t ArpeggiatorSlot::modulatedResolution(int32_t r, int32_t a)
{
    // Clamped before either path, so a modulated index outside the range is caught: r = 9 with a =
    // 0 gives 7.
    r = std::clamp(r, 0, 7);
    return a <= 0 ? r : arpModulateDivision(r, a);
}

const PerformanceServices* ArpeggiatorSlot::owningPerformance() const
{
    // The walk up the tree casts at every level: once, not at every tick.
    if (!performanceResolved)
    {
        cachedPerformance = nullptr;
        for (const Object* parent = getParent(); parent != nullptr && cachedPerformance == nullptr;
             parent = parent->getParent())
            cachedPerformance = dynamic_cast<const PerformanceServices*>(parent);
        // Set even when the walk found nothing, so a slot without a performance does not search
        // again at each call. The flag, not the pointer, tells whether the cache is valid.
        performanceResolved = true;
    }
    return cachedPerformance;
}

int32_t ArpeggiatorSlot::clockIndex() const
{
    const PerformanceServices* performance = owningPerformance();
    // Only slot index 1 reads clock 1; any other index, or no performance at all, reads clock 0.
    const int32_t slot = performance != nullptr ? performance->getSlotIndex() : 0;
    return slot == 1 ? 1 : 0;
}

// --- Run time ---------------------------------------------------------------------------

int32_t ArpeggiatorSlot::modulatedInt(const IntParameter& parameter) const
{
    // isModulated sits beside the value: a parameter without modulations costs one read.
    if (!parameter.isModulated() || !channelValues)
        return parameter.getStoredValue();
    return parameter.getModulatedIntValues(channelValues.get())[0];
}

float ArpeggiatorSlot::modulatedFloat(const IntParameter& parameter) const
{
    if (!parameter.isModulated() || !channelValues)
        return static_cast<float>(parameter.getStoredValue());
    // The intensity descriptor supplies the factor that scales the modulated value below; without
    // one the plain stored value is used.
    const ModulationIntensityParameterDescriptor* intensity = parameter.getIntensityDescriptor();
    if (intensity == nullptr)
        return static_cast<float>(parameter.getStoredValue());
    return parameter.getModulatedValue(channelValues.get(), fourFloats(1.0f))[0]
           * static_cast<float>(intensity->getLargestMagnitude());
}

void ArpeggiatorSlot::writePendingSettings()
{
    // Each setting is its stored value plus its modulations by the channel (lane 0).
    ArpParameters& p = engine.getPendingParameters();
    p.sort = modulatedInt(sort) != 0 ? 1 : 0;
    p.latch = modulatedInt(latch) != 0 ? 1 : 0;
    // The sense is inverted here: "Sync Notes" on means no restart on the first key.
    p.restartOnFirstKey = modulatedInt(syncNotes) != 0 ? 0 : 1;
    p.keyboard = modulatedInt(keyboard) != 0 ? 1 : 0;
    // Modulation can push a value out of range, so it is clamped before the narrowing cast: 260
    // becomes 100, where the cast alone would wrap it to 4. The settings below follow the same
    // pattern.
    p.gate = static_cast<uint8_t>(std::clamp(modulatedInt(gate), 0, 100));
    // Key velocity on: back to the key's own velocity (128).
    p.velocity = useKeyVelocity.isOn() ? 128 : static_cast<uint8_t>(std::clamp(modulatedInt(velocity), 0, 127));
    p.swing = static_cast<int8_t>(std::clamp(modulatedInt(swing), -100, 100));
    p.keyBottom = static_cast<uint8_t>(std::clamp(modulatedInt(scanZone.getKeyBottom()), 0, 127));
    p.keyTop = static_cast<uint8_t>(std::clamp(modulatedInt(scanZone.getKeyTop()), 0, 127));
    p.velocityBottom = static_cast<uint8_t>(std::clamp(modulatedInt(scanZone.getVelocityBottom()), 0, 127));
    p.velocityTop = static_cast<uint8_t>(std::clamp(modulatedInt(scanZone.getVelocityTop()), 0, 127));
    // "Resolution" is a modulated float, truncated.
    p.divisionIndex =
        modulatedResolution(static_cast<int32_t>(modulatedFloat(resolution)), modulatedInt(stepLengthModulation));
    p.dirty = 1;
}

void ArpeggiatorSlot::processBlock()
{
    // Testing "Enable" alone would return before the stop below, leaving the engine running after
    // the parameter is switched off.
    if (!enable.isOn() && !engine.isRunning())
        return;
    // Must come before writePendingSettings, which reads the modulations through these channel
    // values.
    if (channelValues)
        channelValues->advanceBlock();
    // Start and stop only on a change of "Enable": both do nothing otherwise.
    if (const bool on = enable.isOn(); channelMode && on != engine.isRunning())
    {
        if (on)
            engine.start();
        else
            engine.stop();
    }
    // Written in each block that gets here, even if no event is due, so the engine has current
    // settings whenever process runs.
    writePendingSettings();

    // Without a context the clock stands still. Example for the factor below: one quarter is a
    // delta of 24 * 2^32, and 24 * 2^32 * 5 / 2^30 is 480 ticks.
    const Context* owning = getContext();
    const int64_t delta = owning != nullptr ? owning->getTempoClockDelta(clockIndex()) : 0;
    // 24 clocks per quarter in 32.32 fixed point become 480 ticks per quarter.
    tickAccumulator += static_cast<double>(delta) * 5.0 * 0x1p-30;
    // nextEventTicks is the wait returned by the last process call. Until the gathered ticks
    // exceed it they simply stay in the accumulator.
    if (tickAccumulator > static_cast<double>(nextEventTicks))
    {
        // Only whole ticks go to the engine and the fraction is carried over, so rounding does not
        // make the tempo drift: 12.75 ticks give process(12) and leave 0.75.
        const double whole = std::floor(tickAccumulator);
        tickAccumulator -= whole;
        const uint32_t next = engine.process(static_cast<uint32_t>(whole));
        // Capped so that a large unsigned result cannot turn into a negative wait, which would
        // make the test above succeed too early.
        nextEventTicks = static_cast<int32_t>(std::min<uint32_t>(next, std::numeric_limits<int32_t>::max()));
        if (pendingStartDelay != 0.0)
        {
            // One MIDI clock is 480 / 24 = 20 ticks, so a delay of 0.5 takes 10 ticks off and the
            // next event comes that much later. It is cleared at once, to be applied a single
            // time.
            tickAccumulator -= 20.0 * pendingStartDelay;
            pendingStartDelay = 0.0;
        }
    }
}

bool ArpeggiatorSlot::handleMidiEvent(const MidiMessage& message)
{
    if (message.getSize() < 1)
        return true;
    // Must run before the handlers: the pedal code reads the controller back from the channel
    // values, and sostenuto also reads the held keys from them.
    if (channelValues)
        channelValues->processMidiMessage(message);
    if (message.isNoteOn())
        return handleNoteOn(message.noteNumber(), message.velocity());
    if (message.isNoteOff())
        return handleNoteOff(message.noteNumber(), message.velocity());
    if (message.isController(MidiController::sustain))
        return handleSustain(message.controllerValue());
    if (message.isController(MidiController::sostenuto))
        return handleSostenuto(message.controllerValue());
    return true;
}

bool ArpeggiatorSlot::handleNoteOn(int32_t note, int32_t velocity)
{
    bool restarted = false;
    double delay = 0.0;
    // The delay is kept for processBlock, which applies it after its next process call; a zero
    // result leaves an earlier pending delay in place.
    const bool pass = engine.keyEvent(note, velocity, restarted, clockIndex(), delay);
    if (delay != 0.0)
        pendingStartDelay = delay;
    // Ticks gathered before the restart belong to the old position. With both at zero, the next
    // clock advance is enough to run the engine.
    if (restarted)
    {
        nextEventTicks = 0;
        tickAccumulator = 0.0;
    }
    // A key struck again keeps its held-back note-off: the engine counts
    // the presses, and each note-off ends one.
    return pass;
}

bool ArpeggiatorSlot::handleNoteOff(int32_t note, int32_t releaseVelocity)
{
    // Either pedal holds the key: sustain holds all of them, sostenuto only those in its set. The
    // engine hears of the release when the note-offs are flushed.
    if (sostenutoKeys.test(static_cast<std::size_t>(note)) || sustainDown)
    {
        deferNoteOff(note, releaseVelocity);
        return !engine.isRunning();
    }
    return engine.releaseNote(note, releaseVelocity);
}

bool ArpeggiatorSlot::handleSustain(int32_t value)
{
    const bool running = engine.isRunning();
    // Reads the channel's stored value, which handleMidiEvent has just updated; the message's own
    // value serves only when there are no channel values.
    const bool down = channelValues ? channelValues->getController(MidiController::sustain).value >= sustainDownValue
                                    : value >= sustainDownValue;
    // Only a change of state acts, so a continuous pedal that sends many values on one side of the
    // threshold flushes or marks nothing twice.
    if (down != sustainDown)
    {
        sustainDown = down;
        if (!down)
        {
            flushDeferredNoteOffs();
            // The press was passed on while the engine stood still, so the release must follow it
            // even if the engine has started since. Otherwise the target would keep its pedal
            // down.
            if (sustainPassPending)
            {
                sustainPassPending = false;
                return true;
            }
        }
        else
        {
            // While the engine runs, the press is kept from the target. If it is not running, the
            // flag notes that the press went through, for the matching release.
            if (running)
                return false;
            sustainPassPending = true;
        }
    }
    return !running;
}

bool ArpeggiatorSlot::handleSostenuto(int32_t value)
{
    const bool running = engine.isRunning();
    const bool down = channelValues
                          ? channelValues->getController(MidiController::sostenuto).value >= sostenutoDownValue
                          : value >= sostenutoDownValue;
    if (down != sostenutoDown)
    {
        sostenutoDown = down;
        if (down)
        {
            if (!running)
                sostenutoPassPending = true;
            // Sostenuto catches the keys held at this moment and leaves later ones free. With
            // sustain already down every key is marked, so each note-off is deferred until the set
            // is reset.
            sostenutoKeys.reset();
            if (sustainDown)
                sostenutoKeys.set();
            else if (channelValues)
                for (int i = 0; i < channelValues->getNumHeldKeys(); ++i)
                    sostenutoKeys.set(MidiData::bitsOf(channelValues->getHeldKey(i)));
        }
        else
        {
            sostenutoKeys.reset();
            // While sustain is still down it goes on holding the deferred note-offs, and its own
            // release flushes them.
            if (!sustainDown)
                flushDeferredNoteOffs();
            // As with sustain, a press that was passed on needs its release passed on, whatever
            // the engine does now.
            if (sostenutoPassPending)
            {
                sostenutoPassPending = false;
                return true;
            }
        }
    }
    return !running;
}

void ArpeggiatorSlot::deferNoteOff(int32_t note, int32_t releaseVelocity)
{
    // One entry per key: a second note-off updates the velocity and counts.
    uint8_t& presses = deferredPresses[static_cast<std::size_t>(MidiData::bitsOf(note))];
    // Stops at 255, since wrapping to 0 would make the flush skip the engine releases for this
    // key.
    if (presses < UINT8_MAX)
        ++presses;
    std::pair<int32_t, int32_t>* voidEntry = nullptr;
    for (auto& entry : deferredNoteOffs)
    {
        if (entry.first == note)
        {
            entry.second = releaseVelocity;
            return;
        }
        if (entry.first < 0 && voidEntry == nullptr)
            voidEntry = &entry;
    }
    if (voidEntry != nullptr)
        *voidEntry = {note, releaseVelocity};
    else if (deferredNoteOffs.size() < maxDeferredNoteOffs)
        deferredNoteOffs.emplace_back(note, releaseVelocity);
}

void ArpeggiatorSlot::flushDeferredNoteOffs()
{
    for (auto entry = deferredNoteOffs.rbegin(); entry != deferredNoteOffs.rend(); ++entry)
    {
        if (entry->first < 0)
            continue;
        // The engine gets one release for each counted press, the target a single note-off: three
        // deferred note-offs of key 60 give three releaseNote calls and one message, all with the
        // last release velocity.
        uint8_t& presses = deferredPresses[static_cast<std::size_t>(MidiData::bitsOf(entry->first))];
        for (; presses > 0; --presses)
            engine.releaseNote(entry->first, entry->second);
        sendToTarget(MidiStatus::noteOff, entry->first, entry->second);
    }
    deferredNoteOffs.clear();
    deferredPresses.fill(0);
}

// Drops the deferred note-offs without sending them, unlike flushDeferredNoteOffs, so it suits
// only a point where the engine is stopped or starts afresh.
void ArpeggiatorSlot::clearPedals()
{
    sostenutoKeys.reset();
    deferredNoteOffs.clear();
    deferredPresses.fill(0);
    sustainDown = false;
    sostenutoDown = false;
    sustainPassPending = false;
    sostenutoPassPending = false;
}

void ArpeggiatorSlot::reset()
{
    engine.stop();
    if (const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues(); prototype != nullptr && channelValues)
        channelValues->loadControllerState(*prototype);
    // The pedal flags were derived from the controller state that has just been replaced, so they
    // are dropped with it.
    clearPedals();
}

void ArpeggiatorSlot::clearHeldNotes()
{
    if (channelValues)
        channelValues->clearPolyPressure();
}

// Sets the tick resolution again after the position reset, where restartEngine restarts the core
// instead. Both leave the pedal flags and deferred note-offs as they are.
void ArpeggiatorSlot::resetEngine()
{
    engine.resetPosition(true, true);
    engine.setResolution(ticksPerQuarter);
    if (channelValues)
        channelValues->resetNoteState();
}

void ArpeggiatorSlot::restartEngine()
{
    engine.resetPosition(true, true);
    engine.restartCore();
    if (channelValues)
        channelValues->resetNoteState();
}

void ArpeggiatorSlot::startChannelMode()
{
    // The slot may have a different parent since the last lookup, so the performance is searched
    // for again.
    performanceResolved = false;
    channelMode = true;
    nextEventTicks = 0;
    tickAccumulator = 0.0;
    // The order matters: the channel values are taken over first, then the old pedal flags are
    // cleared, and only then are the flags set from the new values.
    updateChannelValues();
    clearPedals();
    if (channelValues)
    {
        // A pedal that is already down counts as a press that was passed on, so its later release
        // reaches the target even if the engine runs by then. Sostenuto is handled alike, but with
        // no keys caught.
        sustainDown = sustainPassPending =
            channelValues->getController(MidiController::sustain).value >= sustainDownValue;
        sostenutoDown = sostenutoPassPending =
            channelValues->getController(MidiController::sostenuto).value >= sostenutoDownValue;
    }
    // Started last, after the timing and pedal state above are in place.
    if (enable.isOn())
        engine.start();
}

void ArpeggiatorSlot::stopChannelMode()
{
    if (!channelMode)
        return;
    engine.stop();
    // With the flag off, processBlock no longer starts the engine again, even while "Enable" stays
    // on.
    channelMode = false;
}

// Takes the target's channel values as the source, or the default prototype if there is no target
// or it has none. Without a prototype nothing is changed.
void ArpeggiatorSlot::updateChannelValues()
{
    ArpeggiatorTarget* target = getTarget();
    const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues();
    if (!channelValues || prototype == nullptr)
        return;
    const ChannelValues* source = target != nullptr ? target->getArpeggiatorChannelValues() : nullptr;
    const uint16_t flags = target != nullptr ? target->getArpeggiatorReceiveFlags() : 0x0101;
    const ChannelValuesBase& from = source != nullptr ? static_cast<const ChannelValuesBase&>(*source) : *prototype;
    channelValues->initialiseFromSource(flags, *prototype, from);
}

bool ArpeggiatorSlot::isIdle() const
{
    if (!channelValues)
        return ArpeggiatorSlotBase::isIdle();
    // Judged from the held keys and the stored pedal values alone, with the same thresholds as the
    // pedal handlers; the engine's running state is not asked.
    return channelValues->getNumHeldKeys() == 0
           && channelValues->getController(MidiController::sustain).value < sustainDownValue
           && channelValues->getController(MidiController::sostenuto).value < sostenutoDownValue;
}

// --- Notes out ---------------------------------------------------------------------------

void ArpeggiatorSlot::sendToTarget(uint8_t status, int32_t key, int32_t value)
{
    ArpeggiatorTarget* target = getTarget();
    if (target == nullptr)
        return;
    // A value with bit 7 set goes out as the highest data value.
    const bool bit7 = (value & (MidiData::mask + 1)) != 0;
    // A velocity of 128 thus goes out as 127. Keeping only its low seven bits would give 0, and a
    // note-on with velocity 0 counts as a note-off.
    const uint8_t bytes[3] = {status, MidiData::bitsOf(key),
                              static_cast<uint8_t>(bit7 ? MidiData::maxValue : MidiData::bitsOf(value))};
    const Context* owning = getContext();
    target->receiveArpeggiatorMessage(MidiMessage(bytes, 3), owning != nullptr ? owning->getBlockCounter() : 0);
}

void ArpeggiatorSlot::sendNoteOn(int32_t key, int32_t value)
{
    sendToTarget(MidiStatus::noteOn, key, value);
}

void ArpeggiatorSlot::sendNoteOff(int32_t key, int32_t value)
{
    sendToTarget(MidiStatus::noteOff, key, value);
}

// --- Settings ------------------------------------------------------------------------------

void ArpeggiatorSlot::runOnEngineSide(const std::function<void()>& job)
{
    Context* owning = getContext();
    SynchronousEditQueue* queue = owning != nullptr ? owning->get<EditResources>().synchronousEditQueue : nullptr;
    // A queue can only come from a context, so owning is not null once the first test fails. The
    // audio thread must not wait, so there the job runs in place.
    if (queue == nullptr || owning->isAudioThread())
        job();
    else
        queue->callAndWait(job);
}

void ArpeggiatorSlot::onParameterChanged(ServerObject* child)
{
    // writePendingSettings leaves out the octave range and the mode, so they are handed to the
    // engine here when they change. The clamped value is captured by copy, and the job does not
    // read the parameter again.
    if (child == &octave)
    {
        const int32_t value = std::clamp(octave.getStoredValue(), 0, 3);
        runOnEngineSide([this, value] { engine.getPendingParameters().octaveRange = value; });
    }
    else if (child == &mode)
    {
        const int32_t value = std::clamp(mode.getStoredValue(), 0, 4);
        runOnEngineSide([this, value] {
            ArpParameters& pending = engine.getPendingParameters();
            pending.mode = static_cast<uint16_t>(value);
            pending.dirty = 1;
        });
    }
}

void ArpeggiatorSlot::writeToMessage(Message& message) const
{
    ParameterBase::getIntValueInto(enable, *message.mutable_on_off());
    ParameterBase::getIntValueInto(sort, *message.mutable_sort());
    ParameterBase::getIntValueInto(latch, *message.mutable_latch());
    ParameterBase::getIntValueInto(syncNotes, *message.mutable_sync_notes());
    ParameterBase::getIntValueInto(keyboard, *message.mutable_keyboard());
    ParameterBase::getFloatValueInto(gate, *message.mutable_gate_percent());
    ParameterBase::getFloatValueInto(velocity, *message.mutable_velocity());
    ParameterBase::getIntValueInto(useKeyVelocity, *message.mutable_velocity_use_key());
    ParameterBase::getFloatValueInto(swing, *message.mutable_swing());
    ParameterBase::getIntValueInto(octave, *message.mutable_octave());
    // Only the newer field is written; readFromMessage still accepts the older resolution field
    // when this one is absent.
    ParameterBase::getIntValueInto(resolution, *message.mutable_tempo_resolution());
    ParameterBase::getIntValueInto(mode, *message.mutable_mode());
    scanZone.writeToMessage(*message.mutable_scan_zone_params());
    ParameterBase::getFloatValueInto(stepLengthModulation, *message.mutable_step_length_mod());
}

void ArpeggiatorSlot::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromInt(enable, message.on_off());
    ParameterBase::setValueFromInt(sort, message.sort());
    ParameterBase::setValueFromInt(latch, message.latch());
    ParameterBase::setValueFromInt(keyboard, message.keyboard());
    ParameterBase::setValueFromFloat(gate, message.gate_percent());
    ParameterBase::setValueFromFloat(velocity, message.velocity());
    ParameterBase::setValueFromInt(useKeyVelocity, message.velocity_use_key());
    ParameterBase::setValueFromFloat(swing, message.swing());
    ParameterBase::setValueFromInt(octave, message.octave());
    ParameterBase::setValueFromInt(mode, message.mode());
    scanZone.readFromMessage(message.scan_zone_params());
    ParameterBase::setValueFromFloat(stepLengthModulation, message.step_length_mod());
    // Presence is tested because a message without this field must read as on. The parameter then
    // also gets an empty modulation list in place of the one the field would have carried.
    if (message.has_sync_notes())
        ParameterBase::setValueFromInt(syncNotes, message.sync_notes());
    else
    {
        syncNotes.setValue(intValue(1), ChangedInternallyDirect);
        ParameterBase::readModulations(syncNotes, ZarvProtocolMessage::ModulationList());
    }
    if (message.has_tempo_resolution())
        ParameterBase::setValueFromInt(resolution, message.tempo_resolution());
    else
    {
        // Older data: the resolution's enum value is the index itself.
        ParameterBase::setValueFromInt(resolution, message.resolution());
        // Clamped at 64 bits before the narrowing cast, so an oversized index cannot wrap into the
        // range: 9 gives 7. It is set after setValueFromInt, so this index is the value that
        // stays.
        const int64_t index = message.resolution().value();
        resolution.setValue(intValue(static_cast<int32_t>(std::clamp<int64_t>(index, 0, 7))), ChangedInternallyDirect);
    }
}

} // namespace Calypter
