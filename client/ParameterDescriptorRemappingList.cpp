/*
 * Keeps descriptor remappings in a named-entry group and converts the whole list to and from its
 * protocol message. Storage and lookup belong to the base group, which holds generic entries, so
 * the code here narrows them back to remappings by dynamic cast.
 */
#include "ParameterDescriptorRemappingList.h"

#include "ParameterDescriptorRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Client/ParameterDescriptorRemappingList.pb.h"

#include <vector>

namespace Calypter
{

void ParameterDescriptorRemappingList::addRemapping(std::shared_ptr<ParameterDescriptorRemapping> remapping)
{
    add(std::move(remapping));
}

void ParameterDescriptorRemappingList::removeRemapping(std::shared_ptr<ParameterDescriptorRemapping> remapping)
{
    remove(remapping);
}

std::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorRemappingList::findRemapping(
    const std::string& name) const
{
    return std::dynamic_pointer_cast<ParameterDescriptorRemapping>(findByName(name));
}

void ParameterDescriptorRemappingList::writeToMessage(Message& message) const
{
    for (const auto& entry : getEntries())
        if (const auto* remapping = dynamic_cast<const ParameterDescriptorRemapping*>(entry.get()))
            remapping->writeToMessage(message.add_remapping());
}

void ParameterDescriptorRemappingList::readFromMessage(const Message& message)
{
    // The new list is built in full before replaceAll installs it, so the group keeps its old
    // entries while elements are converted. A skipped element leaves no gap: three elements with
    // an unknown second one become two entries.
    std::vector<std::shared_ptr<NamedEntry>> entries;
    entries.reserve(static_cast<std::size_t>(message.remapping_size()));
    for (const auto& element : message.remapping())
        if (auto remapping = ParameterDescriptorRemapping::create(element))
            entries.push_back(std::move(remapping));
    replaceAll(std::move(entries));
}

} // namespace Calypter
