/*
 * Answers questions about a parameter's range, type, texts, groups and related objects from a
 * cached digest, and turns to blocking calls to the instrument for what the cache cannot tell.
 * Both create functions build the proxy, register it for notifications under its descriptor id and
 * fill it through applyDigest; a later change notice fetches the digest again and then tells the
 * listeners. When the client's groups hold a remapping under the parameter's name, callers see the
 * replacement's range and type, and most value questions are translated to the instrument's
 * numbering first. One non-recursive mutex guards the cache and is let go before a call to the
 * instrument or the release of an object proxy. Shared items that a digest replaces move to a
 * retired list, because getters hand out bare pointers into them.
 */
#include "RemoteParameterDescriptor.h"

#include "Client.h"
#include "ParameterDescriptorRemapping.h"

#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Object/ParameterControlTaper.h"
#include "Parameter/ParameterTextConverter.h"

#include <utility>

namespace Calypter
{

namespace pb = ZarvProtocolMessage;

namespace
{
// Stands in for the text when convertValueToText gets no good answer from the instrument.
const char* const invalidText = "Invalid";

/** One call about a value of the descriptor; true when it answered RESULT_OK. */
template <class Request, class Response>
bool askAboutValue(Client& client,
                   void (pb::ParameterDescriptorService_Stub::*entry)(const Request&, Response*, rpcz::rpc*,
                                                                      rpcz::closure*),
                   int64_t id, const ParameterValue& value, Response& response)
{
    // The request type is deduced from entry, so this serves any request with a
    // value_descriptor_id and a value field. The value is sent as given; a caller that needs the
    // instrument's numbering remaps it first.
    Request request;
    request.set_value_descriptor_id(id);
    ParameterValue::toProtobuf(value, *request.mutable_value());
    return client.call(entry, request, response, client.getRequestTimeoutMs()).isOk();
}

/** The deleter of create(): the client decides where the proxy goes. */
struct HandToClient
{
    // Must stay valid until the last shared_ptr to the proxy is gone, because the deleter calls
    // through it.
    Client* client;
    void operator()(RemoteParameterDescriptor* proxy) const { client->deleteRemoteParameterDescriptor(proxy); }
};
} // namespace

// --- Life ---------------------------------------------------------------------------

std::shared_ptr<RemoteParameterDescriptor> RemoteParameterDescriptor::create(Client& client, int64_t descriptorId)
{
    // Built from new rather than make_shared, which cannot carry a custom deleter.
    std::shared_ptr<RemoteParameterDescriptor> proxy(new RemoteParameterDescriptor(client, descriptorId),
                                                     HandToClient { &client });
    // Registered before the digest is fetched: a change published while the fetch runs still
    // reaches the proxy, which then fetches again. In the other order that change would be lost
    // and the cache would stay stale.
    client.addServerMessageListener(static_cast<uint64_t>(descriptorId), proxy.get());
    // The result is not checked. After a failed fetch the caller still gets a proxy, one that
    // applyDigest has not marked valid, so callers test isValid.
    proxy->fetchDigest();
    return proxy;
}

std::shared_ptr<RemoteParameterDescriptor> RemoteParameterDescriptor::create(Client& client, int64_t descriptorId,
                                                                             const Digest& digest)
{
    std::shared_ptr<RemoteParameterDescriptor> proxy(new RemoteParameterDescriptor(client, descriptorId),
                                                     HandToClient { &client });
    client.addServerMessageListener(static_cast<uint64_t>(descriptorId), proxy.get());
    // The caller's digest saves the blocking call. One with any other result is not applied, and
    // the proxy is returned unfilled.
    if (digest.result() == pb::RESULT_OK)
        proxy->applyDigest(digest);
    return proxy;
}

RemoteParameterDescriptor::RemoteParameterDescriptor(Client& owner, int64_t descriptorId)
    : ParameterDescriptor("", descriptorId), client(owner)
{
}

RemoteParameterDescriptor::~RemoteParameterDescriptor()
{
    // Leaves the client's directory and listeners while all members are still intact, before any
    // of them is taken apart.
    client.removeRemoteParameterDescriptor(getId());
    client.removeServerMessageListener(static_cast<uint64_t>(getId()), this);

    std::shared_ptr<ParameterDescriptorRemapping> oldRemapping;
    std::shared_ptr<ParameterControlTaper> oldTaper;
    std::map<int32_t, RemoteObjectReference> sources;
    std::map<int32_t, RemoteObjectReference> previousSources;
    RemoteObjectReference root;
    {
        // The references are only moved out under the lock and are released after it, since
        // letting go of an object proxy may reach the client's directory.
        std::lock_guard<std::mutex> guard(lock);
        oldRemapping = std::move(remapping);
        oldTaper = std::move(controlTaper);
        sources.swap(modulationSources);
        previousSources.swap(previousModulationSources);
        root = std::move(rootObject);
    }
    oldRemapping.reset();
    oldTaper.reset();
    sources.clear();
    previousSources.clear();
    if (root)
    {
        // getAssociatedRootObject added this proxy as a listener. It has to leave before the
        // reference goes, or a root object that others keep alive would call a destroyed listener.
        // After objectDeleted the reference is already empty and this step is skipped.
        root->removeListener(this);
        root.reset();
    }
}

// --- Digest -------------------------------------------------------------------------

bool RemoteParameterDescriptor::fetchDigest()
{
    pb::GetParameterDescriptorDigestRequest request;
    request.set_value_descriptor_id(getId());
    Digest reply;
    // Runs without the lock, so readers go on answering from the old digest while this waits. On
    // failure the old digest stays in place untouched.
    if (!client.call(&pb::ParameterDescriptorService_Stub::GetDigest, request, reply, client.getRequestTimeoutMs())
             .isOk())
        return false;
    applyDigest(reply);
    return true;
}

const char* RemoteParameterDescriptor::keepText(const std::string& text)
{
    // Insertion does not move the other elements of a set, so the pointer stays good while the
    // entry exists, and nothing here erases entries. Equal text finds the existing entry and
    // yields the same pointer. The caller holds the lock.
    return texts.insert(text).first->c_str();
}

void RemoteParameterDescriptor::applyDigest(const Digest& digest)
{
    // The remapping is looked up before the lock: the groups have locks of their own.
    const std::string newName = digest.value_descriptor().name();
    // The cast gives null when the entry found is not a remapping. A null remapping means that
    // values, range and type are the instrument's own.
    auto found = std::dynamic_pointer_cast<ParameterDescriptorRemapping>(client.findByNameInGroups(newName));

    std::lock_guard<std::mutex> guard(lock);
    // Holds the instrument's own view, before any remapping; withRemapping chooses between the two
    // for each question.
    description.readFromMessage(digest.value_descriptor());
    // The name is set only when it changes: readers take the pointer unlocked.
    const char* kept = keepText(newName);
    // Comparing pointers is enough here, because keepText returns the same pointer for equal text.
    if (kept != getName())
        setName(kept);

    if (description.getType() == TypeStringList)
        stringList.assign(digest.string_list_value().begin(), digest.string_list_value().end());

    // When the digest brings no groups the flag goes down, and getValueGroup asks the instrument
    // for each value instead of reading the vector.
    hasValueGroups = digest.value_group_size() > 0;
    if (hasValueGroups)
        valueGroups.assign(digest.value_group().begin(), digest.value_group().end());

    hasValidValues = digest.valid_value_size() > 0;
    if (hasValidValues)
    {
        // These are in the instrument's numbering, which is why isValidValue remaps before it
        // compares.
        validValues.clear();
        validValues.reserve(static_cast<std::size_t>(digest.valid_value_size()));
        for (const pb::Value& value : digest.valid_value())
            validValues.push_back(ParameterValue::fromProtobuf(value));
    }

    if (digest.associated_database_type_size() > 0)
    {
        auto types = std::make_shared<std::vector<int32_t>>(digest.associated_database_type().begin(),
                                                            digest.associated_database_type().end());
        // getAssociatedDatabaseTypes hands out a bare pointer without a length, so the array ends
        // with 0: types 3 and 7 are stored as 3, 7, 0. The array is built aside and replaces the
        // old one whole, because a caller may still be reading that one.
        types->push_back(0);
        if (databaseTypes)
            retired.push_back(databaseTypes);
        databaseTypes = std::move(types);
    }

    rootObjectId = digest.associated_root_object_id();

    // The old remapping is retired, not dropped, as getControlTaper may have given out a pointer
    // into its replacement. Finding the same remapping again retires nothing, so repeated digests
    // do not pile up entries for it.
    if (remapping && remapping != found)
        retired.push_back(remapping);
    remapping = std::move(found);

    if (digest.value_descriptor().has_control_taper())
    {
        if (controlTaper)
            retired.push_back(controlTaper);
        controlTaper = createControlTaper(digest.value_descriptor().control_taper());
    }

    // The names are kept twice: this vector holds their order and is rebuilt with each digest,
    // while texts holds the characters whose pointers getValueGroupName returns.
    valueGroupNames.clear();
    for (const std::string& groupName : digest.value_descriptor().value_group_name())
        valueGroupNames.push_back(groupName);
    for (const std::string& groupName : valueGroupNames)
        keepText(groupName);

    // Set under the same lock as the fields, so a reader that sees true also finds a whole digest.
    // A later fetch that fails does not take it back.
    valid = true;
}

bool RemoteParameterDescriptor::isValid() const
{
    std::lock_guard<std::mutex> guard(lock);
    return valid;
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::typeFromWire(int wireType)
{
    // Any kind not listed, including one this client does not know, is treated as an integer.
    switch (wireType)
    {
    case pb::ParameterDescriptor::NUMERIC_FLOAT: return TypeNumericFloat;
    case pb::ParameterDescriptor::STRING: return TypeString;
    case pb::ParameterDescriptor::STRING_LIST: return TypeStringList;
    case pb::ParameterDescriptor::TOGGLE: return TypeToggle;
    case pb::ParameterDescriptor::DATABASE_SELECTOR: return TypeDatabaseSelector;
    case pb::ParameterDescriptor::OBJECT_ALIAS: return TypeObjectAlias;
    case pb::ParameterDescriptor::OBJECT_SELECTOR: return TypeObjectSelector;
    case pb::ParameterDescriptor::DATABASE_UUID_SELECTOR: return TypeDatabaseUuidSelector;
    default: return TypeNumericInt;
    }
}

// --- Remapping ----------------------------------------------------------------------

template <class Fn>
auto RemoteParameterDescriptor::withRemapping(Fn&& fn) const
{
    // fn runs with the lock held, so it must neither call a method of this proxy that locks, which
    // would deadlock, nor wait for the instrument. The deduced return type is a plain value, so
    // the result is a copy that outlives the lock. That deduction also requires this definition to
    // stand above its users.
    std::lock_guard<std::mutex> guard(lock);
    return fn(remapping.get(), description);
}

std::shared_ptr<ParameterDescriptorRemapping> RemoteParameterDescriptor::getRemapping() const
{
    // The shared pointer keeps the remapping alive for the caller even if a digest replaces it
    // meanwhile.
    std::lock_guard<std::mutex> guard(lock);
    return remapping;
}

ParameterValue RemoteParameterDescriptor::remapValueToServer(const ParameterValue& value) const
{
    return withRemapping([&](const ParameterDescriptorRemapping* map, const ParameterDescriptor& instrument) {
        // Without a remapping the value goes through unchanged, so callers need not test for one.
        return map != nullptr ? map->remapValueToServer(instrument, value) : value;
    });
}

ParameterValue RemoteParameterDescriptor::remapValueFromServer(const ParameterValue& value) const
{
    return withRemapping([&](const ParameterDescriptorRemapping* map, const ParameterDescriptor& instrument) {
        return map != nullptr ? map->remapValueFromServer(instrument, value) : value;
    });
}

// --- Answers from the digest --------------------------------------------------------

ParameterValue RemoteParameterDescriptor::getMinValue() const
{
    return withRemapping([](const ParameterDescriptorRemapping* map, const ParameterDescriptor& instrument) {
        // A remapping answers with the replacement's integer range. If the instrument counts 0 to
        // 127 and the replacement 0 to 5, callers see 0 here and 5 from getMaxValue.
        return map != nullptr ? ParameterValue(map->getReplacement().getMinIntValue()) : instrument.getMinValue();
    });
}

ParameterValue RemoteParameterDescriptor::getMaxValue() const
{
    return withRemapping([](const ParameterDescriptorRemapping* map, const ParameterDescriptor& instrument) {
        return map != nullptr ? ParameterValue(map->getReplacement().getMaxIntValue()) : instrument.getMaxValue();
    });
}

int32_t RemoteParameterDescriptor::getMinIntValue() const
{
    // Goes through getMinValue, which takes the lock, so this must not be called with the lock
    // held.
    return intOf(getMinValue());
}

int32_t RemoteParameterDescriptor::getMaxIntValue() const
{
    return intOf(getMaxValue());
}

int32_t RemoteParameterDescriptor::getMinModulationValue() const
{
    return getMinIntValue();
}

int32_t RemoteParameterDescriptor::getMaxModulationValue() const
{
    return getMaxIntValue();
}

// Leaves the value as it is. A caller that needs one in range has to check it, for example with
// isValidValue.
void RemoteParameterDescriptor::clipValue(ParameterValue&) const
{
}

int32_t RemoteParameterDescriptor::getCoarseStepSize() const
{
    return 1;
}

bool RemoteParameterDescriptor::isContinuous() const
{
    // Judged by the type after remapping, so a replacement of another type changes the answer.
    return getType() == TypeNumericInt;
}

// Splices one getter call onto the replacement or the instrument's description, never onto this
// proxy, whose own getters would take the lock a second time. Both branches must yield a common
// type.
#define ZARV_REMAPPED(call)                                                                               \
    withRemapping([](const ParameterDescriptorRemapping* map, const ParameterDescriptor& instrument) {   \
        return map != nullptr ? map->getReplacement().call : instrument.call;                            \
    })

bool RemoteParameterDescriptor::allowsUndo() const
{
    return ZARV_REMAPPED(allowsUndo());
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::getType() const
{
    return ZARV_REMAPPED(getType());
}

bool RemoteParameterDescriptor::canModulate() const
{
    return ZARV_REMAPPED(canModulate());
}

int32_t RemoteParameterDescriptor::getMaxTextLength() const
{
    return ZARV_REMAPPED(getMaxTextLength());
}

std::string RemoteParameterDescriptor::getUnitText() const
{
    return ZARV_REMAPPED(getUnitText());
}

#undef ZARV_REMAPPED

ParameterControlTaper* RemoteParameterDescriptor::getControlTaper() const
{
    std::lock_guard<std::mutex> guard(lock);
    // With a remapping the replacement's taper counts, even when it is null; there is no falling
    // back to the instrument's. The pointer returned stays usable after a later digest, since
    // replaced tapers and remappings are retired.
    if (remapping)
        return remapping->getReplacement().getControlTaper();
    return controlTaper.get();
}

ParameterDescriptor* RemoteParameterDescriptor::getModulationIntensityDescriptor() const
{
    // No intensity descriptor is offered for a remote parameter, so callers must cope with null.
    return nullptr;
}

int32_t RemoteParameterDescriptor::getNumValueGroups() const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int32_t>(valueGroupNames.size());
}

const char* RemoteParameterDescriptor::getValueGroupName(int32_t index) const
{
    std::lock_guard<std::mutex> guard(lock);
    if (index < 0 || index >= static_cast<int32_t>(valueGroupNames.size()))
        return "";
    // The pointer comes from texts and not from valueGroupNames, whose strings the next digest
    // clears while a caller may still hold the name.
    const auto found = texts.find(valueGroupNames[static_cast<std::size_t>(index)]);
    return found != texts.end() ? found->c_str() : "";
}

const int32_t* RemoteParameterDescriptor::getAssociatedDatabaseTypes() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Null until a digest has brought types; otherwise the array ends with 0.
    return databaseTypes ? databaseTypes->data() : nullptr;
}

// --- Answers that may ask the instrument --------------------------------------------

bool RemoteParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    // Done before locking, because remapValueToServer takes the lock itself.
    const ParameterValue server = remapValueToServer(value);
    {
        std::lock_guard<std::mutex> guard(lock);
        // Once a list is cached, from the digest or from getValidValues, membership alone decides
        // and the instrument is not asked.
        if (hasValidValues)
        {
            for (const ParameterValue& valid : validValues)
                if (valid == server)
                    return true;
            return false;
        }
    }
    pb::IsValidValueResponse response;
    // A failed call counts as not valid, so callers cannot tell a refusal from a time-out.
    if (!askAboutValue(client, &pb::ParameterDescriptorService_Stub::IsValidValue, getId(), server, response))
        return false;
    return response.is_valid();
}

