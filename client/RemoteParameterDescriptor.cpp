#include "RemoteParameterDescriptor.h"

#include "Client.h"

#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"

namespace Calypter
{

namespace pb = ZarvProtocolMessage;

RemoteParameterDescriptor::RemoteParameterDescriptor(Client& owner, int64_t descriptorId)
    : ParameterDescriptor("", descriptorId), client(owner)
{
    pb::GetParameterDescriptorDigestRequest request;
    request.set_value_descriptor_id(descriptorId);
    Digest reply;
    if (client.call(&pb::ParameterDescriptorService_Stub::GetDigest, request, reply, client.getRequestTimeoutMs())
            .isOk())
        applyDigest(reply);
    registerWithClient();
}

RemoteParameterDescriptor::RemoteParameterDescriptor(Client& owner, int64_t descriptorId, const Digest& given)
    : ParameterDescriptor("", descriptorId), client(owner)
{
    if (given.result() == pb::RESULT_OK)
        applyDigest(given);
    registerWithClient();
}

RemoteParameterDescriptor::~RemoteParameterDescriptor()
{
    client.removeServerMessageListener(static_cast<uint64_t>(getId()), this);
    client.removeRemoteParameterDescriptor(getId());
}

void RemoteParameterDescriptor::registerWithClient()
{
    client.addServerMessageListener(static_cast<uint64_t>(getId()), this);
}

void RemoteParameterDescriptor::applyDigest(const Digest& given)
{
    std::lock_guard<std::mutex> guard(lock);
    digest = given;
    valid = true;
    // The base keeps a pointer to the name: it is set once, here, at construction.
    nameText = digest.value_descriptor().name();
    setName(nameText.c_str());
}

bool RemoteParameterDescriptor::isValid() const
{
    std::lock_guard<std::mutex> guard(lock);
    return valid;
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::typeFromWire(int wireType)
{
    switch (wireType)
    {
    case pb::ParameterDescriptor::NUMERIC_FLOAT: return TypeNumericFloat;
    case pb::ParameterDescriptor::STRING: return TypeString;
    case pb::ParameterDescriptor::STRING_LIST: return TypeStringList;
    case pb::ParameterDescriptor::TOGGLE: return TypeToggle;
    case pb::ParameterDescriptor::DATABASE_SELECTOR: return TypeDatabaseSelector;
    case pb::ParameterDescriptor::OBJECT_ALIAS: return TypeObjectAlias;
    case pb::ParameterDescriptor::OBJECT_SELECTOR: return TypeObjectSelector;
    case pb::ParameterDescriptor::DATABASE_UUID_SELECTOR: return TypeDatabaseUuidSelector;
    default: return TypeNumericInt;
    }
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::getType() const
{
    std::lock_guard<std::mutex> guard(lock);
    return typeFromWire(digest.value_descriptor().type());
}

ParameterValue RemoteParameterDescriptor::getMinValue() const
{
    std::lock_guard<std::mutex> guard(lock);
    ParameterValue value;
    ParameterValue::fromProtobuf(value, digest.value_descriptor().min_value());
    return value;
}

ParameterValue RemoteParameterDescriptor::getMaxValue() const
{
    std::lock_guard<std::mutex> guard(lock);
    ParameterValue value;
    ParameterValue::fromProtobuf(value, digest.value_descriptor().max_value());
    return value;
}

int32_t RemoteParameterDescriptor::getMinIntValue() const
{
    return intOf(getMinValue());
}

int32_t RemoteParameterDescriptor::getMaxIntValue() const
{
    return intOf(getMaxValue());
}

bool RemoteParameterDescriptor::canModulate() const
{
    std::lock_guard<std::mutex> guard(lock);
    return digest.value_descriptor().can_modulate();
}

bool RemoteParameterDescriptor::allowsUndo() const
{
    std::lock_guard<std::mutex> guard(lock);
    return digest.value_descriptor().allow_undo();
}

int32_t RemoteParameterDescriptor::getMaxTextLength() const
{
    std::lock_guard<std::mutex> guard(lock);
    return digest.value_descriptor().max_text_length();
}

std::string RemoteParameterDescriptor::getUnitText() const
{
    std::lock_guard<std::mutex> guard(lock);
    return digest.value_descriptor().unit_text();
}

std::string RemoteParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    std::lock_guard<std::mutex> guard(lock);
    if (!value.isInt() || digest.string_list_value_size() == 0)
        return std::string();
    ParameterValue minimum;
    ParameterValue::fromProtobuf(minimum, digest.value_descriptor().min_value());
    const int64_t index = static_cast<int64_t>(value.toInt()) - intOf(minimum);
    if (index < 0 || index >= digest.string_list_value_size())
        return std::string();
    return digest.string_list_value(static_cast<int>(index));
}

ParameterValue RemoteParameterDescriptor::convertTextToValue(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(lock);
    ParameterValue minimum;
    ParameterValue::fromProtobuf(minimum, digest.value_descriptor().min_value());
    for (int i = 0; i < digest.string_list_value_size(); ++i)
        if (digest.string_list_value(i) == text)
            return ParameterValue(static_cast<int32_t>(intOf(minimum) + i));
    return ParameterValue();
}

void RemoteParameterDescriptor::handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage&)
{
    // The descriptor's change notices are not followed yet: the digest stays.
}

} // namespace Calypter
