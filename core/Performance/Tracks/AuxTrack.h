#pragma once

#include "Bank/AuxTrack.pb.h"
#include "Object/StorableServerObject.h"
#include "Performance/Tracks/AudioTrackBase.h"

namespace Calypter
{

/** A return track: it has no input of its own and sounds what the
    performance's sends bring it. No "Solo". Stored as an AuxTrack message
    (fields 1 to 4). */
class AuxTrack : public StorableServerObject<ZarvProtocolMessage::AuxTrack, AudioTrackBase>
{
public:
    using Message = ZarvProtocolMessage::AuxTrack;

    explicit AuxTrack(DynamicTrack* owner);
    ~AuxTrack() override;

    void writeToMessage(Message& message) const override { writeBaseToMessage(message); }
    void readFromMessage(const Message& message) override { readBaseFromMessage(message); }
};

} // namespace Calypter
