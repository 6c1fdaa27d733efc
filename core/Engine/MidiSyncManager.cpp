/*
 * Keeps the engine's musical clock, advancing it once per audio block from either an internal
 * tempo or an external MIDI clock. Setters leave increments, restart requests and the current slot
 * for processBlock, which applies the restarts, picks an external receiver, advances phases and
 * receivers, and derives the global clock. That clock is copied to the slots that follow it, and
 * the meters and the beat LED are updated last. initialise connects the clock source setting and
 * looks up the meters; a meter that is not found is left out.
 */
#include "Engine/MidiSyncManager.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "MIDI/MidiClockBroadcaster.h"
#include "MIDI/MidiClockSync.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"
#include "Parameter/TimedMeterValue.h"

#include <cmath>

namespace Calypter
{
namespace
{

constexpr const char* clockSourceName = "Midi Clock Source";
constexpr const char* metersName = "Meters";
constexpr const char* currentTempoName = "Current Tempo";
constexpr const char* tempoLedName = "Tempo LED";
constexpr const char* usingExtClockName = "Using Ext Clock";
// Scale factors of the fixed-point clock values, whose lower 32 bits are the fraction: 1.5 clocks
// are 6442450944.
constexpr double twoToMinus32 = 1.0 / 4294967296.0;
constexpr double twoTo32 = 4294967296.0;

/** Stores value by compare-and-swap, and only when it changes. */
void writePending(TimedMeterValue* meter, int32_t value)
{
    if (meter == nullptr)
        return;
    const int32_t current = meter->getPending();
    // One attempt without a retry: if another thread changes the value in between, its value stays
    // and the next block's update compares again.
    if (current != value)
        meter->compareAndSetPending(current, value);
}

} // namespace

MidiSyncManager::MidiSyncManager(Context& owner)
    : context(owner), editParts(owner.get<EditResources>()),
      engineParts(owner.get<EngineResources>()), phases{MidiClockPhase(this), MidiClockPhase(this)}
{
}

MidiSyncManager::~MidiSyncManager()
{
    clockBroadcaster.reset();
    // Otherwise the parameter would go on calling a destroyed listener.
    if (clockSourceParameter != nullptr)
        clockSourceParameter->removeListener(this);
    clockSourceParameter = nullptr;
    clockBroadcaster.reset();
}

// The result is the fixed-point step a phase takes per block. A zero or negative tempo gives 0, as
// the unsigned result cannot run backwards.
uint64_t MidiSyncManager::incrementForTempo(float tempo)
{
    const long long increment = std::llround(static_cast<double>(tempo) * incrementPerBpm);
    return increment > 0 ? static_cast<uint64_t>(increment) : 0;
}

// Logarithmic, so doubling the rate adds 1: a rate of 0.064 gives 0 and 0.128 gives 1.
float MidiSyncManager::logTempoOfRate(double rate)
{
    return std::log2(static_cast<float>(rate * 15.625));
}

void MidiSyncManager::initialise()
{
    Engine* engine = engineParts.engine;
    Object* parameter = engine != nullptr ? engine->findSystemSetting(clockSourceName) : nullptr;
    // Comparing with the known parameter keeps a repeated call from registering the listener
    // twice. If the setting is not found, the earlier one stays connected.
    if (parameter != nullptr && parameter != clockSourceParameter)
    {
        if (clockSourceParameter != nullptr)
            clockSourceParameter->removeListener(this);
        clockSourceParameter = parameter;
        clockSourceParameter->addListener(this);
    }
    // The listener reports later changes only, so the present value is read here.
    readClockSource();
    resolveMeters();
}

// Replaces just the pointers it can resolve; a missing object or one of another type leaves the
// earlier pointer. dynamic_cast of a null result is null, so the lookups need no check of their
// own.
void MidiSyncManager::resolveMeters()
{
    if (ServerObject* root = context.getServer())
    {
        if (Object* meters = root->findChildByName(metersName))
        {
            if (auto* tempo = dynamic_cast<TimedMeterValue*>(meters->findChildByName(currentTempoName)))
                tempoMeter = tempo;
            if (auto* led = dynamic_cast<ServerObject*>(meters->findChildByName(tempoLedName)))
                tempoLed = led;
        }
    }
    if (Engine* engine = engineParts.engine)
        if (auto* external = dynamic_cast<TimedMeterValue*>(engine->findSystemSetting(usingExtClockName)))
            usingExtClockMeter = external;
}

// Unlike resolveMeters this overwrites all three pointers, and a null one switches that meter off.
void MidiSyncManager::attachMeters(TimedMeterValue* currentTempo, ServerObject* led, TimedMeterValue* usingExtClock)
{
    tempoMeter = currentTempo;
    tempoLed = led;
    usingExtClockMeter = usingExtClock;
}

void MidiSyncManager::readClockSource()
{
    if (clockSourceParameter == nullptr)
        return;
    const ParameterValue value = clockSourceParameter->getValue();
    clockSource.store(value.toInt());
}

void MidiSyncManager::objectValueChanged(Object* object, int)
{
    if (object == clockSourceParameter)
        readClockSource();
}

// Only forgets the pointer, so that neither initialise nor the destructor calls removeListener on
// a deleted object. The last clock source read stays in force.
void MidiSyncManager::objectDeleted(Object* object)
{
    if (object == clockSourceParameter)
        clockSourceParameter = nullptr;
}

void MidiSyncManager::setPerformanceTempo(int32_t slot, float tempo)
{
    // The increment is set before the restart bit, so a block that takes the bit finds the new
    // tempo. Each slot has its own bit (slot index 1 sets the value 2), and repeated requests
    // before a block merge into one restart.
    const size_t index = slotIndex(slot);
    phases[index].setIncrement(incrementForTempo(tempo));
    pendingRestarts.fetch_or(1u << index);
    currentSlot.store(static_cast<int32_t>(index));
}

// Changes the speed only: the phase runs on from where it is, and the current slot stays.
void MidiSyncManager::setSlotTempo(int32_t slot, float tempo)
{
    phases[slotIndex(slot)].setIncrement(incrementForTempo(tempo));
}

TempoClockReading MidiSyncManager::readTempoClock(int32_t index) const
{
    const ClockState& clock = slotClocks[slotIndex(index)];
    return {clock.position, clock.delta, clock.rate};
}

double MidiSyncManager::getTempo(int32_t slot) const
{
    // The external tempo applies to both slots alike; with any other source, or no receiver, the
    // slot's own rate counts.
    const int32_t source = clockSource.load();
    if (externalReceiver != nullptr && (source == clockSourceExternal || source == clockSourceAuto))
        return externalReceiver->getMeasuredTempo();
    return slotClocks[slotIndex(slot)].rate * bpmPerRate;
}

void MidiSyncManager::createClockBroadcaster()
{
    if (clockBroadcaster)
        return;
    // The callback looks up the engine for each message, so the engine may be set after this call;
    // while there is none, messages are dropped.
    const EngineResources* parts = &engineParts;
    clockBroadcaster = std::make_unique<MidiClockBroadcaster>(
        [parts](const MidiMessage& message)
        {
            if (Engine* engine = parts->engine)
                engine->sendToExternalMidiOutput(message);
        });
}

// Compares addresses without reading through receiver, so a pointer whose device may be gone can
// be tested.
bool MidiSyncManager::isInGroup(const MidiDeviceGroup* group, const MidiClockSync* receiver)
{
    if (group == nullptr)
        return false;
    for (int i = 0; i < MidiDeviceGroup::maxInputDevices; ++i)
        if (group->getClockSync(i) == receiver && group->getInputDevice(i) != nullptr)
            return true;
    return false;
}

MidiDeviceGroup* MidiSyncManager::getExternalGroup() const
{
    Engine* engine = engineParts.engine;
    return engine != nullptr ? &engine->getExternalMidiGroup() : nullptr;
}

void MidiSyncManager::applyPendingRestarts()
{
    // Reads and clears the requests in one step; one that arrives afterwards waits for the next
    // block.
    const uint32_t restarts = pendingRestarts.exchange(0);
    if (restarts == 0)
        return;
    for (size_t s = 0; s < numSlots; ++s)
    {
        if ((restarts & (1u << s)) == 0)
            continue;
        // The phase starts afresh, but the slot's clock takes over the global position instead of
        // returning to zero.
        phases[s].reset();
        slotClocks[s] = globalClock;
        ledCountdown = 0;
    }
}

void MidiSyncManager::processBlock()
{
    applyPendingRestarts();
    const int32_t current = currentSlot.load();
    // With a negative slot nothing advances and no meter is written, though restart requests have
    // already been taken.
    if (current < 0)
        return;
    const int32_t source = clockSource.load();

    for (size_t s = 0; s < numSlots; ++s)
    {
        // Must run before the receiver search and the clock updates below: getTempo still sees the
        // receiver and rates the previous block left.
        previous[s].delta = slotClocks[s].delta;
        previous[s].logTempo = slotClocks[s].logTempo;
        previous[s].tempoAtBlockStart = getTempo(static_cast<int32_t>(s));
    }

    // The first external input whose clock runs and has a measured rate.
    externalReceiver = nullptr;
    MidiDeviceGroup* group = getExternalGroup();
    if (group != nullptr)
    {
        for (int i = 0; i < MidiDeviceGroup::maxInputDevices; ++i)
        {
            MidiClockSync* receiver = group->getClockSync(i);
            if (receiver != nullptr && group->getInputDevice(i) != nullptr && receiver->isRunning()
                && receiver->getNumIntervalsMeasured() > 0)
            {
                externalReceiver = receiver;
                break;
            }
        }
    }
    const bool following =
        externalReceiver != nullptr && (source == clockSourceExternal || source == clockSourceAuto);

    // Only counted moves the global clock. Phases and receivers that are not the source advance
    // into discarded, so they keep running without adding clocks.
    MidiClockAccumulator counted;
    MidiClockAccumulator discarded;
    if (following || source == clockSourceExternal)
    {
        for (MidiClockPhase& phase : phases)
            phase.advance(discarded, false);
    }
    else
    {
        // Also reached with the automatic source when no external clock runs, so the internal
        // tempo takes over.
        for (size_t s = 0; s < numSlots; ++s)
        {
            if (static_cast<int32_t>(s) == current)
            {
                phases[s].advance(counted, source != clockSourceOff);
                continue;
            }
            phases[s].advance(discarded, false);
            ClockState& state = slotClocks[s];
            // Clocks per block: an increment of 2^30 is a rate of 0.25.
            state.rate = static_cast<double>(phases[s].getIncrement()) * twoToMinus32;
            state.position = static_cast<int64_t>(phases[s].getPhase());
            state.logTempo = logTempoOfRate(state.rate);
        }
    }

    if (group != nullptr)
    {
        for (int i = 0; i < MidiDeviceGroup::maxInputDevices; ++i)
        {
            MidiClockSync* receiver = group->getClockSync(i);
            if (receiver == nullptr || group->getInputDevice(i) == nullptr)
                continue;
            // Every receiver with a device is processed, followed or not, since any of them may be
            // chosen in a later block.
            receiver->process(following && receiver == externalReceiver ? counted : discarded);
        }
    }

    clockCount += counted.count;
    // Whole clocks go in the upper 32 bits and the fraction in the lower: 3 clocks and 0.5 make
    // 12884901888 + 2147483648 = 15032385536.
    const int64_t position =
        (static_cast<int64_t>(clockCount) << 32) + static_cast<int64_t>(std::llround(counted.fraction * twoTo32));
    // Taken before position is overwritten, as it needs the previous block's value.
    globalClock.delta = position - globalClock.position;
    globalClock.deltaClocks = static_cast<double>(globalClock.delta) * twoToMinus32;
    globalClock.position = position;

    if (following)
    {
        globalClock.rate = externalReceiver->getMeasuredRate();
        // Remembered so that, with the external source, the rate can still be read from this
        // receiver after its clock stops.
        lastExternalReceiver = externalReceiver;
    }
    else if (source == clockSourceExternal)
    {
        // Only while its device is still in the group: a removed device may be gone.
        if (lastExternalReceiver != nullptr && !isInGroup(group, lastExternalReceiver))
            lastExternalReceiver = nullptr;
        // With no receiver left, the rate keeps its last value.
        if (lastExternalReceiver != nullptr)
            globalClock.rate = lastExternalReceiver->getMeasuredRate();
    }
    else
    {
        globalClock.rate = static_cast<double>(phases[slotIndex(current)].getIncrement()) * twoToMinus32;
    }
    globalClock.logTempo = logTempoOfRate(globalClock.rate);

    for (size_t s = 0; s < numSlots; ++s)
    {
        // Under an external source both slots share the global clock; otherwise only the current
        // slot does.
        if (following || source == clockSourceExternal || static_cast<int32_t>(s) == current)
            slotClocks[s] = globalClock;
        else
            slotClocks[s].position += slotClocks[s].delta;
    }

    updateMeters(following, source, current);
    updateBeatLed();
}

void MidiSyncManager::updateMeters(bool following, int32_t source, int32_t current)
{
    const bool externalWithoutClock = source == clockSourceExternal && !following;
    if (tempoMeter != nullptr)
    {
        if (externalWithoutClock)
        {
            writePending(tempoMeter, 0);
        }
        else
        {
            // The same choice as getTempo, but made with the source this block loaded, so a change
            // in mid-block cannot mix two sources.
            const bool external =
                externalReceiver != nullptr && (source == clockSourceExternal || source == clockSourceAuto);
            const double tempo =
                external ? externalReceiver->getMeasuredTempo() : slotClocks[slotIndex(current)].rate * bpmPerRate;
            // Rounded to hundredths and kept to 16 bits: 120.456 gives 12046.
            const auto hundredths = static_cast<int32_t>(static_cast<int64_t>(tempo * 100.0 + 0.5) & 0xFFFF);
            writePending(tempoMeter, hundredths);
        }
    }
    // The condition is the whole "or" expression: 1 while following, and also when the external
    // source is selected without a clock. The automatic source without a clock shows 0.
    writePending(usingExtClockMeter, externalWithoutClock || following ? 1 : 0);
}

void MidiSyncManager::updateBeatLed()
{
    if (tempoLed == nullptr)
        return;
    // Runs before the beat test, so a countdown that ends on a beat leaves the LED on. A countdown
    // of 3 switches it off three blocks after the beat.
    if (ledCountdown != 0 && --ledCountdown == 0)
        ledWanted = false;
    // Several blocks can pass within one clock; remembering the count makes a beat trigger once
    // instead of restarting the countdown in each of them.
    if (clockCount % clocksPerBeat == 0 && static_cast<int32_t>(clockCount) != ledClockCount)
    {
        if (ledCountdown == 0)
            ledWanted = true;
        ledClockCount = static_cast<int32_t>(clockCount);
        ledCountdown = ledBlocks;
    }
    // A change the full edit FIFO refused goes in a later block.
    if (ledWanted != ledPosted && postLed(ledWanted))
        ledPosted = ledWanted;
}

bool MidiSyncManager::postLed(bool on)
{
    ServerObject* led = tempoLed;
    EditTransactionFifoSet* queues = editParts.editTransactionFifoSet;
    // Without a queue, or for an LED in no context, the value is set directly on the calling
    // thread, and this counts as posted.
    if (queues == nullptr || led->getContext() == nullptr)
    {
        led->setValue(ParameterValue(static_cast<int32_t>(on ? 1 : 0)), 2);
        return true;
    }
    // Small enough for the job's inline storage: posting allocates nothing.
    return queues->post(led, [led, on] { led->setValue(ParameterValue(static_cast<int32_t>(on ? 1 : 0)), 2); });
}

} // namespace Calypter
