#pragma once

#include "SubRate/Components/Modulator/EG/AmpEGBase.h"
#include "SubRate/Components/Modulator/EG/GeneralAmpEGBase.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The amplitude envelope of the piano voice type. Flagged voices (the
    piano voice engine's flag) take a fixed shape: start and attack level 0
    over 48 ticks, then up to 1.0 over 817 ticks, on to the sustain level.
    The damper stretches the release up to about 979 times; a voice whose
    sustain level is 0, with no trigger in use and not held, ends at its
    release at once. Its voice modifiers always apply; the attack modifier a
    fades the "Attack Time" modulation out (x (1 - 4a), none from a = 0.25);
    a trigger never restarts a released lane. Threads: as EGBase. */
class TqpAmpEG : public AmpEGBase<GeneralAmpEGBase>
{
public:
    static constexpr int32_t flaggedAttackTicks = 48;
    static constexpr int32_t flaggedDecayTicks = 817;

    TqpAmpEG(ServerObject* owner, const std::string& name, int32_t tickDivider);
    ~TqpAmpEG() override;

    /** Flagged lanes: 48 ticks of attack, 817 of decay. */
    FourInts getSegmentTicks(int32_t stage, const ModulationSourceData* data,
                             const EGSubRateParams& block) const override;
    /** Flagged lanes: attack 0.0, break and slope 1.0. */
    FourFloats getStageLevel(int32_t stage, const ModulationSourceData* data) const override;
    /** Flagged lanes: 0. */
    FourFloats getStartLevel(const ModulationSourceData* data) const override;
    bool canRetriggerReleased() const override { return false; }
    bool appliesVoiceModifiers() const override { return true; }
    float getAttackTimeModulationFactor(const ModulationSourceData* data, int lane) const override;
    /** The end at once (see the class), else the general release. */
    void releaseLane(const ModulationSourceData* data, EGSubRateParams& block, int lane) override;

    /** d x 0.034375 + 1 below 64, (d - 64) x 0.16875 + 3.2 below 80, then
        (d - 80) x 20.710416666666667 + 5.9. */
    static double pianoDamperFactor(int32_t d);

protected:
    int32_t scaleReleaseTime(const ModulationSourceData* data, const AmpVoiceLanes& lanes, int lane,
                             int32_t ticks) const override;
};

} // namespace Calypter
