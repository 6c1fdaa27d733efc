#pragma once

#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/EG/EGSubRateParams.h"
#include "SubRate/Components/Modulator/EG/EnvelopeParameterDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

/** The four-segment envelope under the "EG" and "ADSR" modulators: Attack,
    Decay, Slope and Release between the levels Start, Attack, Break,
    Sustain and Release, one curve table per segment, restarted by note-on
    or by its trigger; output 0 only. One tick lasts N sub-rate blocks (the
    owning list's tick divider).

    Holds its parameters, its two "EG Time" descriptors (attack, decay and
    slope; release) and the count of built-in modulations that use it; the
    derived types choose which parameters are children. The segment
    arithmetic works on all four lanes; starts, ends and re-plans per lane.
    Level and time hooks answer four lanes at once.

    Settings change on the edit side; the block operations run on the
    sub-rate threads, read the parameters without locks and neither allocate
    nor lock. The use count changes only through jobs of the edit-transaction
    queue. */
class EGBase : public ModulatorWithTriggerBase<EGSubRateParams>
{
public:
    /** An envelope time in ticks. */
    class EGTimeParameter : public IntParameter
    {
    };

    using Stage = EGSubRateParams::Stage;

    /** bipolarLevels: levels use "EG Level Bipolar", else "EG Level Unipolar
        Extended"; perVoice: the trigger gets "Trigger At Note-On". The
        parameters are built but not appended. */
    EGBase(const std::string& name, ServerObject* slot, int32_t tickDivider, bool bipolarLevels, bool perVoice);
    ~EGBase() override;

    // --- Hooks --------------------------------------------------------------------
    /** Trigger reset; "Start Level" 0, "Attack Time" 0, "Decay Time" and
        "Slope Time" 1 s, "Release Time" 0.05 s, "Attack Curve" 0, the other
        curves 6 (internal changes, modulations removed). */
    virtual void initDefaults();
    /** The ticks of the stage's time for the four lanes (1 attack, 2 decay,
        3 and 4 slope, others release), modulated per lane and stretched by
        the voice's time modifiers while a built-in modulation uses the
        envelope. */
    virtual FourInts getSegmentTicks(int32_t stage, const ModulationSourceData* data,
                                     const EGSubRateParams& block) const;
    /** The stage's level for the four lanes (1 attack, 2 break, 3 and 4
        sustain, others release) as a fraction; the sustain level moved by
        the voice's modifier while a built-in modulation uses the envelope. */
    virtual FourFloats getStageLevel(int32_t stage, const ModulationSourceData* data) const;
    /** A firing trigger restarts released and finished lanes; true here. */
    virtual bool canRetriggerReleased() const { return true; }
    /** The lane's segment ran out: the output takes its end value; the next
        segment, the sustain decision or the lane's end follows. */
    virtual void finishSegment(const ModulationSourceData* data, EGSubRateParams& block, int lane);
    /** The sustain decision: a released note (not held), or a voice trigger
        without note-on triggering, goes on to the release; else Sustain. */
    virtual void reachSustain(const ModulationSourceData* data, EGSubRateParams& block, int lane);
    /** The release ticks after the voice's modifier; unchanged here. */
    virtual FourInts adjustReleaseTicks(const ModulationSourceData* data, const EGSubRateParams& block,
                                        const FourInts& ticks) const;
    virtual FourFloats getStartLevel(const ModulationSourceData* data) const;
    virtual FourFloats getAttackLevel(const ModulationSourceData* data) const;
    /** The attack-time modifier may only shorten; false here. */
    virtual bool limitsAttackTimeModulation() const { return false; }
    /** The factor of the lane's "Attack Time" modulation; 1 here. */
    virtual float getAttackTimeModulationFactor(const ModulationSourceData* /*data*/, int /*lane*/) const
    {
        return 1.0f;
    }
    /** A built-in modulation of a voice model uses the envelope. */
    virtual bool isUsedByBuiltInModulation() const { return builtInUseCount.load(std::memory_order_relaxed) > 0; }
    /** The voice's time and level modifiers apply: while a built-in
        modulation uses the envelope. */
    virtual bool appliesVoiceModifiers() const { return isUsedByBuiltInModulation(); }

