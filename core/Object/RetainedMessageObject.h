#pragma once

#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"

#include <string>

namespace Calypter
{

/** A member whose model is not built yet: it keeps the message it last read
    and writes it back as read, so that nothing stored is lost. Its
    parameters come with the model. Edit side. */
template <class Msg>
class RetainedMessageObject : public TypedStorableObjectBase<Msg, ServerObject>
{
public:
    using Message = Msg;

    explicit RetainedMessageObject(const std::string& name) : TypedStorableObjectBase<Msg, ServerObject>(name) {}

    void writeToMessage(Message& message) const override { message.CopyFrom(retained); }
    void readFromMessage(const Message& message) override { retained.CopyFrom(message); }

    /** The message as last read (empty before the first read). */
    const Message& getRetainedMessage() const { return retained; }

private:
    Message retained;
};

} // namespace Calypter