bool RemoteParameterDescriptor::getValidValues(std::vector<ParameterValue>& values) const
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // The cached list is good until the next digest, which replaces it or lowers the flag so
        // that the instrument is asked again.
        if (hasValidValues)
        {
            values = validValues;
            return true;
        }
    }
    pb::GetValidValuesRequest request;
    request.set_value_descriptor_id(getId());
    pb::GetValidValuesResponse response;
    if (!client.call(&pb::ParameterDescriptorService_Stub::GetValidValues, request, response,
                     client.getRequestTimeoutMs())
             .isOk())
        return false;
    std::vector<ParameterValue> answered;
    answered.reserve(static_cast<std::size_t>(response.valid_value_size()));
    for (const pb::Value& valid : response.valid_value())
        answered.push_back(ParameterValue::fromProtobuf(valid));
    // The lock was free during the call, so two threads may both have asked; the later one simply
    // stores its answer over the first. On failure neither the cache nor the caller's vector has
    // been touched.
    std::lock_guard<std::mutex> guard(lock);
    validValues = answered;
    hasValidValues = true;
    values = std::move(answered);
    return true;
}

int32_t RemoteParameterDescriptor::getValueGroup(const ParameterValue& value) const
{
    const ParameterValue server = remapValueToServer(value);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (hasValueGroups)
        {
            // The value itself is the index, counted from 0 and not from the parameter's minimum.
            // With groups 0, 0, 1 the value 2 gives group 1, while 3 lies past the end and gives
            // 0. A value that is not an integer is looked up as 0.
            const int32_t index = server.isInt() ? server.toInt() : 0;
            if (index < 0 || index >= static_cast<int32_t>(valueGroups.size()))
                return 0;
            return valueGroups[static_cast<std::size_t>(index)];
        }
    }
    pb::GetValueGroupResponse response;
    if (!askAboutValue(client, &pb::ParameterDescriptorService_Stub::GetValueGroup, getId(), server, response))
        return 0;
    return response.value_group();
}

