#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"
#include "SubRate/Components/Modulator/EG/EGBase.h"

namespace Calypter
{

/** The modulator type "ADSR": the segment envelope reduced to an attack
    from 0 to 1, a decay to the sustain level and a release. Children after
    "Trigger": "Attack Time", "Attack Curve", "Decay Time", "Decay Curve",
    "Sustain Level", "Release Time", "Release Curve". Stored as
    ZarvProtocolMessage::ADSR. Threads: as EGBase. */
class AdsrEG : public TypedStorableObjectBase<ZarvProtocolMessage::ADSR, EGBase>
{
public:
    using Message = ZarvProtocolMessage::ADSR;

    AdsrEG(ServerObject* slot, int32_t tickDivider, bool perVoice, const std::string& name = "ADSR",
           bool bipolarLevels = true);
    ~AdsrEG() override;

    std::string getTypeName() const override { return "ADSR"; }

    /** Attack and decay 20 ticks, release 40, slope 0; curves 3, 6, 0, 6;
        levels: start 0, attack 100, break and sustain 50, release 0. */
    void initDefaults() override;
    FourFloats getStartLevel(const ModulationSourceData* data) const override;
    FourFloats getAttackLevel(const ModulationSourceData* data) const override;
    /** The decay heads for the sustain level. */
    FourFloats getStageLevel(int32_t stage, const ModulationSourceData* data) const override;
    /** The decay's end goes straight to the sustain decision. */
    void finishSegment(const ModulationSourceData* data, EGSubRateParams& block, int lane) override;

    void writeToMessage(Message& message) const override;
    /** Defaults first; the trigger only when the message has one. */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;
};

} // namespace Calypter
