/*
 * Carries MIDI between the devices, the settings and the sound engine in two stages. The receiving
 * thread drops malformed messages, echoes local notes, answers SysEx and queues the rest; the
 * audio thread later takes each queued message through processMidiMessage, which filters and
 * curves it before passing it on. Both stages read settings through atomic object pointers, which
 * attachMidiSettings fills and detachMidiSettings or objectDeleted clears; a null pointer means a
 * fallback value. Curve rows are computed when a setting changes, so the audio thread merely loads
 * an index. Echoed notes are remembered under notesMutex until their key is released.
 */
#include "Engine/EngineMidi.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/MainOutputBase.h"
#include "Engine/MidiCiDeviceInfo.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemPreferences.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "MIDI/MidiCi/MidiCiHandler.h"
#include "MIDI/MidiClockBroadcaster.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiHandler.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiResources.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SubRate/Midi/MidiNotes.h"
#include "Thread/Thread.h"

#include <algorithm>
#include <array>
#include <vector>

namespace Calypter
{
namespace
{
/** How long a message waits for room in the engine's full input ring. */
constexpr int32_t queueWaitMs = 1000;

// These names are lookup keys and must match those the preferences give their children. A setting
// that is not found stays null, and its readers silently use their fallback.
constexpr const char* debugSettingsName = "Debug Settings";
constexpr const char* globalChannelName = "Global Channel";
constexpr const char* localControlName = "Local Control";
constexpr const char* convertPositionName = "Convert Position";
constexpr const char* velocityCurveName = "Velocity Curve";
constexpr const char* aftertouchCurveName = "Aftertouch Curve";
constexpr const char* externalInputName = "Enable External MIDI Input";

// Keeps a stored setting usable as a table index: with 5 rows, -1 gives 0 and 7 gives 4. There
// must be at least one row, since row 0 of 0 would give -1.
int32_t clampRow(int32_t row, int32_t rows)
{
    return row < 0 ? 0 : (row >= rows ? rows - 1 : row);
}

} // namespace

// Binds references to the shared part structures rather than copying the pointers in them, so a
// manager installed later is seen at the next use. Until attachMidiSettings runs, the settings are
// null and reads give fallbacks.
EngineMidi::EngineMidi(Engine& owner)
    : MidiInputDevice::Listener("Engine"), engine(owner), context(owner.getContext()),
      engineParts(owner.getContext().get<EngineResources>()), midiParts(owner.getContext().get<MidiResources>()),
      productParts(owner.getContext().get<ProductResources>())
{
}

Object* EngineMidi::findSystemSetting(const std::string& name) const
{
    SystemPreferences* systemPreferences = engine.getSystemPreferences();
    if (systemPreferences == nullptr)
        return nullptr;
    // A direct child wins over a child of the same name under the debug settings.
    if (Object* setting = systemPreferences->findChildByName(name))
        return setting;
    Object* debug = systemPreferences->findChildByName(debugSettingsName);
    return debug != nullptr ? debug->findChildByName(name) : nullptr;
}

int32_t EngineMidi::readSetting(const std::atomic<Object*>& setting, int32_t fallback)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // clears the setting in between.
    Object* object = setting.load();
    return object != nullptr ? object->getValue().toInt() : fallback;
}

void EngineMidi::attachMidiSettings()
{
    globalChannelSetting.store(findSystemSetting(globalChannelName));
    localControlSetting.store(findSystemSetting(localControlName));
    externalInputSetting.store(findSystemSetting(externalInputName));
    velocityCurveSetting.store(findSystemSetting(velocityCurveName));
    aftertouchCurveSetting.store(findSystemSetting(aftertouchCurveName));
    const ProductCapabilities* capabilities = productParts.capabilities;
    // Left null for a product without this feature, so reads give the fallback 1 and the user's
    // velocity curve stays in force.
    if (capabilities == nullptr || capabilities->supportsMidiConvertPosition())
        convertPositionSetting.store(findSystemSetting(convertPositionName));
    // The other three settings need no listener because they are read afresh at each use.
    for (Object* followed : {velocityCurveSetting.load(), aftertouchCurveSetting.load(), convertPositionSetting.load()})
        if (followed != nullptr)
            followed->addListener(this);
    // Computes the rows from the values the settings already hold; otherwise they would keep their
    // old rows until the next change.
    updateVelocityCurve();
    updatePressureCurves();
}

