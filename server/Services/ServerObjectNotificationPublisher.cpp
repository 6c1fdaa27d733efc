/*
 * Builds a protobuf message inside the change callback and hands it to the server before the
 * callback returns. The methods share a macro that checks the server, stamps the id of the object
 * or parent and publishes, so a method body states just its own submessage. The payload is read
 * from the live object at that moment, so the object must already show its new state, and the
 * objects passed in must still exist.
 */
#include "Services/ServerObjectNotificationPublisher.h"

#include "API/Message/ServerMessages.pb.h"
#include "Server.h"
#include "Utility/ObjectUuid.h"

#include <Poco/UUID.h>

using ZarvProtocolMessage::ServerPublishMessage;

namespace Calypter
{

ServerObjectNotificationPublisher::ServerObjectNotificationPublisher(Server& owner) : server(owner)
{
}

// The fill argument is pasted as code, so it can use the local message, and the return leaves the
// calling handler: no getter in fill runs while the server is stopped. A comma in fill outside
// parentheses would split the macro argument, so a declaration such as int a, b; cannot stand
// there.
#define ZARV_PUBLISH(objectForId, fill)           \
    do                                            \
    {                                             \
        if (!server.isRunning())                  \
            return;                               \
        ServerPublishMessage message;             \
        message.set_object_id((objectForId)->getId()); \
        fill;                                     \
        server.publish(message);                  \
    } while (false)

void ServerObjectNotificationPublisher::objectDeleted(Object* object)
{
    // Calling the mutable accessor is enough to mark the submessage as present, which tells the
    // kind of change although no field is set.
    ZARV_PUBLISH(object, message.mutable_object_deleted());
}

void ServerObjectNotificationPublisher::objectEnablementChanged(Object* object)
{
    ZARV_PUBLISH(object, message.mutable_object_enablement_changed()->set_enabled(object->isEnabled()));
}

void ServerObjectNotificationPublisher::objectRenamed(Object* object)
{
    ZARV_PUBLISH(object, message.mutable_object_renamed()->set_name(object->getName()));
}

void ServerObjectNotificationPublisher::objectValueChanged(Object* object, int)
{
    // The text is made from the same value copy that is sent, so the two belong together. The
    // change type is not passed on.
    ZARV_PUBLISH(object, {
        auto* changed = message.mutable_object_value_changed();
        const ParameterValue value = object->getValue();
        ParameterValue::toProtobuf(value, *changed->mutable_value());
        changed->set_value_as_text(object->getValueAsText(value));
    });
}

void ServerObjectNotificationPublisher::objectValueDescriptorReassigned(Object* object)
{
    ZARV_PUBLISH(object, {
        ParameterDescriptor* descriptor = object->getParameterDescriptor();
        message.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(
            descriptor != nullptr ? descriptor->getId() : 0);
    });
}

void ServerObjectNotificationPublisher::objectInfoChanged(Object* object)
{
    // An object without info still sends the notification, with the info field left unset.
    ZARV_PUBLISH(object, {
        auto* changed = message.mutable_object_info_changed();
        if (const ZarvProtocolMessage::ObjectInfo* info = object->getObjectInfo())
            *changed->mutable_info() = *info;
    });
}

void ServerObjectNotificationPublisher::objectDatabaseIdChanged(Object* object, bool changedDuringWrite)
{
    // A row id of 0 leaves out its UUID as well, so each pair travels whole or not at all. Row 12
    // copied from row 5 sends both pairs; row 0 without a copy source sends just the write flag.
    ZARV_PUBLISH(object, {
        auto* changed = message.mutable_object_database_id_changed();
        if (object->getDatabaseRowId() != 0)
        {
            uuidToBytes(object->getUuid(), *changed->mutable_uuid());
            changed->set_row_id(object->getDatabaseRowId());
        }
        if (object->getCopiedFromDatabaseRowId() != 0)
        {
            uuidToBytes(object->getCopiedFromDatabaseUuid(), *changed->mutable_copied_from_uuid());
            changed->set_copied_from_row_id(object->getCopiedFromDatabaseRowId());
        }
        changed->set_changed_during_write(changedDuringWrite);
    });
}

void ServerObjectNotificationPublisher::objectRecallStarted(Object* object)
{
    ZARV_PUBLISH(object, message.mutable_object_recall_started());
}

void ServerObjectNotificationPublisher::objectRecallCompleted(Object* object)
{
    ZARV_PUBLISH(object, message.mutable_object_recall_completed());
}

void ServerObjectNotificationPublisher::objectChildChanged(Object* parent, int index, Object* oldChild)
{
    // The new child is read back from the parent, so the slot must already hold it, while the old
    // one comes from the caller. Id 0 marks an empty side.
    ZARV_PUBLISH(parent, {
        auto* changed = message.mutable_object_child_changed();
        changed->set_child_index(index);
        Object* child = parent->getChild(index);
        changed->set_new_child_object_id(child != nullptr ? child->getId() : 0);
        changed->set_old_child_object_id(oldChild != nullptr ? oldChild->getId() : 0);
    });
}

void ServerObjectNotificationPublisher::objectChildAdded(Object* parent, int startIndex, int count)
{
    // Start 2 and count 3 visit the indexes 2, 3 and 4. An empty slot adds no id, so the list can
    // be shorter than count.
    ZARV_PUBLISH(parent, {
        auto* added = message.mutable_object_child_added();
        added->set_start_index(startIndex);
        for (int i = startIndex; i < startIndex + count; ++i)
            if (Object* child = parent->getChild(i))
                added->add_child_object_id(child->getId());
    });
}

void ServerObjectNotificationPublisher::objectChildRemoved(Object* parent, int startIndex, int count)
{
    ZARV_PUBLISH(parent, {
        auto* removed = message.mutable_object_child_deleted();
        removed->set_start_index(startIndex);
        removed->set_num_objects(count);
    });
}

void ServerObjectNotificationPublisher::objectChildRearranged(Object* parent, const std::vector<int>& newOrder)
{
    ZARV_PUBLISH(parent, {
        auto* rearranged = message.mutable_object_child_rearranged();
        for (int index : newOrder)
            rearranged->add_index(index);
    });
}

#undef ZARV_PUBLISH

} // namespace Calypter
