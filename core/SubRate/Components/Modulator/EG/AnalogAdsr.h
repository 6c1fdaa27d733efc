#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"
#include "SubRate/Components/Modulator/EG/AnalogAdsrSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <memory>

namespace Calypter
{

/** The modulator type "Analog ADSR": an envelope that imitates an analog
    circuit. Each segment approaches a point beyond its target (one-pole),
    with delay and hold stages, an attack overshoot, looping, presets of
    curve shapes and a small per-voice variation of its times. Stored as
    ZarvProtocolMessage::ADSR.

    Settings change on the edit side; the block operations run on the
    sub-rate threads, read the parameters without locks and neither allocate
    nor lock. */
class AnalogAdsr
    : public TypedStorableObjectBase<ZarvProtocolMessage::ADSR, ModulatorWithTriggerBase<AnalogAdsrSubRateParams>>
{
public:
    using Message = ZarvProtocolMessage::ADSR;

    enum EGPreset : int32_t
    {
        presetCustom = 0,
        presetStellan,
        presetBrellEG1,
        presetBrellEG2,
        presetMarivelAdsr,
        presetMarivelAr,
        presetMini,
        presetPro,
        presetLinear
    };

    /** slot: the owning slot (the trigger's scope); perVoice: the trigger
        gets "Trigger At Note-On"; amplitude: unipolar levels, no "Release
        Level" child and the amplitude curve of "Mini". */
    AnalogAdsr(ServerObject* slot, bool perVoice, const std::string& name = "Analog ADSR", bool amplitude = false);
    ~AnalogAdsr() override;

    /** Starts do not wait for a held key; true here. */
    virtual bool canTriggerWhenNotHeld() const { return true; }

    std::string getTypeName() const override { return "Analog ADSR"; }
    int32_t getSourceCategory() const override { return 1; }
    int32_t getFixedCost() const override { return 1000; }
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    /** Note-off: the gate closes. */
    void releaseVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block) override;
    /** Note-on of a running voice (suppress: legato). */
    void retriggerVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                        bool suppress) override;
    /** The lane's variation values from the voice's key and the slot's index. */
    void initVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block, int slotIndex) override;
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    void onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    void onParameterChanged(ServerObject* child) override;

    /** What a block reads of the settings for data and the block's variation. */
    void readSettings(const ModulationSourceData* data, const AnalogAdsrSubRateParams& block,
                      AnalogAdsrSettings& settings) const;

    void writeToMessage(Message& message) const override;
    /** No reset first; a missing "Start From" reads as "Current Value". */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

    IntParameter& getPreset() { return preset; }
    BoolParameter& getLoop() { return loop; }
    IntParameter& getStartFrom() { return startFrom; }
    IntParameter& getDelayTime() { return delayTime; }
    IntParameter& getAttackTime() { return attackTime; }
    IntParameter& getHoldTime() { return holdTime; }
    IntParameter& getDecayTime() { return decayTime; }
    IntParameter& getSustainLevel() { return sustainLevel; }
    IntParameter& getReleaseTime() { return releaseTime; }
    IntParameter& getReleaseLevel() { return releaseLevel; }
    IntParameter& getAttackCurve() { return attackCurve; }
    IntParameter& getDecayCurve() { return decayCurve; }
    IntParameter& getReleaseCurve() { return releaseCurve; }
    IntParameter& getAttackOvershoot() { return attackOvershoot; }
    bool isAmplitude() const { return amplitude; }

private:
    void updateCurveEnablement();
    /** "Voice Variation" Master x 0.01 x Envelope of the lanes' voices; 0 without. */
    static FourFloats variationAmount(const ModulationSourceData* data);

    const bool amplitude;
    IntParameter preset;
    BoolParameter loop;
    IntParameter startFrom;
    IntParameter delayTime;
    IntParameter attackTime;
    IntParameter holdTime;
    IntParameter decayTime;
    IntParameter sustainLevel;
    IntParameter releaseTime;
    IntParameter releaseLevel;
    IntParameter attackCurve;
    IntParameter decayCurve;
    IntParameter releaseCurve;
    IntParameter attackOvershoot;
};

} // namespace Calypter
