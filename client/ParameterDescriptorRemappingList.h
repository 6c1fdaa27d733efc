#pragma once

#include "NamedEntryGroup.h"

#include <memory>
#include <string>

namespace ZarvProtocolMessage
{
class ParameterDescriptorRemappingList;
}

namespace Calypter
{

class ParameterDescriptorRemapping;

/** An ordered list of descriptor remappings: the named-entry group through
    which a client finds the remapping of a descriptor by the name the
    instrument gives it (register it with Client::addNamedEntryGroup; the
    group registered first wins). Entries may repeat, also by name; the
    first of a name is found. Any thread (the group's lock). */
class ParameterDescriptorRemappingList : public NamedEntryGroup
{
public:
    using Message = ZarvProtocolMessage::ParameterDescriptorRemappingList;

    /** Appends the remapping; an empty pointer is ignored. */
    void addRemapping(std::shared_ptr<ParameterDescriptorRemapping> remapping);
    /** Removes the first entry that is this remapping object. */
    void removeRemapping(std::shared_ptr<ParameterDescriptorRemapping> remapping);
    /** The first remapping of the name (compared byte for byte), or empty. */
    std::shared_ptr<ParameterDescriptorRemapping> findRemapping(const std::string& name) const;

    /** Appends one element per entry, in order, after those the message holds. */
    void writeToMessage(Message& message) const;
    /** Replaces the entries with the remappings built from the message's
        elements in order; elements of an unknown transform type are skipped. */
    void readFromMessage(const Message& message);
};

} // namespace Calypter
