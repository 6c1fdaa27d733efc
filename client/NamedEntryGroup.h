#pragma once

#include "NamedEntry.h"

#include <algorithm>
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
    virtual ~NamedEntryGroup() = default;

    void add(std::shared_ptr<NamedEntry> entry)
    {
        if (!entry)
            return;
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(std::move(entry));
    }

    /** Removes the first entry that is this very object (not one of the same
        name); nothing changes when there is none. */
    void remove(const std::shared_ptr<NamedEntry>& entry)
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = std::find(entries.begin(), entries.end(), entry);
        if (found != entries.end())
            entries.erase(found);
    }

    /** Replaces every entry with the non-null ones given, in their order. */
    void replaceAll(std::vector<std::shared_ptr<NamedEntry>> newEntries)
    {
        newEntries.erase(std::remove(newEntries.begin(), newEntries.end(), nullptr), newEntries.end());
        std::lock_guard<std::mutex> guard(lock);
        entries.swap(newEntries);
    }

    /** A copy of the entries in order. */
    std::vector<std::shared_ptr<NamedEntry>> getEntries() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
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
