/*
 * Answers remote calls about a parameter's descriptor: its full digest, value checks and clipping,
 * conversions between values, text and stored form, and the objects tied to it. Calls that name
 * one descriptor go through handle, which looks the id up in the ParameterDescriptorMap singleton
 * and passes the descriptor to a small lambda that fills the response. GetMultipleDigests runs its
 * own loop, since it locks and reports failure per id, and shares fillDescriptorDigest with
 * GetDigest. Descriptor pointers are not kept between calls; each is found and used under the
 * shared side of the engine context's lock.
 */
#include "Services/ParameterDescriptorServiceImpl.h"

#include "Object/Object.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/ServerParameterDescriptor.h"
#include "Server.h"
#include "Services/ContextLock.h"

#include <exception>
#include <vector>

using namespace ZarvProtocolMessage;

namespace Calypter
{
namespace
{

// Null stands for both an unknown id and a map that does not exist, so callers answer the two
// alike. Both callers take the context's shared side first and hold it for as long as they use the
// pointer.
ServerParameterDescriptor* findDescriptor(std::int64_t id)
{
    ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance();
    return map != nullptr ? map->find(id) : nullptr;
}

/** The call pattern: build, hold the context's shared side, find the
    descriptor, work, map failures, reply once. work answers false for
    RESULT_NO_OBJECT and sets any other failure itself. */
template <typename Request, typename Response, typename Work>
void handle(Server& server, const Request& request, rpcz::reply<Response>& reply, Work work)
{
    // Declared outside the try so that fields set before an exception are still sent, together
    // with the failure result.
    Response response;
    try
    {
        // Scoped to the try block: the lock covers lookup and work, and is released before the
        // reply is sent, so sending does not keep a writer waiting.
        ContextLock lock(server.getContext(), ContextLock::shared);
        ServerParameterDescriptor* descriptor = findDescriptor(request.value_descriptor_id());
        // The short circuit keeps work from running on a null descriptor.
        if (descriptor == nullptr || !work(*descriptor, response))
            response.set_result(RESULT_NO_OBJECT);
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

// Changes ASCII letters only and maps one byte to one byte, so lengths and positions stay the same
// and the bytes of multi-byte characters pass unchanged. For example 'k' is 10 past 'a' and
// becomes 'K', 10 past 'A'.
char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

ParameterDescriptorServiceImpl::ParameterDescriptorServiceImpl(Server& owner) : server(owner)
{
}

// Takes no lock itself; the callers hold the shared side throughout. The list fields are appended
// to, so the digest must be a fresh one or entries would double.
void ParameterDescriptorServiceImpl::fillDescriptorDigest(const ServerParameterDescriptor& descriptor,
                                                          GetParameterDescriptorDigestResponse& digest)
{
    descriptor.writeToMessage(digest.mutable_value_descriptor());

    if (descriptor.getType() == ParameterDescriptor::TypeStringList)
    {
        // With no groups the value_group list stays empty; otherwise it gets one entry per text,
        // at the same index.
        const int32_t groups = descriptor.getNumValueGroups();
        // Counted in 64 bits: a maximum of INT32_MAX must end the loop. The
        // maximum is asked again after every value.
        for (int64_t v = descriptor.getMinIntValue(); v <= descriptor.getMaxIntValue(); ++v)
        {
            // Texts cover the whole range, while valid_value lists only accepted values. With
            // minimum 0, maximum 3 and 2 not valid, there are four texts but the valid values are
            // 0, 1 and 3. A text's index is therefore its value minus the minimum, and must not be
            // used as an index into valid_value.
            const ParameterValue value(static_cast<int32_t>(v));
            digest.add_string_list_value(descriptor.convertValueToText(value));
            if (groups > 0)
                digest.add_value_group(descriptor.getValueGroup(value));
            if (descriptor.isValidValue(value))
                digest.add_valid_value()->set_int_value(static_cast<int32_t>(v));
        }
    }

    // The array ends at a zero entry, which is not sent; a null pointer means there is no list.
    if (const int32_t* types = descriptor.getAssociatedDatabaseTypes())
        for (; *types != 0; ++types)
            digest.add_associated_database_type(*types);

    // Without a root object the id field stays unset.
    if (const Object* root = descriptor.getAssociatedRootObject())
        digest.set_associated_root_object_id(root->getId());
}

// Cuts the text at the first place the unit occurs, ignoring ASCII case, and drops all that
// follows. "440 hz" with unit "Hz" gives "440 ": the space before the unit stays. Text without the
// unit comes back unchanged.
std::string ParameterDescriptorServiceImpl::cutUnitText(const std::string& text, const std::string& unit)
{
    // An empty unit would be found at position 0 and cut away the whole text, so it must return
    // early.
    if (unit.empty() || unit.size() > text.size())
        return text;
    std::string upperText(text);
    std::string upperUnit(unit);
    for (char& c : upperText)
        c = upperAscii(c);
    for (char& c : upperUnit)
        c = upperAscii(c);
    // The search runs on the upper-case copies but the cut is made in the original text; the
    // position fits both because upperAscii keeps the length.
    const std::size_t position = upperText.find(upperUnit);
    return position == std::string::npos ? text : text.substr(0, position);
}

void ParameterDescriptorServiceImpl::GetDigest(const GetParameterDescriptorDigestRequest& request,
                                               rpcz::reply<GetParameterDescriptorDigestResponse> reply)
{
    handle(server, request, reply,
           [](const ServerParameterDescriptor& descriptor, GetParameterDescriptorDigestResponse& response) {
               fillDescriptorDigest(descriptor, response);
               return true;
           });
}

// Answers one digest per requested id, in request order, repeated ids included. An unknown id
// marks only its own digest and the loop goes on.
void ParameterDescriptorServiceImpl::GetMultipleDigests(const GetParameterDescriptorMultipleDigestsRequest& request,
                                                        rpcz::reply<GetParameterDescriptorMultipleDigestsResponse> reply)
{
    GetParameterDescriptorMultipleDigestsResponse response;
    try
    {
        // The shared side once per id: a writer may run between two digests.
        for (const std::int64_t id : request.value_descriptor_id())
        {
            ContextLock lock(server.getContext(), ContextLock::shared);
            // Added before the lookup, so an unknown id still takes its place and digests line up
            // with the requested ids.
            GetParameterDescriptorDigestResponse* digest = response.add_digest();
            if (const ServerParameterDescriptor* descriptor = findDescriptor(id))
                fillDescriptorDigest(*descriptor, *digest);
            else
                digest->set_result(RESULT_NO_OBJECT);
        }
    }
    catch (const std::exception&)
    {
        // Set on the whole response: digests filled so far are still sent, the one in progress may
        // be partial, and later ids have none.
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void ParameterDescriptorServiceImpl::IsValidValue(const IsValidValueRequest& request,
                                                  rpcz::reply<IsValidValueResponse> reply)
{
    handle(server, request, reply, [&](const ServerParameterDescriptor& descriptor, IsValidValueResponse& response) {
        response.set_is_valid(descriptor.isValidValue(ParameterValue::fromProtobuf(request.value())));
        return true;
    });
}

void ParameterDescriptorServiceImpl::GetValidValues(const GetValidValuesRequest& request,
                                                    rpcz::reply<GetValidValuesResponse> reply)
{
    handle(server, request, reply, [](const ServerParameterDescriptor& descriptor, GetValidValuesResponse& response) {
        std::vector<ParameterValue> values;
        // A descriptor that declines to list (too many values) is no empty
        // list: a client would take every value as invalid.
        if (!descriptor.getValidValues(values))
        {
            // Returns true although the call failed: false would make handle overwrite this result
            // with RESULT_NO_OBJECT.
            response.set_result(RESULT_GENERIC_FAILURE);
            return true;
        }
        for (const ParameterValue& value : values)
            ParameterValue::toProtobuf(value, *response.add_valid_value());
        return true;
    });
}

void ParameterDescriptorServiceImpl::ClipValue(const ClipValueRequest& request, rpcz::reply<ClipValueResponse> reply)
{
    handle(server, request, reply, [&](const ServerParameterDescriptor& descriptor, ClipValueResponse& response) {
        ParameterValue value = ParameterValue::fromProtobuf(request.value());
        // Clips the local copy in place; that copy is what the reply carries, whether or not it
        // changed.
        descriptor.clipValue(value);
        ParameterValue::toProtobuf(value, *response.mutable_value());
        return true;
    });
}

void ParameterDescriptorServiceImpl::ConvertValueToText(const ConvertValueToTextRequest& request,
                                                        rpcz::reply<ConvertValueToTextResponse> reply)
{
    handle(server, request, reply,
           [&](const ServerParameterDescriptor& descriptor, ConvertValueToTextResponse& response) {
               response.set_text(descriptor.convertValueToText(ParameterValue::fromProtobuf(request.value())));
               return true;
           });
}

void ParameterDescriptorServiceImpl::ConvertTextToValue(const ConvertTextToValueRequest& request,
                                                        rpcz::reply<ConvertTextToValueResponse> reply)
{
    handle(server, request, reply,
           [&](const ServerParameterDescriptor& descriptor, ConvertTextToValueResponse& response) {
               // The unit is removed before parsing, so the descriptor receives only the part of
               // the text in front of it.
               const std::string text = cutUnitText(request.text(), descriptor.getUnitText());
               ParameterValue::toProtobuf(descriptor.convertTextToValue(text), *response.mutable_value());
               return true;
           });
}

void ParameterDescriptorServiceImpl::IsAssociatedLeafObject(const IsAssociatedLeafObjectRequest& request,
                                                            rpcz::reply<IsAssociatedLeafObjectResponse> reply)
{
    handle(server, request, reply,
           [&](const ServerParameterDescriptor& descriptor, IsAssociatedLeafObjectResponse& response) {
               // Objects die only under the exclusive side: the shared side held here keeps it.
               Object* object = server.findObjectById(request.object_id());
               // Returning false gives RESULT_NO_OBJECT, the same answer as for an unknown
               // descriptor, and leaves is_leaf unset.
               if (object == nullptr)
                   return false;
               response.set_is_leaf(descriptor.isAssociatedLeafObject(object));
               return true;
           });
}

void ParameterDescriptorServiceImpl::GetModulationSourceObject(const GetModulationSourceObjectRequest& request,
                                                               rpcz::reply<GetModulationSourceObjectResponse> reply)
{
    handle(server, request, reply,
           [&](const ServerParameterDescriptor& descriptor, GetModulationSourceObjectResponse& response) {
               // A source id without an object is not a failure here: object_id stays unset and
               // the result is not touched.
               if (const Object* object = descriptor.getModulationSourceObject(request.source_id()))
                   response.set_object_id(object->getId());
               return true;
           });
}

void ParameterDescriptorServiceImpl::GetValueGroup(const GetValueGroupRequest& request,
                                                   rpcz::reply<GetValueGroupResponse> reply)
{
    handle(server, request, reply, [&](const ServerParameterDescriptor& descriptor, GetValueGroupResponse& response) {
        response.set_value_group(descriptor.getValueGroup(ParameterValue::fromProtobuf(request.value())));
        return true;
    });
}

void ParameterDescriptorServiceImpl::ConvertValueToStorage(const ConvertValueToStorageRequest& request,
                                                           rpcz::reply<ConvertValueToStorageResponse> reply)
{
    handle(server, request, reply,
           [&](const ServerParameterDescriptor& descriptor, ConvertValueToStorageResponse& response) {
               ParameterValue::toProtobuf(descriptor.convertValueToStorage(ParameterValue::fromProtobuf(request.value())),
                                          *response.mutable_value());
               return true;
           });
}

void ParameterDescriptorServiceImpl::ConvertValueFromStorage(const ConvertValueFromStorageRequest& request,
                                                             rpcz::reply<ConvertValueFromStorageResponse> reply)
{
    handle(server, request, reply,
           [&](const ServerParameterDescriptor& descriptor, ConvertValueFromStorageResponse& response) {
               ParameterValue::toProtobuf(descriptor.convertValueFromStorage(ParameterValue::fromProtobuf(request.value())),
                                          *response.mutable_value());
               return true;
           });
}

} // namespace Calypter
