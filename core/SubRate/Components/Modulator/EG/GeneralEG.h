#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "SubRate/Components/Modulator/EG/EG.pb.h"
#include "SubRate/Components/Modulator/EG/EGBase.h"

namespace Calypter
{

/** The modulator type "EG": the four-segment envelope with all its levels
    as children ("Release Level" only when asked for). Stored as
    ZarvProtocolMessage::EG. Threads: as EGBase. */
class GeneralEG : public TypedStorableObjectBase<ZarvProtocolMessage::EG, EGBase>
{
public:
    using Message = ZarvProtocolMessage::EG;

    /** slot: the owning slot (the trigger's scope); tickDivider: the list's
        N; perVoice: a voice modulator. The slots pass bipolar levels and a
        "Release Level"; amplitude envelopes pass neither. */
    GeneralEG(ServerObject* slot, int32_t tickDivider, bool perVoice, const std::string& name = "EG",
              bool bipolarLevels = true, bool withReleaseLevel = true);
    ~GeneralEG() override;

    /** EGBase's defaults, then "Attack Level" 100 and "Break Level",
        "Sustain Level" and "Release Level" 0. */
    void initDefaults() override;

    bool hasReleaseLevel() const { return withReleaseLevel; }

    void writeToMessage(Message& message) const override;
    /** Defaults first; stages past the message's (at most four) read as
        time, curve and level 0 without modulations; a missing trigger as
        its default message. */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

private:
    const bool withReleaseLevel;
};

} // namespace Calypter
