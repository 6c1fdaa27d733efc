/*
 * Finds, files, renames and removes object proxies by id, by path and by ancestor id. The maps
 * must change together under directoryLock, which is recursive because these functions call one
 * another while holding it. pathsOfObjects records the path each proxy is filed under, so its
 * entry can be found even after the proxy's own path has changed. The maps hold raw pointers and
 * no references, so a caller that keeps a proxy must retain it before letting go of the lock.
 */
#include "Client.h"

namespace Calypter
{

// --- Object directory ---------------------------------------------------------

namespace
{
std::string directoryPath(const std::string& path)
{
    // Both spellings of the root, empty and "|", must lead to the same map key.
    return path.empty() ? std::string("|") : path;
}
} // namespace

template <class Find, class Make>
RemoteObjectReference Client::findOrMakeRemoteObject(Find find, Make make)
{
    if (disconnected || !socketsOpen)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(directoryLock);
        RemoteObject* found = find();
        // Retained while the lock is still held, since the map's pointer keeps nothing alive. If
        // tryRetain() refuses, the proxy counts as not found and a new one is made.
        if (found != nullptr && found->tryRetain())
            return RemoteObjectReference::adopt(found);
    }
    // Made outside the lock, so two threads may each make a proxy for one object; the one added
    // later takes over the id and path entries.
    RemoteObject* made = make();
    made->retain();
    RemoteObjectReference proxy = RemoteObjectReference::adopt(made);
    if (!made->isValid())
        return nullptr; // the proxy goes through the pending queue
    addRemoteObject(made->getFullPath(), made);
    return proxy;
}

RemoteObjectReference Client::getRemoteObject(const std::string& path)
{
    return findOrMakeRemoteObject([&] { return findRemoteObjectByPath(path); },
                                  [&] { return new RemoteObject(*this, path); });
}

RemoteObjectReference Client::getRemoteObjectById(uint64_t objectId)
{
    return findOrMakeRemoteObject([&] { return findRemoteObjectById(objectId); },
                                  [&] { return new RemoteObject(*this, static_cast<int64_t>(objectId)); });
}

RemoteObject* Client::findRemoteObjectById(uint64_t objectId)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    const auto found = objectsById.find(objectId);
    return found == objectsById.end() ? nullptr : keepIfValid(found->second);
}

RemoteObject* Client::findRemoteObjectByPath(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    const auto found = objectsByPath.find(directoryPath(path));
    return found == objectsByPath.end() ? nullptr : keepIfValid(found->second);
}

RemoteObject* Client::keepIfValid(RemoteObject* proxy)
{
    if (proxy->isValid())
        return proxy;
    // This erases the entry the caller's iterator points to, so the callers pass the pointer by
    // value and do not touch the iterator afterwards.
    removeRemoteObject(proxy);
    return nullptr;
}

void Client::addRemoteObject(const std::string& pathIn, RemoteObject* proxy)
{
    if (proxy == nullptr || !proxy->isValid())
        return;
    const std::string path = directoryPath(pathIn);
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    objectsById[static_cast<uint64_t>(proxy->getId())] = proxy;

    const auto holder = objectsByPath.find(path);
    if (holder != objectsByPath.end())
    {
        // The previous holder loses only its path entry; its id and ancestor entries stay. If the
        // holder is this same proxy, it is filed again just below.
        pathsOfObjects.erase(holder->second);
        objectsByPath.erase(holder);
    }
    // A proxy has at most one path entry, so one already filed under another path keeps that.
    if (pathsOfObjects.count(proxy) == 0)
    {
        objectsByPath[path] = proxy;
        pathsOfObjects[proxy] = path;
    }

    // Filed under each ancestor, not just the direct parent: with ancestors 3 and 1, removing what
    // lies under either reaches this proxy.
    for (const int64_t ancestor : proxy->getParentIds())
        objectsByAncestor.emplace(static_cast<uint64_t>(ancestor), proxy);
}

void Client::removeRemoteObject(RemoteObject* proxy)
{
    if (proxy == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    const auto path = pathsOfObjects.find(proxy);
    if (path != pathsOfObjects.end())
    {
        // The key string lives in the reverse entry, so that entry must be erased second.
        objectsByPath.erase(path->second);
        pathsOfObjects.erase(path);
    }
    const auto byId = objectsById.find(static_cast<uint64_t>(proxy->getId()));
    // Another proxy may have taken over the id since; its entry has to stay.
    if (byId != objectsById.end() && byId->second == proxy)
        objectsById.erase(byId);
    for (const int64_t ancestor : proxy->getParentIds())
    {
        auto range = objectsByAncestor.equal_range(static_cast<uint64_t>(ancestor));
        // erase() returns the following entry, which carries the walk past the iterator it has
        // just invalidated.
        for (auto entry = range.first; entry != range.second;)
            entry = entry->second == proxy ? objectsByAncestor.erase(entry) : std::next(entry);
    }
}

void Client::removeRemoteObjectsUnder(uint64_t ancestorId)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    // Collected first, because removeRemoteObject() erases from the very range being walked.
    std::vector<RemoteObject*> below;
    const auto range = objectsByAncestor.equal_range(ancestorId);
    for (auto entry = range.first; entry != range.second; ++entry)
        below.push_back(entry->second);
    for (RemoteObject* proxy : below)
        removeRemoteObject(proxy);
}

