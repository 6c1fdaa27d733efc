#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/IntParameterExcludingVoiceModulation.h"
#include "SubRate/Components/MidiSync/MidiSync.h"
#include "SubRate/Components/Modulator/LFO/LFO.pb.h"
#include "SubRate/Components/Modulator/LFO/LfoParameterDescriptors.h"
#include "SubRate/Components/Modulator/LFO/LfoSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <atomic>
#include <memory>

namespace Calypter
{

/** The modulator type "LFO": a low-frequency oscillator with nineteen
    waveforms, shape, offset, delay, fade-in and start phase, free running or
    synchronised to tempo; a per-voice LFO may keep the notes of a voice in
    phase ("Sync Notes"). Stored as one ZarvProtocolMessage::LFO.

    Built by a slot's factory on the edit side; its settings change there.
    The sub-rate threads read the settings without locks and run the block
    operations, which neither allocate nor lock. */
class LFO : public TypedStorableObjectBase<ZarvProtocolMessage::LFO, ModulatorWithTriggerBase<LfoSubRateParams>>
{
public:
    using Message = ZarvProtocolMessage::LFO;

    /** slot: the owning slot (the trigger's scope); tickDivider: the list's
        k; perVoice: a voice modulator (with "Sync Notes"). */
    LFO(ServerObject* slot, int32_t tickDivider, bool perVoice);
    ~LFO() override;

    std::string getTypeName() const override { return "LFO"; }
    int32_t getSourceCategory() const override { return 2; }
    bool hasChannelProcessing() const override { return true; }
    /** "Sync Notes" on in mode "Free Run". */
    bool usesChannelOutput() const override;
    int32_t getFixedCost() const override { return 1300; }
    bool continuesPreviousVoice(const VoiceVectorView& voices, int lane) const override;

    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    void processChannelTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block) override;
    void initVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block, int slotIndex) override;
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    void retriggerVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                        bool suppress) override;
    void retriggerVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                    const ModulatorBaseSubRateParams& previous, int previousLane,
                                    bool suppress) override;
    void onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    void onTriggerFromPrevious(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane,
                               const ModulatorBaseSubRateParams& previous, int previousLane) override;

    /** Queue a change of the user count on the edit-transaction path. */
    void addUser() override;
    void removeUser() override;
    int32_t getUserCount() const { return userCount.load(std::memory_order_relaxed); }

    void writeToMessage(Message& message) const override;
    /** An absent "Shape Mode" reads as "Asymmetric", an absent "Sync Notes
        Mode" as "Sync Notes" (both without modulations). */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

    void onParameterChanged(ServerObject* child) override;

    /** What a tick and a lane start read of the settings for data. */
    void readTickSettings(const ModulationSourceData* data, const LfoSubRateParams& block,
                          LfoTickSettings& settings) const;
    void readStartSettings(const ModulationSourceData* data, LfoStartSettings& settings) const;

    IntParameter& getWaveform() { return waveform; }
    IntParameter& getFrequency() { return frequency; }
    IntParameter& getShapeMode() { return shapeMode; }
    IntParameter& getShape() { return shape; }
    IntParameter& getOffset() { return offset; }
    IntParameter& getFade() { return fade; }
    IntParameter& getDelay() { return delay; }
    BoolParameter& getStartPhaseRandom() { return startPhaseRandom; }
    IntParameter& getStartPhase() { return startPhase; }
    /** Null for a common LFO. */
    BoolParameter* getSyncNotes() const { return syncNotes.get(); }
    IntParameter* getSyncNotesMode() const { return syncNotesMode.get(); }
    MidiSync& getMidiSync() { return midiSync; }
    const LfoTimeParameterDescriptors::Descriptor& getDelayDescriptor() const { return *delayDescriptor; }
    const LfoTimeParameterDescriptors::Descriptor& getFadeDescriptor() const { return *fadeDescriptor; }

private:
    void updateEnablement();
    bool isSyncNotesOn() const;
    void changeUserCount(int32_t delta);

    std::unique_ptr<LfoTimeParameterDescriptors::Descriptor> delayDescriptor;
    std::unique_ptr<LfoTimeParameterDescriptors::Descriptor> fadeDescriptor;
    std::atomic<int32_t> userCount{0};

    /** Voice modulators cannot modulate it: one waveform per voice vector. */
    IntParameterExcludingVoiceModulation waveform;
    IntParameter frequency;
    IntParameter shapeMode;
    IntParameter shape;
    IntParameter offset;
    IntParameter fade;
    IntParameter delay;
    BoolParameter startPhaseRandom;
    IntParameter startPhase;
    std::unique_ptr<BoolParameter> syncNotes;
    std::unique_ptr<IntParameter> syncNotesMode;
    MidiSync midiSync;
};

} // namespace Calypter