std::string RemoteParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    ParameterValue server;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The remapping's converter works in the caller's numbering, so it gets the value before
        // any translation and settles the text alone.
        if (remapping && remapping->getTextConverter() != nullptr)
            return remapping->getTextConverter()->convertValueToText(intOf(value));
        // Calls the remapping directly because the lock is already held; this class's
        // remapValueToServer would lock again.
        server = remapping ? remapping->remapValueToServer(description, value) : value;
        if (description.getType() == TypeStringList)
        {
            // The list starts at the instrument's minimum: with minimum 1, value 3 gives index 2,
            // the third text. The subtraction is done in 64 bits, as 2147483647 minus -1 would
            // overflow 32. The minimum is read from description, since the proxy's own getter
            // locks. An index outside the list falls through to the instrument.
            const int64_t index = static_cast<int64_t>(intOf(server)) - description.getMinIntValue();
            if (index >= 0 && index < static_cast<int64_t>(stringList.size()))
                return stringList[static_cast<std::size_t>(index)];
        }
    }
    pb::ConvertValueToTextResponse response;
    if (!askAboutValue(client, &pb::ParameterDescriptorService_Stub::ConvertValueToText, getId(), server, response))
        return invalidText;
    return response.text();
}

bool RemoteParameterDescriptor::convertsListLocally() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Looks at the instrument's own type, not the remapped one. True promises only that texts are
    // at hand; a value outside the list still costs a call.
    return description.getType() == TypeStringList && !stringList.empty();
}

