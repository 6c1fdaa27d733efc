#pragma once

#include "Engine/SystemPreferences.pb.h"
#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class BoolParameter;
class Context;
struct EditResources;
struct EngineResources;
struct PerformanceResources;
class DatabaseIdParameter;
class DebugSettings;
class FunctionCallTimer;
class IntParameter;
class MidiMessage;
class ObjectIndex;
struct ProductResources;
class ReadOnlyBoolParameter;
class ReadOnlyStringParameter;
class ScaleAndKeyList;
class StringParameter;
class TimedMeterValue;
class VersionInformation;
class WhirlaPhysicsMidiProtocolParameterDescriptor;

/** "System Preferences", the instrument's global settings under the server
    object: network identity, MIDI settings, keyboard response, master
    tuning, the QFT hold time, auto power off, the USB gadget mode, the
    global scale list, the physics modulator's MIDI protocol and the last
    selected performance, with the children "Debug Settings" and "Version".

    The engine owns it, stores it as "Calypter.preferences"
    (ZarvProtocolMessage.SystemPreferences) and writes it 1000 ms after the
    last change. Every change of a setting schedules that write, except while
    a message or the defaults are applied (isReading). "Convert Position" and
    "Whirla Physics CC Assignment" exist only when the product offers them.

    Children change on the thread that sets them, under the context's lock
    (services) or from the engine; handleSysEx takes the write lock itself,
    and so does the server-name timer on the shared timer thread. Reactions
    that touch the sounding performances go through the context's
    synchronous edit channel while audio blocks run. */
class SystemPreferences : public TypedStorableObjectBase<ZarvProtocolMessage::SystemPreferences, ServerObject>
{
public:
    /** The delay between the last "Server Name" change and the announcement
        under the new name. */
    static constexpr int32_t serverNameDelayMs = 2000;
    /** The period of the network-address timer. */
    static constexpr int32_t networkAddressPeriodMs = 1000;

    /** nameDelayMs: the server-name delay (tests shorten it). */
    explicit SystemPreferences(Context& context, int32_t nameDelayMs = serverNameDelayMs);
    ~SystemPreferences() override;

    Context* getContext() const override { return &context; }

    void writeToMessage(ZarvProtocolMessage::SystemPreferences& message) const override;
    void readFromMessage(const ZarvProtocolMessage::SystemPreferences& message) override;
    /** Sets the factory values of the settings (names, SSID, "CMT ID",
        "Update Network IP Address", the scale list and the last selected
        performance keep theirs); true. */
    bool recallDefaultSettings() override;
    void onParameterChanged(ServerObject* child) override;

    /** A universal real-time device-control message to the global channel
        or to all (7F): master fine tuning (04 03) sets "Master Tune", master
        coarse tuning (04 04) sets "Transpose". Anything else is ignored.
        Takes the context's write lock. */
    void handleSysEx(const MidiMessage& message);

    /** Sets "CMT ID" to a new pseudo-random byte, without undo. */
    void regenerateCmtId();
    /** Hands the current "Server Name" to the context's server. */
    void applyServerName();
    /** With a product that derives the server name from the network node
        (and not while reading), sets "Server Name" from "Network IP Node". */
    void updateServerNameFromNetworkNode();
    /** Stops the server-name and network-address timers, waiting for a
        running call (which may wait for the context's write lock: call it
        without holding that lock), and the "Using Ext Clock" meter. */
    void stopTimers();
    /** The engine has finished its initialisation; nothing yet. */
    void onEngineInitialised();

    /** True while a message or the defaults are applied. Any thread. */
    bool isReading() const { return reading.load(); }

