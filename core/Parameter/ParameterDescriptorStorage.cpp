/*
 * Fills a descriptor's plain data from its protobuf message, from which the getters then answer.
 * Reading again replaces that data in place, so pointers into the old strings do not outlast it.
 */
#include "Parameter/ParameterDescriptorStorage.h"

#include "Object/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterStorageConverter.h"

namespace Calypter
{

ParameterDescriptorStorage::ParameterDescriptorStorage()
{
    setName(nameText.c_str());
}

ParameterValue ParameterDescriptorStorage::convertTextToValue(const std::string&) const
{
    return ParameterValue(int32_t(0));
}

std::string ParameterDescriptorStorage::convertValueToText(const ParameterValue&) const
{
    return std::string();
}

const char* ParameterDescriptorStorage::getValueGroupName(int32_t index) const
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= static_cast<int32_t>(valueGroupNames.size()))
        return "";
    return valueGroupNames[static_cast<size_t>(index)].c_str();
}

void ParameterDescriptorStorage::readFromMessage(const ZarvProtocolMessage::ParameterDescriptor& message)
{
    nameText = message.name();
    // Assigning nameText may move its buffer, so the name is set again from the new pointer.
    setName(nameText.c_str());
    ParameterValue::fromProtobuf(minimum, message.min_value());
    ParameterValue::fromProtobuf(maximum, message.max_value());
    modulates = message.can_modulate();
    allowUndo = message.allow_undo();
    unitText = message.unit_text();
    // The table is searched backwards here: wire type 8 reads as engine type 6, and wire type 6 as
    // 7.
    type = static_cast<ParameterType>(ParameterTypeStorageConverter::getSharedInstance().fromStorage(message.type()));
    maxTextLength = message.max_text_length();
    if (message.has_control_taper())
        if (std::shared_ptr<ParameterControlTaper> taper = createControlTaper(message.control_taper()))
            controlTaper = std::move(taper);
    valueGroupNames.assign(message.value_group_name().begin(), message.value_group_name().end());
}

} // namespace Calypter
