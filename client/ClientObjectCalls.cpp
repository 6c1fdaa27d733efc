/*
 * Asks the server's object service for ids, digests and modulated values, and turns the answers
 * into proxies for remote objects. The digest calls share one path: send the request, fetch the
 * parameter descriptors in one batch, then build a proxy from each usable digest. Proxies found in
 * the directory are reused where possible, and directoryLock guards that directory but is not held
 * while a request is under way. The overloads that return plain object references run the proxy
 * versions and convert the result.
 */
#include "Client.h"

#include "ClientInternal.h"
#include "RemoteParameterDescriptor.h"

#include "API/Message/ObjectMessages.rpcz.h"
#include "Object/Object.h"

#include <algorithm>

namespace Calypter
{

// --- Object-service calls -------------------------------------------------------------

int64_t Client::getId(const std::string& path)
{
    pb::GetIDRequest request;
    request.set_object_path(path);
    pb::GetIDResponse response;
    // A failed call gives 0, which is also the id that stands for no object, so callers need just
    // one test.
    if (!call(&pb::ObjectService_Stub::GetID, request, response, requestTimeoutMs.load()).isOk())
        return 0;
    return response.object_id();
}

// Fetches the descriptors of several digests with one request. Ids 0, 12, 0 and 31 lead to a
// request for 12 and 31; with 0 and 12 just one is left and nothing is fetched. The caller must
// keep held alive until its proxies are made, because it shares ownership of what was fetched.
template <class Digests>
void Client::prefetchDescriptors(const Digests& digests, std::vector<std::shared_ptr<RemoteParameterDescriptor>>& held)
{
    std::vector<int64_t> ids;
    for (const auto& digest : digests)
        if (digest.value_descriptor_id() != 0)
            ids.push_back(digest.value_descriptor_id());
    if (ids.size() >= 2)
        getParameterDescriptorMultipleDigests(ids, held);
}

// The new object is retained once and adopt() takes over that count. If the digest gave no valid
// object, the reference gives the count back on return and the caller gets null.
RemoteObjectReference Client::makeRemoteObject(const RemoteObject::Digest& digest)
{
    auto* made = new RemoteObject(*this, digest);
    made->retain();
    RemoteObjectReference proxy = RemoteObjectReference::adopt(made);
    if (!made->isValid())
        return nullptr;
    return proxy;
}

// Fills out with a proxy for each digest the server returns for the path and enters each one in
// the directory. An invalid proxy ends the call with false, and out then still holds the proxies
// made before it.
bool Client::getDeepDigest(const std::string& path, std::vector<RemoteObjectReference>& out)
{
    out.clear();
    pb::GetDeepDigestRequest request;
    request.mutable_object_path()->set_path(path);
    pb::GetDeepDigestResponse response;
    if (!call(&pb::ObjectService_Stub::GetDeepDigest, request, response, requestTimeoutMs.load()).isOk())
        return false;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> held;
    prefetchDescriptors(response.digest(), held);

    out.reserve(static_cast<std::size_t>(response.digest_size()));
    // Taken after both requests, so other threads can use the directory while this one waits for
    // the server.
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    for (const auto& digest : response.digest())
    {
        // Digests without an object are left out, so out can be shorter than the response and its
        // positions do not match those of the digests.
        if (digest.object_id() == 0)
            continue;
        RemoteObjectReference proxy = makeRemoteObject(digest);
        if (!proxy)
            return false;
        addRemoteObject(proxy->getFullPath(), proxy.get());
        out.push_back(std::move(proxy));
    }
    return true;
}

// Keeps out parallel to paths and asks the server only for what the directory lacks, each path
// once. For A, B, A, C with B known, out[1] is filled at once, A and C are requested, and
// positions becomes {0, 2} and {3}. The first digest then fills entries 0 and 2, the second entry
// 3. With several paths, true does not mean that all were found: a missing object leaves a null
// entry, which the caller must check.
bool Client::getMultipleDigests(const std::vector<std::string>& paths, std::vector<RemoteObjectReference>& out)
{
    out.clear();
    if (paths.empty())
        return true;
    if (paths.size() == 1)
    {
        out.push_back(getRemoteObject(paths.front()));
        return static_cast<bool>(out.front());
    }

    out.resize(paths.size());
    pb::GetMultipleDigestsRequest request;
    std::vector<std::vector<std::size_t>> positions; // per requested path
    {
        std::map<std::string, std::size_t> requested;
        std::lock_guard<std::recursive_mutex> guard(directoryLock);
        for (std::size_t i = 0; i < paths.size(); ++i)
        {
            RemoteObject* known = findRemoteObjectByPath(paths[i]);
            // A proxy that can no longer be retained is treated as unknown, and its path is
            // requested again.
            if (known != nullptr && known->tryRetain())
            {
                out[i] = RemoteObjectReference::adopt(known);
                continue;
            }
            const auto entry = requested.find(paths[i]);
            if (entry != requested.end())
                positions[entry->second].push_back(i);
            else
            {
                requested.emplace(paths[i], positions.size());
                request.add_object_path()->set_path(paths[i]);
                positions.push_back({ i });
            }
        }
    }
    if (positions.empty())
        return true;

    pb::GetMultipleDigestsResponse response;
    if (!call(&pb::ObjectService_Stub::GetMultipleDigests, request, response, requestTimeoutMs.load()).isOk())
        return false;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> held;
    prefetchDescriptors(response.digest(), held);

    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    // Digests are matched to requested paths by position. Surplus digests are ignored, and paths
    // without one keep their null entries.
    const std::size_t count = std::min(static_cast<std::size_t>(response.digest_size()), positions.size());
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto& digest = response.digest(static_cast<int>(k));
        if (digest.object_id() == 0)
            continue;
        RemoteObjectReference proxy = makeRemoteObject(digest);
        if (!proxy)
            return false;
        // Entered under the path that was asked for, so the next request for the same path finds
        // it in the directory.
        addRemoteObject(paths[positions[k].front()], proxy.get());
        for (const std::size_t position : positions[k])
            out[position] = proxy;
    }
    return true;
}

