/*
 * Builds the tree of global settings, converts it to and from its protobuf message and reacts when
 * a setting changes. Changes arrive in onParameterChanged, which finds the setting by its address,
 * runs the side effect tied to it and then asks the engine for a delayed write. The atomic reading
 * flag holds back that write and the derived server name while a message or the defaults are
 * applied; both paths derive the name once, after clearing the flag. Effects on sounding notes go
 * through QftManager while audio blocks run. The timers must stop before the children go, because
 * the server-name callback uses this object.
 */
#include "Engine/SystemPreferences.h"

#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Context/FunctionCallTimer.h"
#include "Database/DatabaseSelectorParameterDescriptor.h"
#include "Database/SoundDatabase.pb.h"
#include "Engine/DebugSettings.h"
#include "Engine/Engine.h"
#include "Engine/EngineDescriptorInstances.h"
#include "Engine/EngineResources.h"
#include "Engine/PlatformUsbGadgetMode.h"
#include "Engine/QftManager.h"
#include "Engine/VersionInformation.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/DatabaseIdParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ObjectIndex.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/ReadOnlyBoolParameter.h"
#include "Parameter/ReadOnlyStringParameter.h"
#include "Parameter/StringParameter.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Parameter/TimedMeterValue.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "Performance/Scales/ScaleAndKeyList.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "Thread/CycleCounter.h"

#include <cmath>

