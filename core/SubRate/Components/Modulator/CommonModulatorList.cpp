#include "SubRate/Components/Modulator/CommonModulatorList.h"

#include <algorithm>

namespace Calypter
{

CommonModulatorList::CommonModulatorList(int32_t firstSourceId, int32_t reservedIds, const std::string& namePrefix)
    : ServerObject("Modulators"), firstId(firstSourceId), idCount(reservedIds), prefix(namePrefix)
{
}

CommonModulatorList::~CommonModulatorList() = default;

int CommonModulatorList::getMaxSlots() const
{
    return std::clamp(static_cast<int>(idCount / idsPerSlot), 0, maxSlots);
}

void CommonModulatorList::readFromMessages(const MessageList& messages)
{
    const int count = std::min(messages.size(), getMaxSlots());
    stored.assign(messages.begin(), messages.begin() + count);
}

bool CommonModulatorList::activateAll(const ModulationSourceData* data)
{
    listData = data;
    return true;
}

void CommonModulatorList::deactivateAll()
{
    listData = nullptr;
}

void CommonModulatorList::writeToMessages(MessageList& messages) const
{
    for (const auto& message : stored)
        *messages.Add() = message;
}

} // namespace Calypter
