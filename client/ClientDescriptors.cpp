/*
 * Shares one proxy per parameter descriptor id among its users and searches the registered groups
 * for named entries. The id map holds weak pointers, so it finds a proxy while somebody uses it
 * but does not keep it alive. Single and batch fetches both build their proxies without the lock
 * and then pass them to keepFirst(), which settles races between threads.
 */
#include "Client.h"

#include "ClientInternal.h"
#include "NamedEntryGroup.h"
#include "RemoteParameterDescriptor.h"

#include "API/Message/ParameterDescriptorMessages.rpcz.h"

#include <algorithm>

namespace Calypter
{

// --- Descriptor proxies and named entries ------------------------------------------

std::shared_ptr<RemoteParameterDescriptor> Client::getRemoteParameterDescriptor(int64_t descriptorId)
{
    const auto key = static_cast<uint64_t>(descriptorId);
    {
        std::lock_guard<std::mutex> guard(descriptorLock);
        const auto found = descriptors.find(key);
        if (found != descriptors.end())
            if (auto live = found->second.lock())
                return live;
    }
    // Fetched outside the lock: another thread may have made the id's proxy
    // meanwhile, and then that one is taken (this one goes once unlocked).
    auto made = RemoteParameterDescriptor::create(*this, descriptorId);
    return keepFirst(key, made);
}

std::shared_ptr<RemoteParameterDescriptor> Client::keepFirst(uint64_t key,
                                                             const std::shared_ptr<RemoteParameterDescriptor>& made)
{
    // Test and store happen under one lock. If two threads both fetched id 7, the first stores its
    // proxy and the second gets that one back, dropping its own.
    std::lock_guard<std::mutex> guard(descriptorLock);
    // A new id gets an empty weak pointer here, whose lock() gives null, so new and expired
    // entries are both filled below.
    std::weak_ptr<RemoteParameterDescriptor>& entry = descriptors[key];
    if (auto first = entry.lock())
        return first;
    entry = made;
    return made;
}

void Client::removeRemoteParameterDescriptor(int64_t descriptorId)
{
    std::lock_guard<std::mutex> guard(descriptorLock);
    const auto found = descriptors.find(static_cast<uint64_t>(descriptorId));
    // Only an expired entry goes: another thread may already have stored a live proxy under the
    // same id.
    if (found != descriptors.end() && found->second.expired())
        descriptors.erase(found);
}

void Client::deleteRemoteParameterDescriptor(RemoteParameterDescriptor* proxy)
{
    if (proxy == nullptr)
        return;
    // While the client thread runs, a proxy given up on another thread is queued instead of
    // deleted. Either way ownership ends here for the caller, who must not use the pointer again.
    if (isThreadRunning() && !isOnClientThread())
    {
        std::lock_guard<std::mutex> guard(pendingObjectLock);
        pendingDescriptors.push_back(proxy);
        return;
    }
    delete proxy;
}

void Client::getParameterDescriptorMultipleDigests(const std::vector<int64_t>& descriptorIds,
                                                   std::vector<std::shared_ptr<RemoteParameterDescriptor>>& out)
{
    pb::GetParameterDescriptorMultipleDigestsRequest request;
    {
        std::lock_guard<std::mutex> guard(descriptorLock);
        // Drops repeats within the list: ids 5, 5, 9 with 9 already in the map ask for 5 alone.
        std::set<int64_t> asked;
        for (const int64_t id : descriptorIds)
            if (descriptors.count(static_cast<uint64_t>(id)) == 0 && asked.insert(id).second)
                request.add_value_descriptor_id(id);
    }
    if (request.value_descriptor_id_size() == 0)
        return;

    pb::GetParameterDescriptorMultipleDigestsResponse response;
    if (!call(&pb::ParameterDescriptorService_Stub::GetMultipleDigests, request, response, requestTimeoutMs.load())
             .isOk())
        return;
    // Digests are matched to ids by position, so the shorter length bounds the loop: three ids and
    // two digests leave the third id without a proxy. A failed digest is skipped without shifting
    // the others.
    const int count = std::min(response.digest_size(), request.value_descriptor_id_size());
    for (int i = 0; i < count; ++i)
    {
        const auto& digest = response.digest(i);
        if (digest.result() != pb::RESULT_OK)
            continue;
        const int64_t id = request.value_descriptor_id(i);
        auto made = RemoteParameterDescriptor::create(*this, id, digest);
        out.push_back(keepFirst(static_cast<uint64_t>(id), made));
    }
}

void Client::addNamedEntryGroup(const std::shared_ptr<NamedEntryGroup>& group)
{
    if (!group)
        return;
    std::lock_guard<std::mutex> guard(namedEntryGroupLock);
    // A group is held once however often it is added, so one removal takes it out.
    if (std::find(namedEntryGroups.begin(), namedEntryGroups.end(), group) == namedEntryGroups.end())
        namedEntryGroups.push_back(group);
}

void Client::removeNamedEntryGroup(const std::shared_ptr<NamedEntryGroup>& group)
{
    std::lock_guard<std::mutex> guard(namedEntryGroupLock);
    const auto found = std::find(namedEntryGroups.begin(), namedEntryGroups.end(), group);
    if (found != namedEntryGroups.end())
        namedEntryGroups.erase(found);
}

std::shared_ptr<NamedEntry> Client::findByNameInGroups(const std::string& name) const
{
    std::vector<std::shared_ptr<NamedEntryGroup>> groups;
    {
        std::lock_guard<std::mutex> guard(namedEntryGroupLock);
        // Searching a copy keeps findByName() out of the lock, and the shared pointers keep a
        // group alive if it is removed meanwhile. Groups are asked in the order they were added;
        // the first match wins.
        groups = namedEntryGroups;
    }
    for (const auto& group : groups)
        if (auto entry = group->findByName(name))
            return entry;
    return nullptr;
}

} // namespace Calypter