// Appends the targets to out without clearing it first. Targets whose digest gives no valid proxy
// are left out.
bool Client::collectModulationTargets(int64_t objectId, std::vector<RemoteObjectReference>& out)
{
    pb::CollectModulationTargetsRequest request;
    request.mutable_object_path()->set_id(objectId);
    pb::CollectModulationTargetsResponse response;
    if (!call(&pb::ObjectService_Stub::CollectModulationTargets, request, response, requestTimeoutMs.load()).isOk())
        return true;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> held;
    prefetchDescriptors(response.digest(), held);
    for (const auto& digest : response.digest())
    {
        {
            std::lock_guard<std::recursive_mutex> guard(directoryLock);
            // A target the directory already knows is handed out again instead of getting a second
            // proxy.
            RemoteObject* known = findRemoteObjectById(static_cast<uint64_t>(digest.object_id()));
            if (known != nullptr && known->tryRetain())
            {
                out.push_back(RemoteObjectReference::adopt(known));
                continue;
            }
        }
        if (RemoteObjectReference proxy = makeRemoteObject(digest))
            out.push_back(std::move(proxy));
    }
    return true;
}

// The shared end of the getModulatedValuesAndSources() overloads: they build the request, this
// sends it and copies the results. Both vectors are emptied first and stay empty when the call
// fails.
bool Client::requestModulatedValuesAndSources(const pb::GetModulatedValuesAndSourcesRequest& request,
                                              std::vector<float>& values, std::vector<float>& sourceValues)
{
    values.clear();
    sourceValues.clear();
    pb::GetModulatedValuesAndSourcesResponse response;
    if (!call(&pb::ObjectService_Stub::GetModulatedValuesAndSources, request, response, requestTimeoutMs.load())
             .isOk())
        return false;
    // Callers pair values with objects and sources by index, so a response with other counts is
    // refused as a whole. A request for 3 objects and 2 sources needs exactly 3 and 2 values back.
    if (response.object_value_size() != request.object_path_size()
        || response.mod_source_value_size() != request.mod_source_specifier_size())
        return false;
    values.assign(response.object_value().begin(), response.object_value().end());
    sourceValues.assign(response.mod_source_value().begin(), response.mod_source_value().end());
    return true;
}