namespace Calypter
{
namespace
{

constexpr int32_t usingExtClockPeriodMs = 250;

ParameterValue int32Value(int32_t value)
{
    // The int32_t argument fixes the type of plain literals; elsewhere in the constructor a
    // ParameterValue is also made from an int64_t and from a string.
    return ParameterValue(value);
}

// The product's answers; a process without a product answers as the base product.
bool offersConvertPosition(const ProductCapabilities* product)
{
    // With no product the answer is yes, so the "Convert Position" child exists in such a process;
    // the two checks below answer no in the same case.
    return product == nullptr || product->supportsMidiConvertPosition();
}

// Decides whether the "Whirla Physics CC Assignment" child exists at all. When it does not,
// whirlaPhysicsProtocol stays null, and each use has to test for that.
bool offersWhirlaPhysics(const ProductCapabilities* product)
{
    return product != nullptr && product->supportsWhirlaPhysicsMidi();
}

// Decides only the length of the assignment list, six entries or five, and is asked after
// offersWhirlaPhysics has said yes.
bool offersWhirlaPhysicsSysEx(const ProductCapabilities* product)
{
    return product != nullptr && product->supportsWhirlaPhysicsSysExProtocol();
}

} // namespace

// Takes the resource structs by reference, so a part such as the engine or the QFT manager is
// looked up at the time of use and may be null then. The member parameters are made empty in the
// initialiser list; the body gives them names, descriptors and defaults. The defaults are repeated
// in recallDefaultSettings, so a change to one here needs the same change there.
SystemPreferences::SystemPreferences(Context& owner, int32_t nameDelayMs)
    : TypedStorableObjectBase("System Preferences"), context(owner), editParts(owner.get<EditResources>()),
      engineParts(owner.get<EngineResources>()), performanceParts(owner.get<PerformanceResources>()),
      productParts(owner.get<ProductResources>()),
      nameDelay(nameDelayMs), serverName(std::make_unique<StringParameter>()),
      adhocSsid(std::make_unique<StringParameter>()), updateNetworkIpAddress(std::make_unique<BoolParameter>()),
      networkIpAddress(std::make_unique<ReadOnlyStringParameter>()), networkIpNode(std::make_unique<IntParameter>()),
      cmtId(std::make_unique<IntParameter>()), masterTune(std::make_unique<IntParameter>()),
      globalChannel(std::make_unique<IntParameter>()), localControl(std::make_unique<BoolParameter>()),
      midiClockSource(std::make_unique<IntParameter>()), qftHoldTime(std::make_unique<IntParameter>()),
      usingExtClock(std::make_unique<TimedMeterValue>("Using External Clock", usingExtClockPeriodMs)),
      autoPowerOff(std::make_unique<IntParameter>()), autoLcdDarkState(std::make_unique<ReadOnlyBoolParameter>()),
      usbGadgetMode(std::make_unique<IntParameter>()), velocityCurve(std::make_unique<IntParameter>()),
      aftertouchCurve(std::make_unique<IntParameter>()), aftertouchSource(std::make_unique<IntParameter>()),
      transpose(std::make_unique<IntParameter>()), octaveShift(std::make_unique<IntParameter>()),
      patchProgPerfTranspose(std::make_unique<IntParameter>()), useGlobalScale(std::make_unique<BoolParameter>()),
      lastSelectedPerformance(std::make_unique<DatabaseIdParameter>())
{
    ParameterDescriptor* const boolean = &NamedDescriptors::boolNonModulatable();
    ParameterDescriptor* const name = &NamedDescriptors::nameString();

    addParameter(serverName.get(), "Server Name", name, ParameterValue(std::string()), 1);
    addParameter(adhocSsid.get(), "Ad-hoc SSID", name, ParameterValue(std::string()), 1);
    addParameter(updateNetworkIpAddress.get(), "Update Network IP Address", boolean, int32Value(0), 1);
    addParameter(networkIpAddress.get(), "Network IP Address", name, ParameterValue(std::string()), 1);
    networkIpAddress->setEnabled(false);
    addParameter(networkIpNode.get(), "Network IP Node", &NamedDescriptors::networkNode(), int32Value(1), 1);
    // The default is itself pseudo-random, so two runs can start with different ids until a stored
    // message supplies one.
    addParameter(cmtId.get(), "CMT ID", &NamedDescriptors::cmtId(), int32Value(makeCmtId()), 1);
    addParameter(masterTune.get(), "Master Tune", &NamedDescriptors::masterTune(),
                 int32Value(static_cast<int32_t>(std::lround(0.0f))), 1);
    addParameter(globalChannel.get(), "Global Channel", &NamedDescriptors::midiChannel(), int32Value(0), 1);
    addParameter(localControl.get(), "Local Control", boolean, int32Value(1), 1);
    addParameter(midiClockSource.get(), "Midi Clock Source", &NamedDescriptors::midiClockSource(), int32Value(3), 1);
    // The stored unit is half a second: 10 means five seconds, which getQftHoldTimeTicks turns
    // into 3750 blocks.
    addParameter(qftHoldTime.get(), "QFT Hold Time", &NamedDescriptors::qftHoldTime(),
                 int32Value(static_cast<int32_t>(std::lround(10.0f))), 1);
    addParameter(usingExtClock.get(), "Using Ext Clock", boolean, int32Value(0), 0);
    addParameter(autoPowerOff.get(), "Auto Power Off", &NamedDescriptors::autoPowerOffTime(), int32Value(1), 1);
    addParameter(autoLcdDarkState.get(), "Auto LCD Dark State", boolean, int32Value(0), 1);
    autoLcdDarkState->setEnabled(false);
    addParameter(usbGadgetMode.get(), "USB Gadget Mode", &NamedDescriptors::usbGadgetMode(), int32Value(1), 1);
    // Defaults of list settings are zero-based positions, not the number in the label: 3 is "4
    // (Normal)" in the velocity list, as 2 is "3 (Normal)" in the aftertouch list below.
    addParameter(velocityCurve.get(), "Velocity Curve", &NamedDescriptors::velocityCurve(), int32Value(3), 1);
    addParameter(aftertouchCurve.get(), "Aftertouch Curve", &NamedDescriptors::aftertouchCurve(), int32Value(2), 1);
    addParameter(aftertouchSource.get(), "Aftertouch Source", &NamedDescriptors::aftertouchSource(), int32Value(3), 1);
    // Without the setting, convertPosition stays null. The message code then skips its field, and
    // onParameterChanged treats transposition as post-MIDI.
    if (offersConvertPosition(productParts.capabilities))
    {
        convertPosition = std::make_unique<IntParameter>();
        addParameter(convertPosition.get(), "Convert Position", &NamedDescriptors::convertPosition(), int32Value(0), 1);
    }
    addParameter(transpose.get(), "Transpose", &NamedDescriptors::globalTranspose(), int32Value(0), 1);
    addParameter(octaveShift.get(), "Octave Shift", &NamedDescriptors::globalOctaveShift(), int32Value(0), 1);
    addParameter(patchProgPerfTranspose.get(), "Patch/Prog/Perf Transpose",
                 &NamedDescriptors::patchProgPerfTranspose(), int32Value(0), 1);
    addParameter(useGlobalScale.get(), "Use Global Scale", boolean, int32Value(0), 1);

    // The list and its index are made first, then both appended disabled.
    scaleList = std::make_unique<ScaleAndKeyList>("Scale List", true);
    // The index refers to the list by raw pointer, so the list is made first. The members are
    // declared in the same order, so the index is also destroyed before the list.
    scale = std::make_unique<ObjectIndex>("Scale", scaleList.get());
    // Matches the "Use Global Scale" default of 0; onParameterChanged enables both when that
    // setting is turned on.
    scaleList->setEnabled(false);
    scale->setEnabled(false);
    appendChild(scaleList.get());
    appendChild(scale.get());

    if (offersWhirlaPhysics(productParts.capabilities))
    {
        // The SysEx assignment is the last of the six names, so a count of 5 leaves it out without
        // moving the others. The descriptor is a member of its own because the parameter below
        // points to it, and it is declared before that parameter so that it outlives it.
        whirlaPhysicsDescriptor = std::make_unique<WhirlaPhysicsMidiProtocolParameterDescriptor>(
            "Whirla Physics MIDI Protocol", offersWhirlaPhysicsSysEx(productParts.capabilities) ? 6 : 5);
        whirlaPhysicsProtocol = std::make_unique<IntParameter>();
        addParameter(whirlaPhysicsProtocol.get(), "Whirla Physics CC Assignment", whirlaPhysicsDescriptor.get(),
                     int32Value(1), 1);
    }

    debugSettings = std::make_unique<DebugSettings>(&context);
    version = std::make_unique<VersionInformation>();
    appendChild(debugSettings.get());
    appendChild(version.get());
    // Stored as the row's UUID: the performance selector converts both ways.
    lastSelectedPerformance->initialise("Last Selected Performance",
                                        getDatabaseSelector(ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE),
                                        ParameterValue(int64_t(0)), 1);
    usingExtClock->start(false);

    networkAddressTimer = FunctionCallTimer::create(context, [] {});
    // Makes a single shot out of the timer: the call stops its own timer first. It passes false,
    // as waiting for a running call from inside that call would never end. The write lock comes
    // next because applyServerName reads the name that other threads change under the context's
    // lock.
    serverNameTimer = FunctionCallTimer::create(context, [this] {
        serverNameTimer->stopTimer(context, false);
        Context::WriteLock lock(context);
        applyServerName();
    });
}

SystemPreferences::~SystemPreferences()
{
    // Has to come first: the server-name callback captures this object and reads its members. The
    // wait also means that the destructor must not run under the context's write lock, which the
    // callback may be waiting for.
    stopTimers();
    serverNameTimer.reset();
    networkAddressTimer.reset();
    // The children belong to the unique_ptr members, so they are detached from the tree before
    // those members free them.
    removeChildren(0, getNumChildren(), false);
    debugSettings.reset();
    version.reset();
}

void SystemPreferences::stopTimers()
{
    // The true asks for the wait that the callback itself must avoid; once this returns, no name
    // announcement is still running.
    serverNameTimer->stopTimer(context, true);
    networkAddressTimer->stopTimer(context, true);
    usingExtClock->stop();
}

int32_t SystemPreferences::makeCmtId()
{
    int local = 0;
    // Mixes the cycle counter with the address of a stack variable as the seed and keeps the low
    // eight bits, so the result lies between 0 and 255. Two calls can return the same id.
    return static_cast<int32_t>(nextRandomSeed(seedFromCycleCounter(&local)) & 0xFFu);
}

void SystemPreferences::regenerateCmtId()
{
    setDirect(*cmtId, makeCmtId());
}

// The common way in for values set by the program itself, such as defaults, SysEx tuning and the
// platform's USB mode. The change still reaches onParameterChanged, so the reading flag decides
// whether it leads to a write.
void SystemPreferences::setDirect(ServerObject& child, int32_t value)
{
    child.setValue(int32Value(value), ChangedInternallyDirect);
}

// --- Stored form ------------------------------------------------------------------

int32_t SystemPreferences::getQftHoldTimeTicks() const
{
    // Adding 127 before the division rounds up to a full block. Since 48000 is 375 times 128,
    // whole stored values divide evenly: 1 gives 375 and 10 gives 3750. The product fits in
    // int32_t up to a stored value of 44739.
    return (static_cast<int32_t>(qftHoldTime->getStoredValue()) * 48000 + 127) / 128;
}

float SystemPreferences::getMasterTuneSemitones() const
{
    // Stored cents become semitones, so 50 gives 0.5 and -50 gives -0.5.
    return static_cast<float>(masterTune->getStoredValue()) * 0.01f;
}

// Fills the message from the current settings. Although const, it also acts on the platform, since
// the USB gadget mode is applied here instead of being stored. The network address, its update
// switch, the external clock meter and the LCD dark state are not written, so they don't survive a
// restart through this message.
void SystemPreferences::writeToMessage(ZarvProtocolMessage::SystemPreferences& message) const
{
    debugSettings->writeToMessage(*message.mutable_debug_settings());
    ParameterBase::getIntValueInto(*midiClockSource, *message.mutable_midi_clock_source());
    ParameterBase::getFloatValueInto(*qftHoldTime, *message.mutable_qft_hold_time_seconds());
    message.set_server_name(serverName->getStoredValue());
    message.set_adhoc_ssid(adhocSsid->getStoredValue());
    ParameterBase::getFloatValueInto(*masterTune, *message.mutable_master_tune_cents());
    ParameterBase::getIntValueInto(*globalChannel, *message.mutable_global_midi_channel());
    ParameterBase::getBoolValueInto(*localControl, *message.mutable_local_control());
    ParameterBase::getIntValueInto(*autoPowerOff, *message.mutable_auto_power_off_minutes());
    ParameterBase::getIntValueInto(*networkIpNode, *message.mutable_network_node());

    // The USB gadget mode belongs to the platform; the field is retired.
    setPlatformUsbGadgetMode(usbGadgetMode->getStoredValue());

    // The server's current performance selection, when one is selected.
    if (EngineServer* server = performanceParts.engineServer)
    {
        // The uuid comes from the live selector, not from lastSelectedPerformance, which holds
        // what the last message brought. The cast yields null when the path leads to no object or
        // to one of another type. A row id of 0 or less means no selection, and the field is then
        // left unset.
        auto* select =
            dynamic_cast<DatabaseIdParameter*>(server->getRootObject().resolvePath("Current Performance|Select"));
        if (select != nullptr && select->getRowId() > 0)
            ParameterBase::getUuidValueInto(*select, *message.mutable_last_selected_performance_uuid());
    }

    ParameterBase::getBoolValueInto(*useGlobalScale, *message.mutable_use_scale_selector());
    ParameterBase::getIntValueInto(*scale, *message.mutable_scale_selection());
    // Every entry goes into the message, even with the global scale off, so a user's scales are
    // still there when it is turned on again.
    for (int i = 0; i < scaleList->getNumChildren(); ++i)
        if (const ScaleAndKey* entry = scaleList->getEntry(i))
            entry->writeToMessage(*message.add_scale_and_key());

    ParameterBase::getIntValueInto(*transpose, *message.mutable_transpose_semitones());
    ParameterBase::getIntValueInto(*octaveShift, *message.mutable_octave_shift());
    // A product without the setting leaves the field unset, and readFromMessage skips it in the
    // same way.
    if (convertPosition)
        ParameterBase::getIntValueInto(*convertPosition, *message.mutable_midi_convert_position());
    ParameterBase::getIntValueInto(*patchProgPerfTranspose, *message.mutable_patch_prog_perf_scale_transpose());
    ParameterBase::getIntValueInto(*velocityCurve, *message.mutable_velocity_curve_index());
    ParameterBase::getIntValueInto(*aftertouchCurve, *message.mutable_aftertouch_curve());
    ParameterBase::getIntValueInto(*aftertouchSource, *message.mutable_aftertouch_source());
    if (whirlaPhysicsProtocol)
        ParameterBase::getIntValueInto(*whirlaPhysicsProtocol, *message.mutable_whirla_physics_midi_protocol());
    ParameterBase::getIntValueInto(*cmtId, *message.mutable_cmt_id());
}

// Applies a stored message in place. Fields tested with has_ keep their current value when absent,
// which lets an older message leave newer settings at their defaults. Fields without the test are
// set in any case, so an absent one arrives as its protobuf default.
void SystemPreferences::readFromMessage(const ZarvProtocolMessage::SystemPreferences& message)
{
    // Raised before the first setter, since each change calls onParameterChanged and would
    // otherwise schedule a write of settings that are only half read.
    reading.store(true);
    debugSettings->readFromMessage(message.debug_settings());

    if (message.has_midi_clock_source())
        ParameterBase::setValueFromInt(*midiClockSource, message.midi_clock_source());
    if (message.has_qft_hold_time_seconds())
        ParameterBase::setValueFromFloat(*qftHoldTime, message.qft_hold_time_seconds());
    // The name change starts the announcement timer even while reading, because that branch
    // doesn't look at the flag; a stored name therefore still reaches the server after the delay.
    serverName->setValue(ParameterValue(message.server_name()), ChangedInternallyDirect);
    adhocSsid->setValue(ParameterValue(message.adhoc_ssid()), ChangedInternallyDirect);
    ParameterBase::setValueFromFloat(*masterTune, message.master_tune_cents());
    ParameterBase::setValueFromInt(*globalChannel, message.global_midi_channel());
    if (message.has_local_control())
        ParameterBase::setValueFromBool(*localControl, message.local_control());
    if (message.has_auto_power_off_minutes())
        ParameterBase::setValueFromInt(*autoPowerOff, message.auto_power_off_minutes());
    if (message.has_last_selected_performance_uuid())
        ParameterBase::setValueFromUuid(*lastSelectedPerformance, message.last_selected_performance_uuid());
    ParameterBase::setValueFromBool(*useGlobalScale, message.use_scale_selector());

    // Gives the list the message's length before its entries are filled. The selection is set
    // after the loop because it is an index into this list.
    scaleList->resize(message.scale_and_key_size());
    for (int i = 0; i < message.scale_and_key_size(); ++i)
        if (ScaleAndKey* entry = scaleList->getEntry(i))
            entry->readFromMessage(message.scale_and_key(i));
    ParameterBase::setValueFromInt(*scale, message.scale_selection());

    ParameterBase::setValueFromInt(*transpose, message.transpose_semitones());
    ParameterBase::setValueFromInt(*octaveShift, message.octave_shift());
    ParameterBase::setValueFromInt(*networkIpNode, message.network_node());
    // Taken from the platform and not from the message, the counterpart of the call in
    // writeToMessage.
    setDirect(*usbGadgetMode, getPlatformUsbGadgetMode());
    if (convertPosition && message.has_midi_convert_position())
        ParameterBase::setValueFromInt(*convertPosition, message.midi_convert_position());
    if (message.has_patch_prog_perf_scale_transpose())
        ParameterBase::setValueFromInt(*patchProgPerfTranspose, message.patch_prog_perf_scale_transpose());
    if (message.has_velocity_curve_index())
        ParameterBase::setValueFromInt(*velocityCurve, message.velocity_curve_index());
    if (message.has_aftertouch_curve())
        ParameterBase::setValueFromInt(*aftertouchCurve, message.aftertouch_curve());
    if (message.has_aftertouch_source())
        ParameterBase::setValueFromInt(*aftertouchSource, message.aftertouch_source());
    if (whirlaPhysicsProtocol && message.has_whirla_physics_midi_protocol())
        ParameterBase::setValueFromInt(*whirlaPhysicsProtocol, message.whirla_physics_midi_protocol());
    if (message.has_cmt_id())
        ParameterBase::setValueFromInt(*cmtId, message.cmt_id());

    // The flag must fall before the name is derived, because updateServerNameFromNetworkNode
    // returns early while it is set. For a product that derives its name, the result replaces the
    // name read from the message above.
    reading.store(false);
    updateServerNameFromNetworkNode();
}

bool SystemPreferences::recallDefaultSettings()
{
    // Holds back the writes and the name derivation for the whole run of setters. The other
    // reactions still happen: new transpose values can reset held notes, and "Use Global Scale" at
    // 0 disables the scale list.
    reading.store(true);
    setDirect(*networkIpNode, 1);
    setDirect(*masterTune, 0);
    setDirect(*globalChannel, 0);
    setDirect(*localControl, 1);
    setDirect(*midiClockSource, 3);
    setDirect(*qftHoldTime, 10);
    setDirect(*usingExtClock, 0);
    setDirect(*autoPowerOff, 1);
    setDirect(*autoLcdDarkState, 0);
    setDirect(*usbGadgetMode, 1);
    setDirect(*velocityCurve, 3);
    setDirect(*aftertouchCurve, 2);
    setDirect(*aftertouchSource, 3);
    if (convertPosition)
        setDirect(*convertPosition, 0);
    setDirect(*transpose, 0);
    setDirect(*octaveShift, 0);
    setDirect(*patchProgPerfTranspose, 0);
    setDirect(*useGlobalScale, 0);
    setDirect(*scale, 0);
    if (whirlaPhysicsProtocol)
        setDirect(*whirlaPhysicsProtocol, 1);
    reading.store(false);
    // The node was set to 1 while the flag was up, so its own reaction skipped the name; it is
    // derived here once.
    updateServerNameFromNetworkNode();
    return true;
}

// --- Reactions ----------------------------------------------------------------------

bool SystemPreferences::audioRunning() const
{
    // A context without an edit queue counts as not running, and the note reactions are then
    // skipped altogether.
    const SynchronousEditQueue* queue = editParts.synchronousEditQueue;
    return queue != nullptr && queue->areBlocksRunning();
}

void SystemPreferences::scheduleWrite()
{
    // Values that come from a message or the defaults are not user changes, so they ask for no
    // write. Without an engine the request is dropped as well.
    if (reading.load())
        return;
    if (Engine* engine = engineParts.engine)
        engine->scheduleGlobalSettingsWrite();
}

// Runs the side effect of the changed child and then schedules the write. Children without a
// branch here, such as the velocity curve, are just stored. The note reactions capture the
// manager's pointer by value and run through runOnEngineSide, so that note state doesn't change in
// the middle of a block.
void SystemPreferences::onParameterChanged(ServerObject* child)
{
    QftManager* qft = engineParts.qftManager;
    // Typing a name produces many changes; each one starts the delay again, so the server gets the
    // name after the last of them.
    if (child == serverName.get())
        serverNameTimer->startTimer(context, nameDelay);
    else if (child == useGlobalScale.get())
    {
        const bool on = useGlobalScale->isOn();
        scaleList->setEnabled(on);
        scale->setEnabled(on);
    }
    else if (child == localControl.get())
    {
        // Only switching local control off needs work: notes already held would otherwise keep
        // sounding. Switching it on releases nothing.
        if (!localControl->isOn() && qft != nullptr && audioRunning())
            runOnEngineSide([qft] { qft->releaseAllNotes(); });
    }
    else if (child == convertPosition.get() && child != nullptr)
    {
        // The null test in this branch's condition matters, since an absent convertPosition is
        // null and a null child would compare equal to it.
        if (qft != nullptr && audioRunning())
            runOnEngineSide([qft] { qft->resetHeldNotes(); });
    }
    else if (child == transpose.get() || child == octaveShift.get())
    {
        // Value 1 is "Post-MIDI", and a product without the setting counts as that. With
        // "Pre-MIDI" (0), a change of transpose or octave leaves held notes alone.
        const bool postMidi = !convertPosition || convertPosition->getStoredValue() == 1;
        if (postMidi && qft != nullptr && audioRunning())
            runOnEngineSide([qft] { qft->resetHeldNotes(); });
    }
    else if (child == networkIpNode.get())
        updateServerNameFromNetworkNode();
    else if (child == updateNetworkIpAddress.get())
    {
        if (updateNetworkIpAddress->isOn())
            networkAddressTimer->startTimer(context, networkAddressPeriodMs);
        else
            networkAddressTimer->stopTimer(context, true);
    }
    else if (child == usingExtClock.get())
    {
        Engine* engine = engineParts.engine;
        // The one branch that leaves early: a meter change during shutdown must not ask the
        // closing engine for another write.
        if (engine != nullptr && engine->isShuttingDown())
            return;
    }
    else if (child == whirlaPhysicsProtocol.get() && child != nullptr)
    {
        if (qft != nullptr && audioRunning())
            runOnEngineSide([qft] { qft->resetPhysicsMidiStates(); });
    }
    scheduleWrite();
}

void SystemPreferences::updateServerNameFromNetworkNode()
{
    const ProductIdentity* product = productParts.identity;
    // The flag is tested here and not by the callers, so a node change in the middle of a message
    // is ignored until its reader calls again. A product that doesn't derive names keeps the one
    // the user gave.
    if (reading.load() || product == nullptr || !product->derivesServerNameFromNetworkNode())
        return;
    // Setting the name starts the same delay as a typed one, so the server learns it through
    // serverNameTimer and applyServerName.
    serverName->setValue(ParameterValue(product->makeServerNameForNetworkNode(networkIpNode->getStoredValue())),
                         ChangedInternallyDirect);
}

void SystemPreferences::applyServerName()
{
    if (EngineServer* server = performanceParts.engineServer)
        server->setServerName(serverName->getStoredValue());
}

void SystemPreferences::onEngineInitialised()
{
}

void SystemPreferences::handleSysEx(const MidiMessage& message)
{
    const uint8_t* data = message.getData();
    // The size test comes first, as the lines below read up to byte 6. Byte 1 marks a universal
    // real-time message, byte 2 holds the device id and byte 3 the device-control group.
    if (message.getSize() < 8 || !message.isSysEx() || data[1] != 0x7F || data[3] != 0x04)
        return;
    if (data[2] != (globalChannel->getStoredValue() & 0xFF) && data[2] != 0x7F)
        return;
    // Joins two 7-bit halves, low half first, and centres them on zero: the range is -8192 to
    // 8191. Bytes 00 60 (hex) give 12288 - 8192 = 4096.
    const int32_t v = ((int32_t(data[6]) << 7) | int32_t(data[5])) - 8192;
    if (data[4] == 0x03)
    {
        Context::WriteLock lock(context);
        // The factor is 100 / 8192, so full scale is 100 cents: 4096 becomes 50 cents and -8192
        // becomes -100.
        setDirect(*masterTune, static_cast<int32_t>(std::lround(static_cast<float>(v) * 0.01220703125f)));
    }
    else if (data[4] == 0x04)
    {
        Context::WriteLock lock(context);
        // The shift drops the low half, which leaves the high byte minus 64: a high byte of 43
        // (hex), 67, gives +3 semitones, and 40 (hex) gives 0.
        setDirect(*transpose, v >> 7);
    }
}

} // namespace Calypter