ParameterValue RemoteParameterDescriptor::convertTextToValue(const std::string& text) const
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // The converter already answers in the caller's numbering, so nothing is translated back.
        // The instrument's answer further down does need remapValueFromServer.
        if (remapping && remapping->getTextConverter() != nullptr)
            return ParameterValue(remapping->getTextConverter()->convertTextToValue(text));
    }
    pb::ConvertTextToValueRequest request;
    request.set_value_descriptor_id(getId());
    request.set_text(text);
    pb::ConvertTextToValueResponse response;
    if (!client.call(&pb::ParameterDescriptorService_Stub::ConvertTextToValue, request, response,
                     client.getRequestTimeoutMs())
             .isOk())
        return ParameterValue();
    return remapValueFromServer(ParameterValue::fromProtobuf(response.value()));
}

ParameterValue RemoteParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    pb::ConvertValueToStorageResponse response;
    // The value goes to the instrument as given, without remapping, and a failed call gives a
    // default ParameterValue. convertValueFromStorage works the same way in the other direction.
    if (!askAboutValue(client, &pb::ParameterDescriptorService_Stub::ConvertValueToStorage, getId(), value, response))
        return ParameterValue();
    return ParameterValue::fromProtobuf(response.value());
}

ParameterValue RemoteParameterDescriptor::convertValueFromStorage(const ParameterValue& value) const
{
    pb::ConvertValueFromStorageResponse response;
    if (!askAboutValue(client, &pb::ParameterDescriptorService_Stub::ConvertValueFromStorage, getId(), value,
                       response))
        return ParameterValue();
    return ParameterValue::fromProtobuf(response.value());
}