void EngineMidi::detachMidiSettings()
{
    // The exchange takes the pointer and clears it in one step, so the listener is removed from
    // exactly the object that was taken out. The curve rows are not recomputed and keep their last
    // values.
    for (std::atomic<Object*>* followed : {&velocityCurveSetting, &aftertouchCurveSetting, &convertPositionSetting})
        if (Object* object = followed->exchange(nullptr))
            object->removeListener(this);
    globalChannelSetting.store(nullptr);
    localControlSetting.store(nullptr);
    externalInputSetting.store(nullptr);
}

void EngineMidi::objectValueChanged(Object* object, int)
{
    // A cleared setting is null too, so a null object would otherwise compare equal to it and
    // trigger an update.
    if (object == nullptr)
        return;
    // Convert position decides whether the user's curves apply at all, so a change of it refreshes
    // both the velocity and the pressure rows.
    const bool convertPosition = object == convertPositionSetting.load();
    if (convertPosition || object == velocityCurveSetting.load())
        updateVelocityCurve();
    if (convertPosition || object == aftertouchCurveSetting.load())
        updatePressureCurves();
}

void EngineMidi::objectDeleted(Object* object)
{
    for (std::atomic<Object*>* setting : {&globalChannelSetting, &localControlSetting, &convertPositionSetting,
                                          &velocityCurveSetting, &aftertouchCurveSetting, &externalInputSetting})
    {
        // Reset on each pass, because a failed exchange overwrites it with the pointer it found. A
        // setting that points elsewhere is left alone.
        Object* expected = object;
        setting->compare_exchange_strong(expected, nullptr);
    }
}

void EngineMidi::updateVelocityCurve()
{
    // The user's curve applies when convert position is 1; with another value the velocity row is
    // the linear one.
    const int32_t convertPosition = readSetting(convertPositionSetting, 1);
    const int32_t row = convertPosition == 1 ? readSetting(velocityCurveSetting, MidiCurveTables::linearVelocityCurve)
                                             : MidiCurveTables::linearVelocityCurve;
    velocityCurveRow.store(clampRow(row, MidiCurveTables::numVelocityCurves));
}

void EngineMidi::updatePressureCurves()
{
    const int32_t convertPosition = readSetting(convertPositionSetting, 1);
    const int32_t aftertouch = readSetting(aftertouchCurveSetting, 2);
    // The user's curve goes to one side and row 2 to the other. With aftertouch 1, convert
    // position 0 gives A = 1 and B = 2, while 1 gives A = 2 and B = 1; another position gives 2
    // for both. processMidiMessage applies row B.
    pressureCurveRowA.store(clampRow(convertPosition == 0 ? aftertouch : 2, MidiCurveTables::numPressureCurves));
    pressureCurveRowB.store(clampRow(convertPosition == 1 ? aftertouch : 2, MidiCurveTables::numPressureCurves));
}

MidiMessageDescription EngineMidi::classifyMidiMessage(MidiInputDevice* source, const MidiMessage& message) const
{
    MidiMessageDescription description;
    description.source = source;
    // An empty message is treated as status 0 instead of reading a byte it does not have.
    const uint8_t status = message.getSize() > 0 ? message.getData()[0] : 0;
    if (engine.getInternalMidiGroup().containsInputDevice(source))
    {
        description.kind = MidiMessageDescription::internalSource;
        description.localControlOff = readSetting(localControlSetting, 1) == 0;
    }
    else
    {
        // System messages carry no channel; 255 stands in because it matches no channel from 0 to
        // 15, which makes them external messages off the global channel.
        const int32_t channel = status >= MidiStatus::system ? 255 : MidiStatus::channelOf(status);
        description.kind = channel == readSetting(globalChannelSetting, 0)
                               ? MidiMessageDescription::externalGlobalChannel
                               : MidiMessageDescription::externalOtherChannel;
    }
    // Other messages leave the velocity as the description initialised it.
    if (message.isNoteOn() || message.isNoteOff())
        description.velocity = static_cast<uint8_t>(message.velocity());
    description.convertPosition = static_cast<uint8_t>(readSetting(convertPositionSetting, 1));
    return description;
}

