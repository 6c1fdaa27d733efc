/*
 * Answers a client's calls about the server as a whole by passing them to Server and its platform
 * and packing the outcome into one reply. Each handler builds its response on the stack, does the
 * work, and sends the response as its last step. Where a try block guards the work it ends before
 * the send, so a failure still reaches the client as a result code. The only state of its own is
 * the checkpoint counter, atomic because calls may overlap.
 */
#include "Services/ClientServiceImpl.h"

#include "API/Message/ServerMessages.pb.h"
#include "Context/Context.h"
#include "Platform/InstrumentPlatform.h"
#include "Server.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <exception>

using namespace ZarvProtocolMessage;

namespace Calypter
{
namespace
{

// A calendar field from a peer's unsigned value, kept within int.
int calendarField(std::int64_t value)
{
    // Only the upper end needs a limit: 3000000000 becomes 2147483647, while the lowest value
    // passed in is year 0 less 1900, and -1900 fits an int.
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

} // namespace

ClientServiceImpl::ClientServiceImpl(Server& owner) : server(owner)
{
}

void ClientServiceImpl::IdentifyServer(const ClientIdentifyServerRequest&,
                                       rpcz::reply<ClientIdentifyServerResponse> reply)
{
    ClientIdentifyServerResponse response;
    try
    {
        response.set_api_name(server.getApiName());
        response.set_api_version(server.getApiVersion());
        response.set_product_name(server.getProductName());
        response.set_product_name_code(server.getProductNameCode());
        response.set_product_version(server.getProductVersion());
        response.set_system_architecture(server.getSystemArchitecture());
        response.set_product_model_name(server.getProductModelName());
    }
    catch (const std::exception&)
    {
        // Fields set before the exception stay in the response, so the result code alone tells the
        // client not to rely on them.
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void ClientServiceImpl::Add(const ClientAddRequest& request, rpcz::reply<ClientAddResponse> reply)
{
    ClientAddResponse response;
    try
    {
        std::string reason;
        const std::uint16_t id = server.addClient(request.client_name(), request.client_version(), reason);
        response.set_client_id(static_cast<std::int32_t>(id));
        // Id 0 is the server's refusal, not an exception: the reason goes out with it and the
        // result code is left alone.
        if (id == 0)
            response.set_rejection_reason(reason);
        const Context* context = server.getContext();
        // The null test must come first, as the context is dereferenced after it. The synth is
        // reported available only when a context exists, its synthesizer runs and the server's
        // synth runs.
        const bool blocksRun = context != nullptr && context->isSynthesizerRunning();
        response.set_synth_is_unavailable(!blocksRun || !server.isSynthRunning());
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void ClientServiceImpl::Remove(const ClientRemoveRequest& request, rpcz::reply<ClientRemoveResponse> reply)
{
    ClientRemoveResponse response;
    server.removeClient(request.client_id());
    reply.send(response);
}

void ClientServiceImpl::SetDateTime(const SetDateTimeRequest& request, rpcz::reply<SetDateTimeResponse> reply)
{
    SetDateTimeResponse response;
    std::tm calendar{};
    // tm_year counts from 1900, so 2024 becomes 124. The subtraction is done in 64 signed bits
    // because an unsigned year below 1900 would wrap to a huge number.
    calendar.tm_year = calendarField(std::int64_t(request.year()) - 1900);
    calendar.tm_mon = calendarField(request.month());
    calendar.tm_mday = calendarField(request.day());
    calendar.tm_hour = calendarField(request.hour());
    calendar.tm_min = calendarField(request.minute());
    calendar.tm_sec = calendarField(request.second());
    // Zero makes mktime read the fields as standard time. mktime then normalises them in place, so
    // 10:75 becomes 11:15 and the weekday is filled in, which is why it runs before the platform
    // gets the calendar.
    calendar.tm_isdst = 0;
    (void) std::mktime(&calendar);
    server.getPlatform().setSystemDateTime(calendar);
    reply.send(response);
}

void ClientServiceImpl::Quit(const ServerQuitRequest&, rpcz::reply<ServerQuitResponse> reply)
{
    ServerQuitResponse response;
    try
    {
        server.requestQuit();
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

void ClientServiceImpl::Checkpoint(const CheckpointRequest&, rpcz::reply<CheckpointResponse> reply)
{
    CheckpointResponse response;
    // fetch_add returns the value before the increment, so the first checkpoint is 0 and the next
    // 1, and overlapping calls get different ids. An id whose publishing fails is used up, not
    // given out again.
    const std::uint32_t id = checkpointCounter.fetch_add(1);
    try
    {
        ServerPublishMessage message;
        message.set_object_id(Server::serverObjectId);
        message.mutable_checkpoint()->set_checkpoint_id(id);
        server.publish(message);
        response.set_checkpoint_id(id);
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

} // namespace Calypter
