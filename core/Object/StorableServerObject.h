#pragma once

#include "Context/Context.h"
#include "Object/ParameterSmoother.h"
#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Storage/ProtobufParseContext.h"

#include <type_traits>

namespace Calypter
{

/** A TypedStorableObjectBase over a ServerObject base whose reads from bytes
    and streams also drop the pending smoothed value changes of the object's
    parameters (only while it is part of a running engine): parse first
    (nothing changes when the bytes do not parse), then recall started, the
    discard, readFromMessage, recall completed. Variant only tells instances
    apart. Same threads as the base. */
template <class Message, class Base, int Variant = 0>
class StorableServerObject : public TypedStorableObjectBase<Message, Base>
{
    static_assert(std::is_base_of_v<ServerObject, Base>, "a server object");

public:
    using TypedStorableObjectBase<Message, Base>::TypedStorableObjectBase;

    bool readFromBuffer(const std::string& bytes) override
    {
        return parseAndRecall([&](Message& message) { return message.ParseFromString(bytes); });
    }

    bool readFromStream(CodedStreamInput& input) override
    {
        return parseAndRecall([&](Message& message) { return input.readMessage(message); });
    }

protected:
    /** The object whose descendants' smoothing a read drops: the object itself,
        or the object it stores for. */
    virtual const ServerObject* getRecallScope() const { return this; }

    /** Drops the pending smoothing of the recall scope's parameters, on the engine's side. */
    void discardPendingSmoothing()
    {
        if (!this->isInRunningEngine())
            return;
        Context* context = this->getContext();
        ParameterSmoother* smoother = context != nullptr ? context->getParameterSmoother() : nullptr;
        const ServerObject* scope = getRecallScope();
        if (smoother != nullptr && scope != nullptr)
            this->runOnEngineSide([scope, smoother] { smoother->finishSmoothing(scope, false); });
    }

private:
    template <typename Parse>
    bool parseAndRecall(Parse parse)
    {
        ProtobufParseContext scratch;
        Message* message = scratch.template create<Message>();
        if (!parse(*message))
            return false;
        this->notifyRecallStarted();
        discardPendingSmoothing();
        this->readFromMessage(*message);
        this->notifyRecallCompleted();
        return true;
    }
};

} // namespace Calypter
