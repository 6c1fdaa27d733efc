#pragma once

#include "NamedEntry.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

/** A group of shared named entries, searched by name (byte for byte, first
    match in the order of adding). Any thread. */
class NamedEntryGroup
{
public:
    void add(std::shared_ptr<NamedEntry> entry)
    {
        if (!entry)
            return;
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(std::move(entry));
    }

    /** The first entry of that name, or null. */
    std::shared_ptr<NamedEntry> findByName(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& entry : entries)
            if (entry->getEntryName() == name)
                return entry;
        return nullptr;
    }

private:
    mutable std::mutex lock;
    std::vector<std::shared_ptr<NamedEntry>> entries;
};

} // namespace Calypter