void Client::renameRemoteObject(uint64_t objectId, const std::string& newName)
{
    {
        std::lock_guard<std::recursive_mutex> guard(directoryLock);
        if (RemoteObject* proxy = findRemoteObjectById(objectId))
        {
            const std::string path = proxy->getFullPath();
            const std::size_t last = path.rfind('|');
            if (last != std::string::npos)
            {
                // Only the last part changes: "|A|B" renamed to X has its last separator at 2 and
                // becomes "|A|X".
                const std::string newPath = path.substr(0, last + 1) + newName;
                proxy->setFullPath(newPath);
                const auto holder = objectsByPath.find(newPath);
                if (holder != objectsByPath.end())
                {
                    pathsOfObjects.erase(holder->second);
                    objectsByPath.erase(holder);
                }
                // Looked up after the holder is evicted: if the proxy itself held the new path,
                // its entry is already gone and is simply made again.
                const auto own = pathsOfObjects.find(proxy);
                if (own != pathsOfObjects.end())
                {
                    objectsByPath.erase(own->second);
                    pathsOfObjects.erase(own);
                }
                objectsByPath[newPath] = proxy;
                pathsOfObjects[proxy] = newPath;
            }
        }
    }
    // Runs even when the object has no proxy here, since its descendants may have one.
    renameDescendantPaths(objectId, newName);
}

void Client::renameDescendantPaths(uint64_t objectId, const std::string& newName)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    std::string oldPrefix;
    std::string newPrefix;
    std::vector<std::pair<RemoteObject*, std::string>> renamed;

    const auto range = objectsByAncestor.equal_range(objectId);
    for (auto entry = range.first; entry != range.second; ++entry)
    {
        RemoteObject* proxy = entry->second;
        const std::string path = proxy->getFullPath();
        // The first usable descendant yields both prefixes and the rest reuse them. A set
        // newPrefix ends in a separator, so empty means not yet found.
        if (newPrefix.empty())
        {
            // The renamed object's part of this path: the separator after its
            // name is number d from the end (d: its place among the ancestors).
            const int d = proxy->indexOfParentId(static_cast<int64_t>(objectId));
            if (d < 0)
                continue;
            std::size_t after = std::string::npos;
            std::size_t before = std::string::npos;
            int separator = 0;
            // Example: B, the direct parent (d = 0), becomes X in "|A|B|C". From the end,
            // separator 0 is at 4 (after) and separator 1 at 2 (before), which gives oldPrefix
            // "|A|B|", newPrefix "|A|X|" and the path "|A|X|C".
            for (std::size_t i = path.size(); i-- > 0;)
            {
                if (path[i] != '|')
                    continue;
                if (separator == d)
                    after = i;
                else if (separator == d + 1)
                {
                    before = i;
                    break;
                }
                ++separator;
            }
            if (after == std::string::npos || before == std::string::npos)
                continue; // the root, or not below the object
            if (path.compare(before + 1, after - before - 1, newName) == 0)
                continue; // the same name
            oldPrefix = path.substr(0, after + 1);
            newPrefix = path.substr(0, before + 1) + newName + "|";
        }
        else if (path.compare(0, newPrefix.size(), newPrefix) == 0)
            continue; // renamed already
        // substr() would throw if it started beyond the end of a shorter path.
        if (path.size() < oldPrefix.size())
            continue;
        renamed.emplace_back(proxy, newPrefix + path.substr(oldPrefix.size()));
    }

    // All old entries go before any new one is filed, so an old key from this batch cannot block a
    // new path in the check below.
    for (const auto& entry : renamed)
    {
        const auto own = pathsOfObjects.find(entry.first);
        if (own != pathsOfObjects.end())
        {
            objectsByPath.erase(own->second);
            pathsOfObjects.erase(own);
        }
    }
    for (const auto& entry : renamed)
    {
        // Unlike renameRemoteObject(), this leaves another proxy already holding the new path in
        // place. The proxy then has no path entry, but its own path text still changes.
        if (objectsByPath.count(entry.second) == 0 && pathsOfObjects.count(entry.first) == 0)
        {
            objectsByPath[entry.second] = entry.first;
            pathsOfObjects[entry.first] = entry.second;
        }
        entry.first->setFullPath(entry.second);
    }
}

void Client::forgetRemoteObjectId(uint64_t objectId)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    // Only the id entry goes; the path and ancestor entries stay until removeRemoteObject() or
    // clearDirectory().
    objectsById.erase(objectId);
}

void Client::clearDirectory()
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    objectsById.clear();
    objectsByAncestor.clear();
    objectsByPath.clear();
    pathsOfObjects.clear();
    // Taken while directoryLock is held, so code needing both locks must keep this order or risk a
    // deadlock. Clearing frees no proxy, as the maps hold only raw and weak pointers.
    std::lock_guard<std::mutex> descriptorGuard(descriptorLock);
    descriptors.clear();
}

} // namespace Calypter
