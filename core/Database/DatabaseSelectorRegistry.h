#pragma once

#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/ServerParameterDescriptor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace Calypter
{

/** The descriptors of one kind of database selector, at most one per
    sound-database record type (0..19), kept in a map ordered by type and owned
    by the registry until it is destroyed. Descriptor is the selector class;
    it is complete only where descriptors are entered or looked up.

    Not locked: filled by the engine's one-time set-up before other threads
    ask for descriptors. */
template <class Descriptor>
class DatabaseSelectorRegistry
{
public:
    /** Record types run from 0 to numRecordTypes - 1. */
    static constexpr int32_t numRecordTypes = 20;

    /** Makes the descriptor map first, so that it outlives the registry's descriptors at exit. */
    DatabaseSelectorRegistry() { ParameterDescriptorMap::getInstance(); }
    DatabaseSelectorRegistry(const DatabaseSelectorRegistry&) = delete;
    DatabaseSelectorRegistry& operator=(const DatabaseSelectorRegistry&) = delete;

    /** The descriptor of a record type, or null when there is none yet or the
        type is outside 0..19. */
    Descriptor* find(int32_t recordType) const
    {
        const auto it = descriptors.find(recordType);
        return it != descriptors.end() ? static_cast<Descriptor*>(it->second.get()) : nullptr;
    }

    /** Enters the descriptor of a record type and returns the registered
        one: a type that already has one keeps it (the new one is destroyed);
        a type outside 0..19 enters nothing and gives null. */
    Descriptor* add(int32_t recordType, std::unique_ptr<Descriptor> descriptor)
    {
        if (!isRecordType(recordType) || descriptor == nullptr)
            return nullptr;
        auto& slot = descriptors[recordType];
        if (slot == nullptr)
            slot = std::move(descriptor);
        return static_cast<Descriptor*>(slot.get());
    }

    bool empty() const { return descriptors.empty(); }
    size_t size() const { return descriptors.size(); }

    static bool isRecordType(int32_t recordType)
    {
        return static_cast<uint32_t>(recordType) < static_cast<uint32_t>(numRecordTypes);
    }

private:
    // Owned through their base, so that the registry can be built where the
    // selector classes are not known.
    std::map<int32_t, std::unique_ptr<ServerParameterDescriptor>> descriptors;
};

} // namespace Calypter
