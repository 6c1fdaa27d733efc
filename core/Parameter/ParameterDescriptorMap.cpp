/*
 * Registers server descriptors under increasing ids and looks them up again, each operation under
 * one recursive mutex. A flag outside the instance records its destruction, so getInstance can
 * answer null instead of handing out a dead object.
 */
#include "Parameter/ParameterDescriptorMap.h"

#include <atomic>

namespace Calypter
{

namespace
{
// Constant-initialised and trivially destructible, so it stays readable
// during the whole of static destruction.
std::atomic<bool> instanceGone{false};
} // namespace

ParameterDescriptorMap* ParameterDescriptorMap::getInstance()
{
    if (instanceGone.load())
        return nullptr;
    static ParameterDescriptorMap instance;
    return &instance;
}

ParameterDescriptorMap::~ParameterDescriptorMap()
{
    // Set before the members are destroyed, so later getInstance calls no longer reach the map.
    instanceGone.store(true);
}

ServerParameterDescriptor* ParameterDescriptorMap::find(int64_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = descriptors.find(id);
    return it != descriptors.end() ? it->second : nullptr;
}

int64_t ParameterDescriptorMap::add(ServerParameterDescriptor* descriptor)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // remove leaves the counter alone, so a stale id finds nothing rather than a newer descriptor.
    const int64_t id = nextId++;
    descriptors[id] = descriptor;
    return id;
}

void ParameterDescriptorMap::remove(int64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    descriptors.erase(id);
}

size_t ParameterDescriptorMap::size() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return descriptors.size();
}

} // namespace Calypter
