#pragma once

#include "Engine/DebugSettings.pb.h"
#include "Object/ServerObject.h"
#include "Object/StorableServerObject.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class BoolParameter;
class Context;
class IntParameter;
class TestSignalGenerator;
struct EngineResources;

/** "Debug Settings", the engineering settings of the instrument (a child of
    the system preferences): the keybed type and contact timing, the
    voice-stealing switches and processor limits, the load balancing of the
    synthesis threads, MIDI switches, "Panic", the two software MIDI thru
    connections "MIDI Thru 1" and "MIDI Thru 2", and the "Test Signal
    Generator".

    A change of a parameter takes effect at once in the engine object it
    controls (the voice pool, the system cost, the audio thread manager's
    load balancer, process-wide switches), written with plain atomic stores.
    Only "Keyboard Type", "Enable Progress" and "Always Load Original
    Program" are stored (ZarvProtocolMessage.DebugSettings).

    Parameters change on the thread that sets them (an RPC thread under the
    context's lock, or the engine). */
class DebugSettings : public StorableServerObject<ZarvProtocolMessage::DebugSettings, ServerObject>
{
public:
    /** context may be null (settings outside an engine: nothing to drive). */
    explicit DebugSettings(Context* context = nullptr);
    ~DebugSettings() override;

    Context* getContext() const override;

    void writeToMessage(ZarvProtocolMessage::DebugSettings& message) const override;
    void readFromMessage(const ZarvProtocolMessage::DebugSettings& message) override;

    /** Writes the three stealing switches into the voice pool and the
        system cost (the engine calls it while it initialises). */
    void applyStealingSettings();

    void onParameterChanged(ServerObject* child) override;

    /** The process-wide forced in-track MIDI channel; -1 forces nothing. Any thread. */
    static int32_t getForcedInTrackMidiChannel() { return forcedInTrackMidiChannel.load(); }

    BoolParameter& getEnableProgress() const { return *enableProgress; }
    BoolParameter& getEnableExternalMidiInput() const { return *enableExternalMidiInput; }
    BoolParameter& getAlwaysLoadOriginalProgram() const { return *alwaysLoadOriginalProgram; }
    TestSignalGenerator& getTestSignalGenerator() const { return *testSignalGenerator; }

private:
    class SoftwareMidiThru;

    void applyBudget(const IntParameter& limit);

    Context* const context;
    /** The engine parts of context: empty without one. */
    const EngineResources& engineParts;
    std::unique_ptr<IntParameter> keyboardType;
    std::unique_ptr<IntParameter> keyContactIntervalBias;
    std::unique_ptr<IntParameter> keyContactIntervalOffset;
    std::unique_ptr<IntParameter> lastOnVelocity;
    std::unique_ptr<IntParameter> lastOnInterval;
    std::unique_ptr<IntParameter> lastOffVelocity;
    std::unique_ptr<IntParameter> lastOffInterval;
    std::unique_ptr<BoolParameter> enableProgress;
    std::unique_ptr<IntParameter> maxVoicesToStart;
    std::unique_ptr<BoolParameter> predictiveStealing;
    std::unique_ptr<BoolParameter> reactiveStealing;
    std::unique_ptr<BoolParameter> fixedCostStealing;
    std::unique_ptr<IntParameter> synthesisLimit;
    std::unique_ptr<IntParameter> fixedSynthesisLimit;
    std::unique_ptr<IntParameter> reactiveLimit;
    std::unique_ptr<IntParameter> forceInTrackMidiChannel;
    std::unique_ptr<BoolParameter> enablePianoTypeEdit;
    std::unique_ptr<BoolParameter> panic;
    std::unique_ptr<SoftwareMidiThru> midiThru1;
    std::unique_ptr<SoftwareMidiThru> midiThru2;
    std::unique_ptr<BoolParameter> enableExternalMidiInput;
    std::unique_ptr<BoolParameter> enableExternalMidiOutput;
    std::unique_ptr<BoolParameter> alwaysLoadOriginalProgram;
    std::unique_ptr<BoolParameter> voiceLoadBalancing;
    std::unique_ptr<BoolParameter> balancedVectorAllocation;
    std::unique_ptr<IntParameter> forceSynthesisThread;
    std::unique_ptr<TestSignalGenerator> testSignalGenerator;

    static std::atomic<int32_t> forcedInTrackMidiChannel;
};

} // namespace Calypter
