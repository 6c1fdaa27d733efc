#pragma once

#include "Object/Object.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/ProtobufParseContext.h"

#include <string>
#include <type_traits>

namespace Calypter
{

/** Binds an object class to one protobuf message as its stored form: the
    storage type name is the message's full name, and every storage path
    (buffer, stream, text dump) goes through the two operations the class
    supplies, writeToMessage and readFromMessage.

    Reading parses the whole message first and changes nothing when the bytes
    do not parse; only then is the message applied, between the recall
    notifications. Base is an Object class (ServerObject for the instrument's
    model), or StorableObjectBase itself for a stored object that is no
    Object and sends no notifications. Same threads as the base.
*/
template <class Message, class Base>
class TypedStorableObjectBase : public Base
{
public:
    using Base::Base;

    std::string getStorageTypeName() const override { return Message::descriptor()->full_name(); }
    bool isStorable() const override { return true; }

    bool readFromBuffer(const std::string& bytes) override
    {
        return parseAndApply([&](Message& message) { return message.ParseFromString(bytes); });
    }

    bool canReadFromBuffer(const std::string& bytes) const override
    {
        google::protobuf::Arena arena;
        return google::protobuf::Arena::CreateMessage<Message>(&arena)->ParseFromString(bytes);
    }

    bool writeToBuffer(std::string& bytes) const override
    {
        Message message;
        writeToMessage(message);
        return message.SerializeToString(&bytes);
    }

    void writeToStream(CodedStreamOutput& output) const override
    {
        Message message;
        writeToMessage(message);
        output.writeMessage(message);
    }

    bool readFromStream(CodedStreamInput& input) override
    {
        return parseAndApply([&](Message& message) { return input.readMessage(message); });
    }

    /** The message in protobuf's text format. */
    std::string getDebugString() const override
    {
        Message message;
        writeToMessage(message);
        return message.DebugString();
    }

    /** Fills message from the object's state. */
    virtual void writeToMessage(Message& message) const = 0;
    /** Applies a parsed message to the object. */
    virtual void readFromMessage(const Message& message) = 0;

private:
    /** Parses into a scratch arena on this stack frame, then applies the
        message; false (object unchanged) when parsing fails. */
    template <typename Parse>
    bool parseAndApply(Parse parse)
    {
        ProtobufParseContext scratch;
        Message* message = scratch.template create<Message>();
        if (!parse(*message))
            return false;
        if constexpr (std::is_base_of_v<Object, Base>)
        {
            this->notifyRecallStarted();
            readFromMessage(*message);
            this->notifyRecallCompleted();
        }
        else
            readFromMessage(*message);
        return true;
    }
};

} // namespace Calypter
