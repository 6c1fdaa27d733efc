/*
 * Builds the parameter tree of the engineering settings and routes each change to whatever the
 * parameter controls. A change arrives in onParameterChanged, which finds the parameter by its
 * address and writes to the voice pool, the system cost, the load balancer or a process-wide
 * switch. Engine parts are looked up through one EngineResources reference and can be null, so
 * each use checks first. The two software MIDI thrus work apart from this path, passing messages
 * straight from an input selector to an output selector.
 */
#include "Engine/DebugSettings.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/Engine.h"
#include "Engine/EngineDescriptorInstances.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "Engine/TestSignalGenerator.h"
#include "Engine/VoicePool.h"
#include "MIDI/DummyMidiDeviceType.h"
#include "MIDI/MidiDeviceManager.h"
#include "MIDI/MidiInputSelector.h"
#include "MIDI/MidiOutputSelector.h"
#include "MIDI/MidiResources.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/ProgressItem.h"
#include "SubRate/Components/TqpPianoType/TqpPianoParameterDescriptors.h"

namespace Calypter
{

// One value for all settings objects of the process, so the latest change in any context wins. It
// starts at -1, as the parameter "Force In-Track MIDI Channel" does, so the two agree before the
// first change.
std::atomic<int32_t> DebugSettings::forcedInTrackMidiChannel{-1};

namespace
{

/** The device type the MIDI thrus choose from: the context's default type,
    or a placeholder for settings made outside a context. */
MidiDeviceType& thruDeviceType(Context* context)
{
    if (MidiDeviceManager* manager = context != nullptr ? context->get<MidiResources>().midiDeviceManager : nullptr)
        if (MidiDeviceType* type = manager->getDefaultDeviceType())
            return *type;
    // Static because the function returns a reference; every settings object without a default
    // device type shares this one placeholder.
    static DummyMidiDeviceType placeholder;
    return placeholder;
}

/** The engine parts of context; an empty set (nothing to drive) without one. */
const EngineResources& enginePartsOf(Context* context)
{
    // Static because the constructor binds the result to the reference member engineParts, which
    // must stay valid for the life of the settings. With the empty set, the null checks on the
    // parts turn each engine write into a no-op.
    static const EngineResources none{};
    return context != nullptr ? context->get<EngineResources>() : none;
}

} // namespace

/** "MIDI Thru 1" or "2": what the input selected by its "Input" receives
    leaves through the output selected by its "Output", on the input's
    thread. */
class DebugSettings::SoftwareMidiThru : public ServerObject, public MidiInputDevice::Listener
{
public:
    // Both selectors exist before the listener is added at the end of the body. From that point a
    // message can arrive on the input's thread, and the handler uses output without a null check.
    SoftwareMidiThru(const std::string& name, MidiDeviceType& type)
        : ServerObject(name), MidiInputDevice::Listener("Midi Thru " + name),
          input(std::make_unique<MidiInputSelector>("Input", type)),
          output(std::make_unique<MidiOutputSelector>("Output", type))
    {
        appendChild(input.get());
        appendChild(output.get());
        input->addListener(this);
    }

    ~SoftwareMidiThru() override
    {
        // The reverse of the constructor: listening stops first, so that no new message is
        // forwarded while output is being destroyed. The unique_ptrs own the selectors, which
        // therefore leave the child list before they are freed.
        input->removeListener(this);
        removeChildren(0, getNumChildren(), false);
        output.reset();
        input.reset();
    }

