/*
 * Turns note and raw MIDI calls into blocking requests to the instrument's event service, made
 * through the owning client. Each sender fills a request, calls with the time-out read at that
 * moment and records how the call ended. The senders return nothing and do not look at the
 * response, so getLastOutcome, asked on the same thread, is how a caller learns of a failure.
 */
#include "RemoteEventManager.h"

#include "Client.h"

#include "API/Message/EventMessages.rpcz.h"

namespace Calypter
{
namespace
{

namespace pb = ZarvProtocolMessage;

// The note-on and note-off requests are separate generated types with the same setters, so one
// template fills both.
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

} // namespace

RemoteEventManager::RemoteEventManager(Client& owner)
    : client(owner)
{
}

// A call that fails is dropped, like the answer; its outcome is kept.
void RemoteEventManager::noteOn(int32_t channel, int32_t note, int32_t velocity)
{
    const auto request = noteRequest<pb::NoteOnRequest>(channel, note, velocity);
    pb::NoteOnResponse response;
    lastOutcome.record(client.call(&pb::EventService_Stub::NoteOn, request, response, client.requestTimeoutMs.load()));
}

void RemoteEventManager::noteOff(int32_t channel, int32_t note, int32_t velocity)
{
    const auto request = noteRequest<pb::NoteOffRequest>(channel, note, velocity);
    pb::NoteOffResponse response;
    lastOutcome.record(
        client.call(&pb::EventService_Stub::NoteOff, request, response, client.requestTimeoutMs.load()));
}

void RemoteEventManager::rawMidiMessage(const uint8_t* bytes, std::size_t length)
{
    pb::RawMidiMessageRequest request;
    // bytes is read only for a length above zero, so a null pointer with length 0 sends an empty
    // message.
    if (length > 0)
        request.set_midi_message(reinterpret_cast<const char*>(bytes), length);
    else
        request.set_midi_message(std::string());
    request.set_is_internal(false);
    pb::RawMidiMessageResponse response;
    lastOutcome.record(
        client.call(&pb::EventService_Stub::RawMidiMessage, request, response, client.requestTimeoutMs.load()));
}

CallOutcome RemoteEventManager::getLastOutcome() const
{
    return lastOutcome.get();
}

} // namespace Calypter