bool RemoteParameterDescriptor::isAssociatedLeafObject(Object* object) const
{
    // Null is answered without a request, as there would be no id to send.
    if (object == nullptr)
        return false;
    pb::IsAssociatedLeafObjectRequest request;
    request.set_value_descriptor_id(getId());
    request.set_object_id(static_cast<int64_t>(object->getId()));
    pb::IsAssociatedLeafObjectResponse response;
    if (!client.call(&pb::ParameterDescriptorService_Stub::IsAssociatedLeafObject, request, response,
                     client.getRequestTimeoutMs())
             .replied())
        return false;
    return response.is_leaf();
}

Object* RemoteParameterDescriptor::getModulationSourceObject(int32_t sourceId) const
{
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = modulationSources.find(sourceId);
        // The pointer is not retained for the caller; the map keeps the object alive. After a
        // change notice the reference moves to previousModulationSources and is dropped at the
        // next notice, so a caller must not keep the pointer for long.
        if (found != modulationSources.end())
            return found->second.get();
    }
    pb::GetModulationSourceObjectRequest request;
    request.set_value_descriptor_id(getId());
    request.set_source_id(sourceId);
    pb::GetModulationSourceObjectResponse response;
    // An id of 0 means there is no source. Neither that nor a failure is cached, so the next call
    // asks again.
    if (!client.call(&pb::ParameterDescriptorService_Stub::GetModulationSourceObject, request, response,
                     client.getRequestTimeoutMs())
             .replied()
        || response.object_id() == 0)
        return nullptr;
    RemoteObjectReference object = client.getRemoteObjectById(static_cast<uint64_t>(response.object_id()));
    if (!object)
        return nullptr;
    Object* answer = object.get();
    RemoteObjectReference replaced;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Creates an empty slot on first use. If another thread filled it during the call, that
        // reference moves to replaced, which is declared outside this block so that it outlives
        // the lock.
        RemoteObjectReference& slot = modulationSources[sourceId];
        replaced = std::move(slot);
        slot = std::move(object);
    }
    return answer; // released outside the lock: a release may reach the client's directory
}