    void handleIncomingMidiMessage(MidiInputDevice*, const MidiMessage& message) override
    {
        // The message goes on unchanged and unfiltered, whichever device it came from; the choice
        // of devices lies entirely with the two selectors.
        output->sendMessage(message);
    }

private:
    std::unique_ptr<MidiInputSelector> input;
    std::unique_ptr<MidiOutputSelector> output;
};

namespace
{

ParameterValue intValue(int32_t value)
{
    return ParameterValue(value);
}

} // namespace

// The initialiser list only creates the parameter objects; the body then gives each one its name,
// descriptor and starting value through addParameter. The thrus need a device type at
// construction, so the context's MIDI resources must already be in place when the settings are
// made.
DebugSettings::DebugSettings(Context* owner)
    : StorableServerObject("Debug Settings"), context(owner), engineParts(enginePartsOf(owner)),
      keyboardType(std::make_unique<IntParameter>()), keyContactIntervalBias(std::make_unique<IntParameter>()),
      keyContactIntervalOffset(std::make_unique<IntParameter>()), lastOnVelocity(std::make_unique<IntParameter>()),
      lastOnInterval(std::make_unique<IntParameter>()), lastOffVelocity(std::make_unique<IntParameter>()),
      lastOffInterval(std::make_unique<IntParameter>()), enableProgress(std::make_unique<BoolParameter>()),
      maxVoicesToStart(std::make_unique<IntParameter>()), predictiveStealing(std::make_unique<BoolParameter>()),
      reactiveStealing(std::make_unique<BoolParameter>()), fixedCostStealing(std::make_unique<BoolParameter>()),
      synthesisLimit(std::make_unique<IntParameter>()), fixedSynthesisLimit(std::make_unique<IntParameter>()),
      reactiveLimit(std::make_unique<IntParameter>()), forceInTrackMidiChannel(std::make_unique<IntParameter>()),
      enablePianoTypeEdit(std::make_unique<BoolParameter>()), panic(std::make_unique<BoolParameter>()),
      midiThru1(std::make_unique<SoftwareMidiThru>("MIDI Thru 1", thruDeviceType(owner))),
      midiThru2(std::make_unique<SoftwareMidiThru>("MIDI Thru 2", thruDeviceType(owner))),
      enableExternalMidiInput(std::make_unique<BoolParameter>()),
      enableExternalMidiOutput(std::make_unique<BoolParameter>()),
      alwaysLoadOriginalProgram(std::make_unique<BoolParameter>()),
      voiceLoadBalancing(std::make_unique<BoolParameter>()),
      balancedVectorAllocation(std::make_unique<BoolParameter>()),
      forceSynthesisThread(std::make_unique<IntParameter>()),
      testSignalGenerator(std::make_unique<TestSignalGenerator>())
{
    ParameterDescriptor* const boolean = &NamedDescriptors::boolNonModulatable();
    const VoicePool* pool = engineParts.voicePool;
    // Starts from the pool's own limit, so that the setting shows what is in force rather than a
    // second default that could drift from it. Without a pool the parameter shows 2.
    const int32_t startsPerBlock = pool != nullptr ? pool->getMaxStartsPerBlock() : 2;

    addParameter(keyboardType.get(), "Keyboard Type", &NamedDescriptors::keyboardType(), intValue(0), 1);
    addParameter(keyContactIntervalBias.get(), "Key Contact Interval Bias",
                 &NamedDescriptors::keyContactIntervalBias(), intValue(1), 1);
    addParameter(keyContactIntervalOffset.get(), "Key Contact Interval Offset",
                 &NamedDescriptors::keyContactIntervalOffset(), intValue(0), 1);
    addParameter(lastOnVelocity.get(), "Last On Velocity", &NamedDescriptors::nonModulatableVelocity(),
                 intValue(100), 1);
    addParameter(lastOnInterval.get(), "Last On Interval", &NamedDescriptors::keyContactInterval(), intValue(0), 1);
    addParameter(lastOffVelocity.get(), "Last Off Velocity", &NamedDescriptors::nonModulatableVelocity(),
                 intValue(64), 1);
    addParameter(lastOffInterval.get(), "Last Off Interval", &NamedDescriptors::keyContactInterval(), intValue(0), 1);
    addParameter(enableProgress.get(), "Enable Progress", boolean, intValue(1), 1);
    addParameter(maxVoicesToStart.get(), "Max Number of Voices to Start",
                 &NamedDescriptors::maxNumberOfVoicesToStart(), intValue(startsPerBlock), 1);
    addParameter(predictiveStealing.get(), "Enable Predictive Voice Stealing", boolean, intValue(1), 1);
    addParameter(reactiveStealing.get(), "Enable Reactive Stealing", boolean, intValue(1), 1);
    addParameter(fixedCostStealing.get(), "Enable Fixed Cost Stealing", boolean, intValue(1), 1);
    addParameter(synthesisLimit.get(), "Synthesis Predictive CPU% Limit", &NamedDescriptors::totalSynthesisThreshold(),
                 intValue(275), 1);
    addParameter(fixedSynthesisLimit.get(), "Fixed Synthesis Predictive CPU% Limit",
                 &NamedDescriptors::percentUnsigned(), intValue(65), 1);
    addParameter(reactiveLimit.get(), "Reactive CPU% Limit", &NamedDescriptors::percentUnsigned(), intValue(82), 1);
    addParameter(forceInTrackMidiChannel.get(), "Force In-Track MIDI Channel",
                 &NamedDescriptors::nullableMidiChannel(), intValue(-1), 1);
    // The edit switch lives in the registry, outside this object, so a new settings object shows
    // its current state instead of resetting it.
    addParameter(enablePianoTypeEdit.get(), "Enable Piano Type Edit", boolean,
                 intValue(TqpPianoRegistry::isEditEnabled() ? 1 : 0), 1);
    addParameter(panic.get(), "Panic", boolean, intValue(0), 1);
    appendChild(midiThru1.get());
    appendChild(midiThru2.get());
    addParameter(enableExternalMidiInput.get(), "Enable External MIDI Input", boolean, intValue(1), 1);
    addParameter(enableExternalMidiOutput.get(), "Enable External MIDI Output", boolean, intValue(1), 1);
    addParameter(alwaysLoadOriginalProgram.get(), "Always Load Original Program", boolean, intValue(0), 1);
    addParameter(voiceLoadBalancing.get(), "Voice Load Balancing", boolean, intValue(1), 1);
    addParameter(balancedVectorAllocation.get(), "Balanced Voice Vector Allocation", boolean, intValue(1), 1);
    addParameter(forceSynthesisThread.get(), "Force Synthesis Thread", &NamedDescriptors::synthesisThread(),
                 intValue(-1), 1);
    appendChild(testSignalGenerator.get());
}

DebugSettings::~DebugSettings()
{
    // The unique_ptr members own the children, so the child list is emptied while they are all
    // still alive. The remaining members are destroyed after this body, in reverse order of
    // declaration.
    removeChildren(0, getNumChildren(), false);
    testSignalGenerator.reset();
}

Context* DebugSettings::getContext() const
{
    // The context given at construction comes first, so the lookup works even before the settings
    // are attached to a parent. Only settings made without one rely on the base class's lookup.
    return context != nullptr ? context : ServerObject::getContext();
}

void DebugSettings::writeToMessage(ZarvProtocolMessage::DebugSettings& message) const
{
    // The stored integer is cast straight to the protobuf enum, so the parameter's values must
    // keep the same numbers as the enum's. Renumbering either side would change the meaning of
    // saved settings.
    message.set_keyboard_type(
        static_cast<ZarvProtocolMessage::DebugSettings_KeyboardType>(keyboardType->getStoredValue()));
    message.set_enable_progress(enableProgress->isOn());
    message.set_always_load_original_program(alwaysLoadOriginalProgram->isOn());
}

// A field absent from the message reads as its protobuf default, so loading overwrites all three
// parameters and keeps none of their current values. Booleans are turned into 1 or 0, the form in
// which the parameters hold them.
void DebugSettings::readFromMessage(const ZarvProtocolMessage::DebugSettings& message)
{
    keyboardType->setValue(intValue(static_cast<int32_t>(message.keyboard_type())), ChangedInternallyDirect);
    enableProgress->setValue(intValue(message.enable_progress() ? 1 : 0), ChangedInternallyDirect);
    alwaysLoadOriginalProgram->setValue(intValue(message.always_load_original_program() ? 1 : 0),
                                        ChangedInternallyDirect);
}

// Writes all three switches whichever one changed, so a repeated call does no harm. Predictive
// stealing belongs to the voice pool, the other two to the system cost; if one of these is
// missing, the other still gets its settings.
void DebugSettings::applyStealingSettings()
{
    if (VoicePool* pool = engineParts.voicePool)
        pool->setStealingEnabled(predictiveStealing->isOn());
    Engine* engine = engineParts.engine;
    if (SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr)
    {
        cost->setReactiveStealingEnabled(reactiveStealing->isOn());
        cost->setFixedCostStealingEnabled(fixedCostStealing->isOn());
    }
}

// Chooses the budget by the address of the parameter, not by its name or value. A change of "Fixed
// Synthesis Predictive CPU% Limit" to 70 reaches setFixedSynthesisBudgetPercent as 70.0. Whatever
// is neither of the two synthesis limits counts as the reactive limit, so a caller must pass one
// of the three and a fourth limit needs its own branch.
void DebugSettings::applyBudget(const IntParameter& limit)
{
    Engine* engine = engineParts.engine;
    SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr;
    if (cost == nullptr)
        return;
    const float percent = static_cast<float>(limit.getStoredValue());
    if (&limit == fixedSynthesisLimit.get())
        cost->setFixedSynthesisBudgetPercent(percent);
    else if (&limit == synthesisLimit.get())
        cost->setSynthesisBudgetPercent(percent);
    else
        cost->setReactiveBudgetPercent(percent);
}

// Compares the child with each parameter that has an effect here; the others, such as "Keyboard
// Type" or the velocities, match no branch. No branch returns early, so the base class hears of
// every change after the engine has been updated. The cast to IntParameter relies on its condition
// admitting only the three limits, which are all of that type.
void DebugSettings::onParameterChanged(ServerObject* child)
{
    VoicePool* pool = engineParts.voicePool;
    AudioThreadManager* threads = engineParts.audioThreadManager;

    if (child == maxVoicesToStart.get())
    {
        if (pool != nullptr)
            pool->setMaxStartsPerBlock(maxVoicesToStart->getStoredValue());
    }
    else if (child == forceInTrackMidiChannel.get())
        forcedInTrackMidiChannel.store(forceInTrackMidiChannel->getStoredValue());
    else if (child == panic.get())
    {
        // The parameter works as a push button: switching it on releases the notes and then sets
        // it back to 0. Should that reset be reported here too, isOn is false and nothing runs
        // twice.
        if (panic->isOn())
        {
            // The lambda captures the manager's pointer by value, so running it needs nothing from
            // this settings object.
            QftManager* qft = engineParts.qftManager;
            if (qft != nullptr)
                runOnEngineSide([qft] { qft->releaseAllNotes(); });
            panic->setValue(intValue(0), ChangedInternallyDirect);
        }
    }
    else if (child == enableProgress.get())
        GlobalProgressItem::setProgressEnabled(enableProgress->isOn());
    else if (child == enablePianoTypeEdit.get())
        TqpPianoRegistry::setEditEnabled(enablePianoTypeEdit->isOn());
    else if (child == predictiveStealing.get() || child == reactiveStealing.get() || child == fixedCostStealing.get())
        applyStealingSettings();
    else if (child == fixedSynthesisLimit.get() || child == synthesisLimit.get() || child == reactiveLimit.get())
        applyBudget(*static_cast<IntParameter*>(child));
    else if (child == voiceLoadBalancing.get())
    {
        if (threads != nullptr)
            threads->getLoadBalancer().setBalancingEnabled(voiceLoadBalancing->isOn());
    }
    else if (child == balancedVectorAllocation.get())
    {
        if (pool != nullptr)
            pool->setBalanceThreads(balancedVectorAllocation->isOn());
    }
    else if (child == forceSynthesisThread.get())
    {
        // The balancer and the pool get the same value from a single read, so they cannot end up
        // with different threads. Each is updated even when the other is missing.
        const int32_t thread = forceSynthesisThread->getStoredValue();
        if (threads != nullptr)
            threads->getLoadBalancer().setForcedSynthesisThread(thread);
        if (pool != nullptr)
            pool->setForcedThread(thread);
    }
    ServerObject::onParameterChanged(child);
}

} // namespace Calypter