void EngineMidi::midiMessageReceived(MidiInputDevice* source, const MidiMessage& message)
{
    if (engine.isPreloading())
        return;
    // Its notes and values beyond 127 would start voices that no later
    // message could match and end.
    if (message.isMalformedChannelMessage())
    {
        malformedDropped.fetch_add(1);
        return;
    }
    const uint8_t kind = message.getSize() > 0 ? MidiStatus::kindOf(message.getData()[0]) : 0;
    // The echo does not consume the note: it still goes on to the queue below.
    if (kind == MidiStatus::noteOff || kind == MidiStatus::noteOn)
        echoNote(source, message);
    if (message.isSysEx())
    {
        // SysEx ends here and is not queued, so its slower handling and its replies stay off the
        // audio thread's queue.
        handleSysEx(message);
        return;
    }
    // A sender faster than the blocks waits for room rather than lose a
    // note-off; the audio thread never waits.
    if (SubrateEventProcessor* subrateEventProcessor = engine.getSubrateEventProcessor())
    {
        if (context.isAudioThread())
            subrateEventProcessor->queueMidiMessage(source, message);
        else
            subrateEventProcessor->queueMidiMessageWaiting(source, message, queueWaitMs);
    }
}

int32_t EngineMidi::echoedNoteNumber(int32_t note, int32_t transpose)
{
    // 60 with transpose -12 gives 48 directly; 120 with 12 gives 132, which folding brings back
    // into 116..127.
    return MidiNote::foldNote(note + transpose);
}

void EngineMidi::echoNote(MidiInputDevice* source, const MidiMessage& message)
{
    if (message.getSize() < 3)
        return;
    MidiMessageDescription description;
    int32_t globalChannel = 0;
    bool armed = false;
    int32_t transpose = 0;
    {
        // The lock covers reading the slot and its transpose and ends with this block, before
        // anything is sent.
        Context::WriteLock lock(context);
        description = classifyMidiMessage(source, message);
        globalChannel = readSetting(globalChannelSetting, 0);
        if (QftManager* qft = engineParts.qftManager)
        {
            const QftManager::PerformanceSlot* slot = qft->getCurrentPerformanceSlot();
            armed = slot != nullptr && slot->state.load() == 1;
            // The slot's transpose is applied to the echo when convert position is 0; otherwise
            // the received note number is sent.
            if (slot != nullptr && description.convertPosition == 0)
                transpose = slot->transpose.load();
        }
    }
    if (description.kind != MidiMessageDescription::internalSource)
        return;

    const int32_t received = message.noteNumber();
    MidiDeviceGroup& output = engine.getExternalMidiGroup();
    if (message.isNoteOn())
    {
        // Tested for note-ons alone. A note-off passes even when the slot is no longer active, so
        // notes echoed earlier still end.
        if (!armed)
            return;
        const int32_t channel = std::clamp(globalChannel, 0, 15);
        const int32_t sent = echoedNoteNumber(received, transpose);
        const MidiMessage echo = MidiMessage::noteOn(channel, sent, message.velocity());
        // Held across both the send and the insert, so a release on another thread cannot fall
        // between them and miss a note that is already sounding.
        std::lock_guard<std::mutex> guard(notesMutex);
        output.sendMessage(echo);
        // Records what was really sent. If key 60 went out as 72 on channel 3, releasing 60 ends
        // 72 on channel 3, even after the transpose or global channel has changed.
        echoedNotes.insert({received, sent, channel});
        return;
    }
    releaseHeldNotes(output, received, description.velocity);
}

int EngineMidi::releaseHeldNotes(MidiDeviceGroup& group, int32_t key, int32_t velocity)
{
    std::lock_guard<std::mutex> guard(notesMutex);
    return echoedNotes.release(&group, key, velocity);
}

