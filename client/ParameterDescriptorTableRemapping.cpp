/*
 * Translates values between client and instrument through a map of (from, to) pairs keyed by the
 * integer of the client's value. Going to the instrument is a key lookup; coming back is a linear
 * search over the "to" values, since only the "from" side is indexed.
 */
#include "ParameterDescriptorTableRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "Parameter/Value.pb.h"

namespace Calypter
{

ParameterValue ParameterDescriptorTableRemapping::remapValueFromServer(const ParameterDescriptor&,
                                                                       const ParameterValue& value) const
{
    if (table.empty())
        return value;
    // Several keys may share one "to" value. With 1 to 5 and 2 to 5, a 5 from the instrument comes
    // back as the "from" of key 1, so a round trip of 2 does not return 2.
    for (const auto& entry : table)
        if (entry.second.second == value)
            return entry.second.first;
    // begin() can be dereferenced here because an empty table has returned above.
    return table.begin()->second.first;
}

ParameterValue ParameterDescriptorTableRemapping::remapValueToServer(const ParameterDescriptor&,
                                                                     const ParameterValue& value) const
{
    const auto found = table.find(ParameterDescriptor::intOf(value));
    return found != table.end() ? found->second.second : value;
}

void ParameterDescriptorTableRemapping::writeTransformTable(Message* message) const
{
    for (const auto& entry : table)
    {
        auto* pair = message->add_transform_table();
        ParameterValue::toProtobuf(entry.second.first, *pair->mutable_from());
        ParameterValue::toProtobuf(entry.second.second, *pair->mutable_to());
    }
}

void ParameterDescriptorTableRemapping::readTransformTable(const Message& message)
{
    table.clear();
    for (const auto& pair : message.transform_table())
    {
        ParameterValue from = ParameterValue::fromProtobuf(pair.from());
        ParameterValue to = ParameterValue::fromProtobuf(pair.to());
        // The key must be taken before "from" is moved into the table.
        const int32_t key = ParameterDescriptor::intOf(from);
        const auto found = table.find(key);
        if (found == table.end())
            table.emplace(key, std::make_pair(std::move(from), std::move(to)));
        else
            found->second.second = std::move(to);
    }
}

int32_t ParameterDescriptorTableRemapping::getTransformType() const
{
    return ZarvProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_TABLE;
}

} // namespace Calypter