namespace
{
void addSources(pb::GetModulatedValuesAndSourcesRequest& request, const std::vector<Client::ModulationSource>& sources)
{
    for (const auto& source : sources)
    {
        // A source without an object is sent with id 0 instead of being skipped, which keeps
        // sourceValues in step with sources.
        auto* specifier = request.add_mod_source_specifier();
        specifier->mutable_reference_path()->set_id(source.first ? source.first->getId() : 0);
        specifier->set_mod_source(source.second);
    }
}
} // namespace

bool Client::getModulatedValuesAndSources(const std::vector<RemoteObjectReference>& objects, std::vector<float>& values)
{
    std::vector<float> sourceValues;
    return getModulatedValuesAndSources(objects, values, {}, sourceValues);
}

bool Client::getModulatedValuesAndSources(const std::vector<std::string>& paths, std::vector<float>& values,
                                          const std::vector<ModulationSource>& sources, std::vector<float>& sourceValues)
{
    pb::GetModulatedValuesAndSourcesRequest request;
    for (const std::string& path : paths)
        request.add_object_path()->set_path(path);
    addSources(request, sources);
    return requestModulatedValuesAndSources(request, values, sourceValues);
}

bool Client::getModulatedValuesAndSources(const std::vector<RemoteObjectReference>& objects, std::vector<float>& values,
                                          const std::vector<ModulationSource>& sources, std::vector<float>& sourceValues)
{
    pb::GetModulatedValuesAndSourcesRequest request;
    // A null reference is sent as id 0 for the same reason: values[i] must belong to objects[i].
    for (const RemoteObjectReference& object : objects)
        request.add_object_path()->set_id(object ? object->getId() : 0);
    addSources(request, sources);
    return requestModulatedValuesAndSources(request, values, sourceValues);
}

// The request and response types are deduced from the stub method passed in, so one body serves
// both pools. The pool id is first exchanged for an object id, which then leads to the proxy. A
// failed call gives null.
template <class Stub, class Request, class Response>
RemoteObjectReference Client::getObjectFromPool(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                                                int64_t poolId)
{
    Request request;
    request.set_pool_id(poolId);
    Response response;
    if (!call(entry, request, response, requestTimeoutMs.load()).isOk())
        return nullptr;
    return getRemoteObjectById(static_cast<uint64_t>(response.object_id()));
}

RemoteObjectReference Client::getProgramFromPool(int64_t poolId)
{
    return getObjectFromPool(&pb::ObjectService_Stub::GetProgramFromPool, poolId);
}

RemoteObjectReference Client::getPerformanceFromPool(int64_t poolId)
{
    return getObjectFromPool(&pb::ObjectService_Stub::GetPerformanceFromPool, poolId);
}

ObjectReference<Object> Client::getObjectById(uint64_t objectId)
{
    return getRemoteObjectById(objectId);
}

// Works in two steps, path to id and id to proxy. An id of 0, from a failed call or an unknown
// path, ends it before the second step.
ObjectReference<Object> Client::getObjectByPath(const std::string& path)
{
    const int64_t id = getId(path);
    if (id == 0)
        return nullptr;
    return getRemoteObjectById(static_cast<uint64_t>(id));
}

namespace
{
// Moves the references across, so proxies keeps its length but gives up its contents. Order and
// null entries are preserved.
void toObjectReferences(std::vector<RemoteObjectReference>& proxies, std::vector<ObjectReference<Object>>& out)
{
    out.clear();
    out.reserve(proxies.size());
    for (RemoteObjectReference& proxy : proxies)
        out.emplace_back(std::move(proxy));
}
} // namespace

// The result is converted even when the lookup returns false, so the caller sees the same partial
// result as with the proxy overload.
bool Client::getMultipleDigests(const std::vector<std::string>& paths, std::vector<ObjectReference<Object>>& out)
{
    std::vector<RemoteObjectReference> proxies;
    const bool found = getMultipleDigests(paths, proxies);
    toObjectReferences(proxies, out);
    return found;
}

bool Client::getDeepDigest(const std::string& path, std::vector<ObjectReference<Object>>& out)
{
    std::vector<RemoteObjectReference> proxies;
    const bool found = getDeepDigest(path, proxies);
    toObjectReferences(proxies, out);
    return found;
}

} // namespace Calypter
