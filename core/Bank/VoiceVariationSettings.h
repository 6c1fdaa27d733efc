#pragma once

#include "Bank/VoiceVariationSettings.pb.h"
#include "Object/ServerObject.h"
#include "Parameter/IntParameter.h"

namespace Calypter
{

/** "Voice Variation" of a patch: the amounts of random voice-to-voice
    variation, a "Master" (0..200 %) and one percentage per section. Stored
    through the patch; older data (a master of half the range, missing
    sections) is upgraded on reading. Edit side. */
class VoiceVariationSettings : public ServerObject
{
public:
    using Message = ZarvProtocolMessage::VoiceVariationSettings;

    explicit VoiceVariationSettings(const std::string& name = "Voice Variation");
    ~VoiceVariationSettings() override;

    void writeToMessage(Message& message) const;
    void readFromMessage(const Message& message);

    IntParameter& getMaster() { return master; }
    IntParameter& getPitch() { return pitch; }
    IntParameter& getOscillator() { return oscillator; }
    IntParameter& getFilter() { return filter; }
    IntParameter& getAmp() { return amp; }
    IntParameter& getEnvelope() { return envelope; }
    IntParameter& getLfo() { return lfo; }
    IntParameter& getPortamento() { return portamento; }

private:
    /** The older master: its value and its modulations' intensities doubled. */
    void readOlderMaster(const Message& message);
    /** 100 % without modulations: a section the older data did not have. */
    static void resetToFull(IntParameter& parameter);

    IntParameter master;
    IntParameter pitch;
    IntParameter oscillator;
    IntParameter filter;
    IntParameter amp;
    IntParameter envelope;
    IntParameter lfo;
    IntParameter portamento;
};

} // namespace Calypter
