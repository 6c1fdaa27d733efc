#pragma once

#include "API/Message/ParameterDescriptorMessages.rpcz.h"

#include <string>

namespace Calypter
{

class Server;
class ServerParameterDescriptor;

/** The parameter-descriptor service on the instrument: a descriptor's digest
    and its answers to one value or text, for the live server descriptors of
    the process, addressed by their id.

    Every handler builds its response, holds the shared side of the engine
    context's lock (GetMultipleDigests: once per id), looks the id up in the
    ParameterDescriptorMap and asks the descriptor under that lock; it replies
    once. An id that names no live descriptor answers RESULT_NO_OBJECT with no
    other field; an exception answers RESULT_GENERIC_FAILURE with the fields
    set so far; GetValidValues of a descriptor that declines to list its
    values answers RESULT_GENERIC_FAILURE. The service marks no descriptor
    published. Handlers run on RPC worker threads.
*/
class ParameterDescriptorServiceImpl : public ZarvProtocolMessage::ParameterDescriptorService
{
public:
    /** server is not owned and outlives the service. */
    explicit ParameterDescriptorServiceImpl(Server& server);

    void GetDigest(const ZarvProtocolMessage::GetParameterDescriptorDigestRequest& request,
                   rpcz::reply<ZarvProtocolMessage::GetParameterDescriptorDigestResponse> reply) override;
    void GetMultipleDigests(
        const ZarvProtocolMessage::GetParameterDescriptorMultipleDigestsRequest& request,
        rpcz::reply<ZarvProtocolMessage::GetParameterDescriptorMultipleDigestsResponse> reply) override;
    void IsValidValue(const ZarvProtocolMessage::IsValidValueRequest& request,
                      rpcz::reply<ZarvProtocolMessage::IsValidValueResponse> reply) override;
    void GetValidValues(const ZarvProtocolMessage::GetValidValuesRequest& request,
                        rpcz::reply<ZarvProtocolMessage::GetValidValuesResponse> reply) override;
    void ClipValue(const ZarvProtocolMessage::ClipValueRequest& request,
                   rpcz::reply<ZarvProtocolMessage::ClipValueResponse> reply) override;
    void ConvertValueToText(const ZarvProtocolMessage::ConvertValueToTextRequest& request,
                            rpcz::reply<ZarvProtocolMessage::ConvertValueToTextResponse> reply) override;
    void ConvertTextToValue(const ZarvProtocolMessage::ConvertTextToValueRequest& request,
                            rpcz::reply<ZarvProtocolMessage::ConvertTextToValueResponse> reply) override;
    void IsAssociatedLeafObject(const ZarvProtocolMessage::IsAssociatedLeafObjectRequest& request,
                                rpcz::reply<ZarvProtocolMessage::IsAssociatedLeafObjectResponse> reply) override;
    void GetModulationSourceObject(
        const ZarvProtocolMessage::GetModulationSourceObjectRequest& request,
        rpcz::reply<ZarvProtocolMessage::GetModulationSourceObjectResponse> reply) override;
    void GetValueGroup(const ZarvProtocolMessage::GetValueGroupRequest& request,
                       rpcz::reply<ZarvProtocolMessage::GetValueGroupResponse> reply) override;
    void ConvertValueToStorage(const ZarvProtocolMessage::ConvertValueToStorageRequest& request,
                               rpcz::reply<ZarvProtocolMessage::ConvertValueToStorageResponse> reply) override;
    void ConvertValueFromStorage(const ZarvProtocolMessage::ConvertValueFromStorageRequest& request,
                                 rpcz::reply<ZarvProtocolMessage::ConvertValueFromStorageResponse> reply) override;

    /** Fills a digest from the descriptor (result left as it is): its message
        form; for a string list the text of every value from the minimum to
        the maximum, their value groups when it has any and its valid values;
        its database types and its root object's id. Called under the
        context's lock. */
    static void fillDescriptorDigest(const ServerParameterDescriptor& descriptor,
                                     ZarvProtocolMessage::GetParameterDescriptorDigestResponse& digest);

    /** The text with the unit and everything after its first occurrence cut
        off (ASCII letters compared without case); unchanged when the unit is
        empty or absent. */
    static std::string cutUnitText(const std::string& text, const std::string& unit);

private:
    Server& server;
};

} // namespace Calypter