    StringParameter& getServerName() const { return *serverName; }
    BoolParameter& getLocalControl() const { return *localControl; }
    IntParameter& getGlobalChannel() const { return *globalChannel; }
    IntParameter& getCmtId() const { return *cmtId; }
    IntParameter& getMasterTune() const { return *masterTune; }
    IntParameter& getTranspose() const { return *transpose; }
    IntParameter& getOctaveShift() const { return *octaveShift; }
    IntParameter& getPatchProgPerfTranspose() const { return *patchProgPerfTranspose; }
    IntParameter& getVelocityCurve() const { return *velocityCurve; }
    IntParameter& getAftertouchCurve() const { return *aftertouchCurve; }
    IntParameter& getAftertouchSource() const { return *aftertouchSource; }
    /** The sound-transition hold in blocks: ("QFT Hold Time" in half
        seconds × 48000 + 127) / 128, 375 blocks per half second. Any thread. */
    int32_t getQftHoldTimeTicks() const;
    /** "Master Tune" in semitones (cents × 0.01), as the voices' pitch adds it. Any thread. */
    float getMasterTuneSemitones() const;
    /** Null when the product does not offer the setting. */
    IntParameter* getConvertPosition() const { return convertPosition.get(); }
    IntParameter* getWhirlaPhysicsProtocol() const { return whirlaPhysicsProtocol.get(); }
    TimedMeterValue& getUsingExtClock() const { return *usingExtClock; }
    DatabaseIdParameter& getLastSelectedPerformance() const { return *lastSelectedPerformance; }
    DebugSettings& getDebugSettings() const { return *debugSettings; }
    VersionInformation& getVersionInformation() const { return *version; }

private:
    static int32_t makeCmtId();
    /** Whether audio blocks run, so that note state must change between them. */
    bool audioRunning() const;
    void scheduleWrite();
    void setDirect(ServerObject& child, int32_t value);

    Context& context;
    const EditResources& editParts;
    const EngineResources& engineParts;
    const PerformanceResources& performanceParts;
    /** The product's parts, taken when the preferences are made. */
    const ProductResources& productParts;
    const int32_t nameDelay;
    std::atomic<bool> reading{false};

    std::unique_ptr<StringParameter> serverName;
    std::unique_ptr<StringParameter> adhocSsid;
    std::unique_ptr<BoolParameter> updateNetworkIpAddress;
    std::unique_ptr<ReadOnlyStringParameter> networkIpAddress;
    std::unique_ptr<IntParameter> networkIpNode;
    std::unique_ptr<IntParameter> cmtId;
    std::unique_ptr<IntParameter> masterTune;
    std::unique_ptr<IntParameter> globalChannel;
    std::unique_ptr<BoolParameter> localControl;
    std::unique_ptr<IntParameter> midiClockSource;
    std::unique_ptr<IntParameter> qftHoldTime;
    std::unique_ptr<TimedMeterValue> usingExtClock;
    std::unique_ptr<IntParameter> autoPowerOff;
    std::unique_ptr<ReadOnlyBoolParameter> autoLcdDarkState;
    std::unique_ptr<IntParameter> usbGadgetMode;
    std::unique_ptr<IntParameter> velocityCurve;
    std::unique_ptr<IntParameter> aftertouchCurve;
    std::unique_ptr<IntParameter> aftertouchSource;
    std::unique_ptr<IntParameter> convertPosition;
    std::unique_ptr<IntParameter> transpose;
    std::unique_ptr<IntParameter> octaveShift;
    std::unique_ptr<IntParameter> patchProgPerfTranspose;
    std::unique_ptr<BoolParameter> useGlobalScale;
    std::unique_ptr<ScaleAndKeyList> scaleList;
    std::unique_ptr<ObjectIndex> scale;
    std::unique_ptr<WhirlaPhysicsMidiProtocolParameterDescriptor> whirlaPhysicsDescriptor;
    std::unique_ptr<IntParameter> whirlaPhysicsProtocol;
    std::unique_ptr<DebugSettings> debugSettings;
    std::unique_ptr<VersionInformation> version;
    std::unique_ptr<DatabaseIdParameter> lastSelectedPerformance;
    std::unique_ptr<FunctionCallTimer> networkAddressTimer;
    std::unique_ptr<FunctionCallTimer> serverNameTimer;
};

} // namespace Calypter
