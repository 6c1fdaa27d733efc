#pragma once

#include "SubRate/Components/Modulator/EG/GeneralEG.h"

#include <cstdint>
#include <string>

namespace Calypter
{

struct AmpVoiceLanes;

/** The general envelope as the amplitude envelope of a voice model: unipolar
    levels, no "Release Level", "Attack Level", "Break Level" and "Sustain
    Level" 100 by default. The voice's attack modifier a (when the voice
    modifiers apply) lowers the start level and raises the attack level: from
    a = 0.25 on the start level is 0 and the attack level full. The damper
    lengthens the release while the voices' patch takes it.

    The voice data come through the record's AmpVoiceLanes; a record without
    them reads as modifier 0 and damper 0. Threads: as EGBase. */
class GeneralAmpEGBase : public GeneralEG
{
public:
    /** owner: the owning slot; tickDivider: the owning patch's tick divider. */
    GeneralAmpEGBase(ServerObject* owner, const std::string& name, int32_t tickDivider);
    ~GeneralAmpEGBase() override;

    /** GeneralEG's defaults, then "Attack Level", "Break Level" and "Sustain
        Level" 100 without modulations. */
    void initDefaults() override;
    /** a <= 0: "Start Level" modulated. Otherwise L (1 - 4a), plus (1 - 4a)
        x the lane's modulation while a < 0.25, within the level's range. */
    FourFloats getStartLevel(const ModulationSourceData* data) const override;
    /** a <= 0: "Attack Level" modulated. Otherwise L + (1 - L) 4a, plus
        (1 - 4a) x the lane's modulation while a < 0.25, within the range. */
    FourFloats getAttackLevel(const ModulationSourceData* data) const override;
    /** The attack stage heads for getAttackLevel. */
    FourFloats getStageLevel(int32_t stage, const ModulationSourceData* data) const override;
    /** The damper's release lengthening (scaleReleaseTime) per lane. */
    FourInts adjustReleaseTicks(const ModulationSourceData* data, const EGSubRateParams& block,
                                const FourInts& ticks) const override;

    /** The release factor for damper value d (0..127): min(d, 64) x 0.034375
        + 1; with the extended curve at sustain level 0 the curve runs on to
        5.9 at 80 and beyond it by 1.0229166666666667 per step. */
    static double generalDamperFactor(int32_t d, bool extended);
    /** int(factor x ticks), saturated. */
    static int32_t scaleTicks(double factor, int32_t ticks);

protected:
    /** The record's AmpVoiceLanes, or null. */
    static const AmpVoiceLanes* lanesOf(const ModulationSourceData* data);
    /** The lane's attack modifier when the voice modifiers apply, else 0. */
    float attackModifierOf(const ModulationSourceData* data, int lane) const;
    FourFloats attackModifiersOf(const ModulationSourceData* data) const;
    /** The release time of the lane scaled as scaleReleaseTime says; the
        damper value is not 0 and the patch takes the damper. */
    virtual int32_t scaleReleaseTime(const ModulationSourceData* data, const AmpVoiceLanes& lanes, int lane,
                                     int32_t ticks) const;
};

} // namespace Calypter
