#include "RemoteEventManager.h"

#include "Client.h"

#include "API/Message/EventMessages.rpcz.h"
#include "rpcz/rpc_error.h"

namespace Calypter
{

RemoteEventManager::RemoteEventManager(Client& owner)
    : client(owner)
{
}

void RemoteEventManager::noteOn(int32_t channel, int32_t note, int32_t velocity)
{
    auto* stub = client.eventService.get();
    if (stub == nullptr)
        return;
    ZarvProtocolMessage::NoteOnRequest request;
    request.set_channel(channel);
    request.set_note(note);
    request.set_velocity(velocity);
    request.set_is_internal(false);
    ZarvProtocolMessage::NoteOnResponse response;
    try
    {
        stub->NoteOn(request, &response, client.requestTimeoutMs.load());
    }
    catch (const rpcz::rpc_error&)
    {
    }
}

void RemoteEventManager::noteOff(int32_t channel, int32_t note, int32_t velocity)
{
    auto* stub = client.eventService.get();
    if (stub == nullptr)
        return;
    ZarvProtocolMessage::NoteOffRequest request;
    request.set_channel(channel);
    request.set_note(note);
    request.set_velocity(velocity);
    request.set_is_internal(false);
    ZarvProtocolMessage::NoteOffResponse response;
    try
    {
        stub->NoteOff(request, &response, client.requestTimeoutMs.load());
    }
    catch (const rpcz::rpc_error&)
    {
    }
}

void RemoteEventManager::rawMidiMessage(const uint8_t* bytes, std::size_t length)
{
    auto* stub = client.eventService.get();
    if (stub == nullptr)
        return;
    ZarvProtocolMessage::RawMidiMessageRequest request;
    if (length > 0)
        request.set_midi_message(reinterpret_cast<const char*>(bytes), length);
    else
        request.set_midi_message(std::string());
    request.set_is_internal(false);
    ZarvProtocolMessage::RawMidiMessageResponse response;
    try
    {
        stub->RawMidiMessage(request, &response, client.requestTimeoutMs.load());
    }
    catch (const rpcz::rpc_error&)
    {
    }
}

} // namespace Calypter