void EngineMidi::handleSysEx(const MidiMessage& message)
{
    // A message the product's handler accepts goes no further.
    if (engine.midiHandler && engine.midiHandler->handleSysEx(message))
        return;
    const uint8_t* bytes = message.getData();
    const int32_t size = message.getSize();
    // Matches the six-byte identity request F0 7E device 06 01 F7; the size test comes first so
    // the later bytes exist. A request for another device falls through to the handlers below.
    if (size == 6 && bytes[0] == MidiStatus::sysExStart && bytes[1] == MidiSysEx::universalNonRealtime
        && bytes[3] == MidiSysEx::generalInformation && bytes[4] == MidiSysEx::identityRequest
        && bytes[5] == MidiStatus::sysExEnd)
    {
        const int32_t device = bytes[2];
        if (device == MidiSysEx::allDevices || device == readSetting(globalChannelSetting, 0))
        {
            // The request counts as handled even when the product supplies no reply.
            sendIdentityReply();
            return;
        }
    }

    // Master tuning and transpose, then the master volume.
    if (SystemPreferences* systemPreferences = engine.getSystemPreferences())
        systemPreferences->handleSysEx(message);
    if (MainOutputBase* mainOutput = engine.getMainOutput())
        mainOutput->handleSysEx(bytes, size, readSetting(globalChannelSetting, 0));

    // The size is tested before the bytes are read. Just messages addressed to all devices are
    // taken as MIDI-CI here.
    ProductMidiCi* product = productParts.midiCi;
    if (product == nullptr || !product->hasMidiCiResources() || size < 4 || bytes[0] != MidiStatus::sysExStart
        || bytes[1] != MidiSysEx::universalNonRealtime || bytes[2] != MidiSysEx::allDevices
        || bytes[3] != MidiSysEx::midiCi)
        return;
    // Skips the leading F0, so the handler sees the message from 7E onwards.
    const std::vector<MidiMessage> replies =
        Midi::MidiCi::handlePropertyExchangeMessage(bytes + 1, size - 1, context, *product);
    if (replies.empty())
        return;
    MidiSyncManager* sync = engineParts.midiSyncManager;
    MidiClockBroadcaster* clock = sync != nullptr ? sync->getClockBroadcaster() : nullptr;
    // The same pointer is used for the increment and the decrement, so the count is balanced even
    // if the manager's broadcaster changes meanwhile.
    if (clock != nullptr)
        clock->incrementSuppressCount();
    for (const MidiMessage& reply : replies)
    {
        sendToExternalMidiOutput(reply);
        // Follows the last reply as well and blocks the receiving thread: three replies take at
        // least 15 ms.
        Thread::sleep(5);
    }
    if (clock != nullptr)
        clock->decrementSuppressCount();
}

bool EngineMidi::sendIdentityReply()
{
    ProductMidi* product = productParts.midi;
    std::array<uint8_t, 13> body{};
    if (product == nullptr || !product->buildIdentityReply(context, body))
        return false;
    sendToExternalMidiOutput(MidiMessage::createSysExMessage(body.data(), static_cast<int32_t>(body.size())));
    return true;
}

void EngineMidi::sendToExternalMidi(const MidiMessage& message)
{
    if (message.getSize() > 0 && message.getData()[0] < MidiStatus::system)
    {
        // The received message is const, so the channel is changed in a copy. Status 0x93 with
        // global channel 5 becomes 0x95; the data bytes stay as they are.
        std::vector<uint8_t> bytes(message.getData(), message.getData() + message.getSize());
        bytes[0] = MidiStatus::make(MidiStatus::kindOf(bytes[0]), readSetting(globalChannelSetting, 0));
        sendToExternalMidiOutput(MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size())));
        return;
    }
    sendToExternalMidiOutput(message);
}

void EngineMidi::sendToExternalMidiOutput(const MidiMessage& message)
{
    // Without an external group the message is silently discarded.
    if (engine.externalMidiGroup)
        engine.externalMidiGroup->sendMessage(message);
}

void EngineMidi::sendMidiCiInvalidateMuid()
{
    ProductMidiCi* product = productParts.midiCi;
    Midi::MidiCi::MIDI_CI_DeviceManager* ci = midiParts.midiCiDeviceManager;
    if (product == nullptr || !product->hasMidiCiResources() || ci == nullptr)
        return;
    // A MUID has 28 bits, which the message carries as four bytes of 7 bits.
    const uint32_t muid = static_cast<uint32_t>(ci->getOwnMuid()) & 0x0FFFFFFFu;
    std::vector<uint8_t> body = {MidiSysEx::universalNonRealtime, MidiSysEx::allDevices, MidiSysEx::midiCi,
                                 MidiSysEx::ciInvalidateMuid, MidiSysEx::ciVersion};
    // Appends the lowest 7 bits first: 0x1234 becomes 34 24 00 00.
    const auto appendMuid = [&body](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            body.push_back(MidiData::bitsOf(static_cast<int32_t>(value >> (7 * i))));
    };
    // The own MUID appears twice, first as the sender and last as the one being invalidated, with
    // the broadcast destination between them. This order is part of the message format.
    appendMuid(muid);
    body.insert(body.end(), 4, MidiSysEx::ciBroadcastMuidByte);
    appendMuid(muid);
    sendToExternalMidiOutput(MidiMessage::createSysExMessage(body.data(), static_cast<int32_t>(body.size())));
    product->midiCiMuidInvalidated(context);
}