    // --- Modulator ------------------------------------------------------------------
    std::string getTypeName() const override { return "EG"; }
    int32_t getSourceCategory() const override { return 1; }
    int32_t getFixedCost() const override { return 1000; }
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    /** Note-off: releases the lane unless the trigger's "Trigger At Note-On" is off. */
    void releaseVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block) override;
    /** The lane's envelope state cleared, then the trigger's start. */
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    void onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    /** Queue a change of the built-in use count on the edit-transaction path. */
    void addUser() override { addBuiltInModulationUse(); }
    void removeUser() override { removeBuiltInModulationUse(); }
    void addBuiltInModulationUse() { changeUseCount(1); }
    void removeBuiltInModulationUse() { changeUseCount(-1); }
    int32_t getBuiltInUseCount() const { return builtInUseCount.load(std::memory_order_relaxed); }

    // --- Lane operations (sub-rate) ----------------------------------------------------
    /** Running from Attack; zero-length Attack, Decay and Slope skipped. */
    void startLane(const ModulationSourceData* data, EGSubRateParams& block, int lane);
    /** Into Release from the present output, unless released already. */
    virtual void releaseLane(const ModulationSourceData* data, EGSubRateParams& block, int lane);
    /** Finished: not running; the finish tick noted. */
    void finishLane(const ModulationSourceData* data, EGSubRateParams& block, int lane);
    /** The segment of the stage from the lane's output: its level, ticks and curve. */
    void startSegment(const ModulationSourceData* data, EGSubRateParams& block, int lane, int32_t stage);

    // --- Parameters -----------------------------------------------------------------
    IntParameter& getStartLevelParameter() { return startLevel; }
    EGTimeParameter& getTimeParameter(int32_t stage);
    IntParameter& getCurveParameter(int32_t stage);
    IntParameter& getLevelParameter(int32_t stage);
    const EGTimeParameter& getTimeParameter(int32_t stage) const;
    const IntParameter& getCurveParameter(int32_t stage) const;
    const IntParameter& getLevelParameter(int32_t stage) const;
    const EGTimeParameterDescriptor& getSegmentTimeDescriptor() const { return segmentTimeDescriptor; }
    const EGTimeParameterDescriptor& getReleaseTimeDescriptor() const { return releaseTimeDescriptor; }
    /** Ticks of a time in seconds, rounded. */
    int32_t ticksOf(float seconds) const;

protected:
    /** A parameter set with an internal change, its modulations removed. */
    static void resetParameter(IntParameter& parameter, int32_t value);
    /** Removes the parameters from the children (before the members go). */
    void removeParameterChildren();

    // The descriptors outlive the parameters that use them.
    EGTimeParameterDescriptor segmentTimeDescriptor;
    EGTimeParameterDescriptor releaseTimeDescriptor;
    IntParameter startLevel;
    EGTimeParameter attackTime;
    IntParameter attackCurve;
    IntParameter attackLevel;
    EGTimeParameter decayTime;
    IntParameter decayCurve;
    IntParameter breakLevel;
    EGTimeParameter slopeTime;
    IntParameter slopeCurve;
    IntParameter sustainLevel;
    EGTimeParameter releaseTime;
    IntParameter releaseCurve;
    IntParameter releaseLevel;

    /** modulatedValues of a level parameter; one without modulations is
        read without the intensity lookup while it has the levels' descriptor. */
    FourFloats levelValues(const IntParameter& parameter, const ModulationSourceData* data) const;

private:
    void changeUseCount(int32_t delta);
    /** One block of lanes that all run the same segment unchanged; false
        (nothing done) when the lanes need the general path. */
    bool advanceUniformSegment(const ModulationSourceData* data, EGSubRateParams& block, const FourInts& mask);
    /** The curve of the stage for the four lanes, 0..10. */
    FourInts curveOf(int32_t stage, const ModulationSourceData* data) const;

    std::atomic<int32_t> builtInUseCount{0};
    /** The levels' descriptor and its modulation intensity (fixed with it). */
    const ParameterDescriptor* levelDescriptor = nullptr;
    const ModulationIntensityParameterDescriptor* levelIntensity = nullptr;
};

} // namespace Calypter
