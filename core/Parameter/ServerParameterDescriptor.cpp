/*
 * Ties a descriptor's lifetime to an entry in the id map, passes on its change notifications and
 * writes descriptors into protobuf messages. Construction takes an id from the map and destruction
 * removes it. Notifications reach the base class's listeners first and then, for a published
 * descriptor, the process-wide forwarder held in a mutex-guarded slot.
 */
#include "Parameter/ServerParameterDescriptor.h"

#include "Object/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/ParameterStorageConverter.h"

#include <mutex>

namespace Calypter
{

namespace
{
std::mutex forwarderLock;
std::shared_ptr<ServerParameterDescriptor::PublishedChangeForwarder>& forwarderSlot()
{
    // Built on first use, so a call made during another file's static initialisation still finds a
    // constructed slot.
    static std::shared_ptr<ServerParameterDescriptor::PublishedChangeForwarder> slot;
    return slot;
}
} // namespace

ServerParameterDescriptor::ServerParameterDescriptor(const char* descriptorName) : ParameterDescriptor(descriptorName)
{
    if (ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance())
        setId(map->add(this));
}

ServerParameterDescriptor::~ServerParameterDescriptor()
{
    // An id of 0 counts as not registered. The map is looked up again because it may no longer
    // exist.
    if (getId() != 0)
        if (ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance())
            map->remove(getId());
}

void ServerParameterDescriptor::notifyListeners(const ListenerCallback& callback)
{
    ParameterDescriptor::notifyListeners(callback);
    if (!isPublished())
        return;
    // The pointer is copied under the lock and called after it is released. The forwarder may
    // therefore be replaced during its own callback without a deadlock, and the copy keeps it
    // alive until the call returns.
    std::shared_ptr<PublishedChangeForwarder> forwarder;
    {
        std::lock_guard<std::mutex> lock(forwarderLock);
        forwarder = forwarderSlot();
    }
    if (forwarder)
        forwarder->forwardPublishedChange(*this, callback);
}

void ServerParameterDescriptor::setPublishedChangeForwarder(std::shared_ptr<PublishedChangeForwarder> forwarder)
{
    std::lock_guard<std::mutex> lock(forwarderLock);
    forwarderSlot() = std::move(forwarder);
}

void ServerParameterDescriptor::writeToMessage(ZarvProtocolMessage::ParameterDescriptor* message) const
{
    writeToMessage(*this, message);
}

void ServerParameterDescriptor::writeToMessage(const ParameterDescriptor& descriptor,
                                               ZarvProtocolMessage::ParameterDescriptor* message)
{
    if (message == nullptr)
        return;
    const char* name = descriptor.getName();
    if (name != nullptr && name[0] != '\0')
        message->set_name(name);
    ParameterValue::toProtobuf(descriptor.getMinValue(), *message->mutable_min_value());
    ParameterValue::toProtobuf(descriptor.getMaxValue(), *message->mutable_max_value());
    message->set_can_modulate(descriptor.canModulate());
    message->set_allow_undo(descriptor.allowsUndo());
    // The message carries the converter's storage form of the type, so the in-memory type must not
    // be cast directly.
    const int32_t wireType = ParameterTypeStorageConverter::getSharedInstance().toStorage(descriptor.getType());
    message->set_type(static_cast<ZarvProtocolMessage::ParameterDescriptor_Type>(wireType));
    const std::string unit = descriptor.getUnitText();
    if (!unit.empty())
        message->set_unit_text(unit);
    const int32_t maxTextLength = descriptor.getMaxTextLength();
    if (maxTextLength != 0)
        message->set_max_text_length(maxTextLength);
    if (const ParameterControlTaper* taper = descriptor.getControlTaper())
        taper->writeToMessage(message->mutable_control_taper());
    const int32_t groups = descriptor.getNumValueGroups();
    for (int32_t i = 0; i < groups; ++i)
    {
        const char* groupName = descriptor.getValueGroupName(i);
        // A null name still adds an entry, so that position i in the list remains group i.
        message->add_value_group_name(groupName != nullptr ? groupName : "");
    }
}

} // namespace Calypter
