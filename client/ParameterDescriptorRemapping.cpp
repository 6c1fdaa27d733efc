/*
 * Converts remappings from and to their protocol messages. Reading picks the subclass by transform
 * type, fills the common fields and then lets the subclass read its table; writing goes through
 * the same parts, asking the subclass for its type and table.
 */
#include "ParameterDescriptorRemapping.h"

#include "ParameterDescriptorLinearRemapping.h"
#include "ParameterDescriptorTableRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/ServerParameterDescriptor.h"

namespace Calypter
{

namespace pb = ZarvProtocolMessage;

ParameterDescriptorRemapping::~ParameterDescriptorRemapping() = default;

std::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorRemapping::create(const Message& message)
{
    std::shared_ptr<ParameterDescriptorRemapping> remapping;
    // Switching on an int sends any type without a case to the default, so callers must expect
    // null.
    switch (static_cast<int>(message.transform_type()))
    {
    case pb::ParameterDescriptorRemapping::TRANSFORM_TABLE:
        remapping = std::make_shared<ParameterDescriptorTableRemapping>();
        break;
    case pb::ParameterDescriptorRemapping::TRANSFORM_LINEAR:
        remapping = std::make_shared<ParameterDescriptorLinearRemapping>();
        break;
    default:
        return nullptr;
    }
    remapping->descriptorName = message.remap_from_descriptor_name();
    remapping->replacement.readFromMessage(message.remap_to_descriptor());
    // Called after the replacement has been read, so an override can rely on it.
    remapping->readTransformTable(message);
    // Replacements of the two string types keep the converter they were constructed with; the
    // others share one integer converter.
    const ParameterDescriptor::ParameterType type = remapping->replacement.getType();
    if (type != ParameterDescriptor::TypeString && type != ParameterDescriptor::TypeStringList)
        remapping->textConverter = &IntegerNumberParameterTextConverter<0>::getSharedInstance();
    return remapping;
}

void ParameterDescriptorRemapping::writeToMessage(Message* message) const
{
    if (message == nullptr)
        return;
    message->set_remap_from_descriptor_name(descriptorName);
    ServerParameterDescriptor::writeToMessage(replacement, message->mutable_remap_to_descriptor());
    // The type comes from the subclass; for a linear remapping it is the value from which create()
    // makes a linear one again.
    message->set_transform_type(static_cast<pb::ParameterDescriptorRemapping_TransformType>(getTransformType()));
    writeTransformTable(message);
}

// Does nothing by default, which suits a remapping without a table, such as the linear one.
void ParameterDescriptorRemapping::writeTransformTable(Message*) const
{
}

void ParameterDescriptorRemapping::readTransformTable(const Message&)
{
}

} // namespace Calypter
