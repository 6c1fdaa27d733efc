#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace Calypter
{

class ServerParameterDescriptor;

/** The process-wide map from descriptor id to live server descriptor. It does
    not own the descriptors. Created on first use (thread-safe) and destroyed
    at exit; after that, getInstance answers null and destroyed descriptors no
    longer deregister. Every operation may be called from any thread.

    A descriptor found here is used only under the engine context's lock (the
    shared side will do): descriptors embedded in objects of the tree die only
    under its exclusive side, and the static named descriptors only after the
    server has stopped, so neither goes while a service handler asks one. */
class ParameterDescriptorMap
{
public:
    /** The instance, created on first use; null once it has been destroyed at exit. */
    static ParameterDescriptorMap* getInstance();

    virtual ~ParameterDescriptorMap();

    /** The live descriptor with that id, or null. The caller keeps the
        descriptor alive while it uses it (on the instrument: the engine
        context's lock), or holds getMutex(). */
    ServerParameterDescriptor* find(int64_t id) const;
    /** Guards the map and the id counter; recursive. */
    std::recursive_mutex& getMutex() const { return mutex; }

    /** Gives the next id (2, 3, ...) and enters the descriptor under it. */
    int64_t add(ServerParameterDescriptor* descriptor);
    /** Removes the id; unknown ids are ignored. */
    void remove(int64_t id);
    size_t size() const;

private:
    ParameterDescriptorMap() = default;

    mutable std::recursive_mutex mutex;
    std::map<int64_t, ServerParameterDescriptor*> descriptors;
    int64_t nextId = 2;
};

} // namespace Calypter
