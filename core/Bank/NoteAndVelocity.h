#pragma once

#include "MIDI/NoteAndVelocity.pb.h"
#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"

#include <cstdint>

namespace Calypter
{

/** One note of a chord: "Note" (-1 = off) and "Velocity" (1..127). Named by
    its group. Edit side only. */
class NoteAndVelocity : public TypedStorableObjectBase<ZarvProtocolMessage::NoteAndVelocity, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::NoteAndVelocity;
    static constexpr int32_t noteOff = -1;

    NoteAndVelocity();
    ~NoteAndVelocity() override;

    void writeToMessage(Message& message) const override;
    /** An absent field reads as value 0 (a velocity of 0 is clipped to 1). */
    void readFromMessage(const Message& message) override;

    int32_t getNote() const { return note.getStoredValue(); }
    int32_t getVelocity() const { return velocity.getStoredValue(); }
    bool isActive() const { return getNote() != noteOff; }
    IntParameter& getNoteParameter() { return note; }
    IntParameter& getVelocityParameter() { return velocity; }

private:
    IntParameter note;
    IntParameter velocity;
};

} // namespace Calypter