void EngineMidi::installMidiCiDeviceInfo()
{
    Midi::MidiCi::MIDI_CI_DeviceManager* ci = midiParts.midiCiDeviceManager;
    ProductBase* product = productParts.product;
    if (product == nullptr || !product->midiCi().hasMidiCiResources() || ci == nullptr)
        return;
    ci->setOwnDevice(MidiCiDeviceInfo::fromProduct(*product, context).toCiDevice());
    if (Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager* subscriptions = midiParts.midiCiSubscriptionManager)
    {
        subscriptions->start();
        // The callback captures the parts structure and looks up the engine at each send, so it
        // sends nothing while that pointer is null.
        const EngineResources* parts = &engineParts;
        subscriptions->setSendFunction(
            [parts](const Midi::MidiCi::MidiCiPropertyExchangeMessagePayloadBase& message,
                    const Midi::MidiCi::SubscriptionParameters&)
            {
                if (Engine* engine = parts->engine)
                    engine->sendToExternalMidiOutput(message.toSysEx());
            });
    }
}

void EngineMidi::processMidiMessage(MidiInputDevice* source, const MidiMessage& received)
{
    const MidiMessageDescription description = classifyMidiMessage(source, received);
    // A null source is never privileged. Without that test it would equal the unset privileged
    // source, which is null as well, and pass the filter.
    if (description.isExternal() && readSetting(externalInputSetting, 1) == 0
        && (source == nullptr || source != privilegedSource.load()))
        return;

    const int32_t size = received.getSize();
    const uint8_t* bytes = received.getData();
    const uint8_t status = size > 0 ? bytes[0] : 0;
    const uint8_t type = MidiStatus::kindOf(status);
    const int32_t channel = MidiStatus::channelOf(status);
    const auto limited = [](uint8_t value) { return std::min<uint8_t>(value, MidiData::maxValue); };
    // Masks the value before it indexes the row, and the result before it becomes a data byte, so
    // both stay within 7 bits.
    const auto pressureCurve = [this](uint8_t value)
    { return MidiData::bitsOf(MidiCurveTables::pressureCurvesB[pressureCurveRowB.load()][MidiData::bitsOf(value)]); };
    uint8_t rewritten[3] = {};
    int32_t rewrittenSize = 0;

    // A note-on with velocity 0 means note-off in MIDI, so it is left to the next branch and gets
    // no velocity curve.
    if (type == MidiStatus::noteOn && size >= 3 && bytes[2] > 0)
    {
        const int32_t row = velocityCurveRow.load();
        rewritten[0] = status;
        rewritten[1] = bytes[1];
        rewritten[2] = limited(MidiCurveTables::velocityCurves[row][MidiData::bitsOf(description.velocity)]);
        rewrittenSize = 3;
    }
    else if ((type == MidiStatus::noteOff || type == MidiStatus::noteOn) && size >= 2)
    {
        // Gives both forms of note-off one shape: 90 3C 00 leaves as 80 3C followed by the
        // described velocity, limited to 127.
        rewritten[0] = MidiStatus::make(MidiStatus::noteOff, channel);
        rewritten[1] = MidiData::bitsOf(bytes[1]);
        rewritten[2] = limited(description.velocity);
        rewrittenSize = 3;
    }
    else if (type == MidiStatus::channelPressure && size >= 2)
    {
        rewritten[0] = MidiStatus::make(MidiStatus::channelPressure, channel);
        rewritten[1] = pressureCurve(bytes[1]);
        rewrittenSize = 2;
    }
    else if (type == MidiStatus::polyPressure && size >= 3)
    {
        rewritten[0] = MidiStatus::make(MidiStatus::polyPressure, channel);
        rewritten[1] = MidiData::bitsOf(bytes[1]);
        rewritten[2] = pressureCurve(bytes[2]);
        rewrittenSize = 3;
    }

    // At most 3 bytes: kept inside the message, no allocation.
    const MidiMessage curvedMessage = rewrittenSize > 0 ? MidiMessage(rewritten, rewrittenSize) : MidiMessage();
    // Refers to the rewritten message or to the received one. Types without a branch above, such
    // as controllers and pitch bend, pass on unchanged.
    const MidiMessage& message = rewrittenSize > 0 ? curvedMessage : received;
    if (QftManager* qft = engineParts.qftManager)
        qft->processMidiMessage(description, message);
    // Program changes reach the product's handler in addition to the manager above, and after it.
    // Those stopped by the external-input filter reach neither.
    if (type == MidiStatus::programChange && engine.midiHandler)
        engine.midiHandler->programChange(message);
}

} // namespace Calypter
