#include "RemoteEventManager.h"

#include "Client.h"

#include "API/Message/EventMessages.rpcz.h"
#include "rpcz/rpc_error.h"

namespace Calypter
{
namespace
{

namespace pb = ZarvProtocolMessage;

template <typename Request>
Request noteRequest(int32_t channel, int32_t note, int32_t velocity)
{
    Request request;
    request.set_channel(channel);
    request.set_note(note);
    request.set_velocity(velocity);
    request.set_is_internal(false);
    return request;
}

/** Calls send(stub, response) unless there is no stub; a call that fails is
    dropped, like the answer. */
template <typename Response, typename Send>
void sendEvent(pb::EventService_Stub* stub, Send send)
{
    if (stub == nullptr)
        return;
    Response response;
    try
    {
        send(*stub, &response);
    }
    catch (const rpcz::rpc_error&)
    {
    }
}

} // namespace

RemoteEventManager::RemoteEventManager(Client& owner)
    : client(owner)
{
}

void RemoteEventManager::noteOn(int32_t channel, int32_t note, int32_t velocity)
{
    sendEvent<pb::NoteOnResponse>(
        client.eventService.get(), [&](pb::EventService_Stub& stub, pb::NoteOnResponse* response) {
            const auto request = noteRequest<pb::NoteOnRequest>(channel, note, velocity);
            stub.NoteOn(request, response, client.requestTimeoutMs.load());
        });
}

void RemoteEventManager::noteOff(int32_t channel, int32_t note, int32_t velocity)
{
    sendEvent<pb::NoteOffResponse>(
        client.eventService.get(), [&](pb::EventService_Stub& stub, pb::NoteOffResponse* response) {
            const auto request = noteRequest<pb::NoteOffRequest>(channel, note, velocity);
            stub.NoteOff(request, response, client.requestTimeoutMs.load());
        });
}

void RemoteEventManager::rawMidiMessage(const uint8_t* bytes, std::size_t length)
{
    sendEvent<pb::RawMidiMessageResponse>(
        client.eventService.get(), [&](pb::EventService_Stub& stub, pb::RawMidiMessageResponse* response) {
            pb::RawMidiMessageRequest request;
            if (length > 0)
                request.set_midi_message(reinterpret_cast<const char*>(bytes), length);
            else
                request.set_midi_message(std::string());
            request.set_is_internal(false);
            stub.RawMidiMessage(request, response, client.requestTimeoutMs.load());
        });
}

} // namespace Calypter