Object* RemoteParameterDescriptor::getAssociatedRootObject() const
{
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (rootObject)
            return rootObject.get();
        id = rootObjectId;
    }
    RemoteObjectReference object = client.getRemoteObjectById(static_cast<uint64_t>(id));
    if (!object)
        return nullptr;
    Object* answer = object.get();
    {
        std::lock_guard<std::mutex> guard(lock);
        // Checked again because the lock was free during the lookup. The thread that loses the
        // race returns the stored object and does not register, so the listener is added once per
        // stored root. Its own reference is released after the guard, being declared outside the
        // block.
        if (rootObject)
            return rootObject.get(); // another thread was first
        rootObject = object;
    }
    // Called without the lock, since the root object's notices come back to objectDeleted, which
    // takes it.
    answer->addListener(const_cast<RemoteParameterDescriptor*>(this));
    return answer;
}

// --- Notifications ------------------------------------------------------------------

void RemoteParameterDescriptor::handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message)
{
    if (message.server_message_type_case() != pb::ServerPublishMessage::kParameterDescriptorChanged)
        return;
    // Kept alive for the run; a proxy whose last reference has gone skips the notice.
    const std::shared_ptr<RemoteParameterDescriptor> self = weak_from_this().lock();
    if (!self)
        return;

    std::map<int32_t, RemoteObjectReference> released;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Two generations are kept so that pointers given out just before a notice survive it.
        // With A current and B previous, the swaps leave B in released, A as previous and the
        // current map empty, so sources are asked for anew.
        released.swap(previousModulationSources);
        previousModulationSources.swap(modulationSources);
    }
    released.clear();
    // Fetched before the listeners are told, so that they read the new digest. This blocks the
    // notifying thread for up to the request time-out, and the listeners are told even when the
    // fetch fails.
    fetchDigest();
    notifyChanged();
}

void RemoteParameterDescriptor::objectDeleted(Object* object)
{
    RemoteObjectReference old;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A notice about some other object must not drop the current root. Once the reference has
        // been moved out, the next getAssociatedRootObject looks the root up again.
        if (rootObject.get() != object)
            return;
        old = std::move(rootObject);
    }
    // Released outside the lock (the proxy lives on while others hold it; its
    // listener list is emptied after this notice).
    old.reset();
}

} // namespace Calypter
