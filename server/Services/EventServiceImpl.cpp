/*
 * Feeds notes and raw MIDI from a client into the engine's event manager. Each handler looks the
 * manager up, wraps its one manager call in a lambda and gives both to the shared template, which
 * runs the lambda, turns exceptions into result codes and sends the reply. Nothing is kept between
 * calls except the reference to the server.
 */
#include "Services/EventServiceImpl.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/EventManager.h"
#include "Engine/EventManagerBase.h"
#include "Server.h"

#include <exception>

using namespace ZarvProtocolMessage;

namespace Calypter
{
namespace
{

/** Dispatches through the event manager, then replies once: RESULT_OK when
    the engine took the message, RESULT_MEMORY_ERROR when it dropped it (its
    input stayed full), so that a caller knows a note-off did not arrive. */
template <typename Response, typename Dispatch>
void handle(EventManagerBase* manager, rpcz::reply<Response>& reply, Dispatch dispatch)
{
    // The dispatch runs on this thread and is over before the reply is sent, so the handlers'
    // lambdas may capture the request by reference.
    Response response;
    try
    {
        if (manager == nullptr)
        {
            response.set_result(RESULT_NO_OBJECT);
        }
        else
        {
            dispatch(*manager);
            response.set_result(RESULT_OK);
        }
    }
    catch (const MidiMessageDropped&)
    {
        // This handler has to stay above the general one: catch clauses are tried in order, and a
        // dropped message must be told apart from other failures.
        response.set_result(RESULT_MEMORY_ERROR);
    }
    catch (const std::exception&)
    {
        response.set_result(RESULT_GENERIC_FAILURE);
    }
    reply.send(response);
}

} // namespace

EventServiceImpl::EventServiceImpl(Server& owner) : server(owner)
{
}

EventManagerBase* EventServiceImpl::findEventManager() const
{
    // Looked up afresh on each call instead of being stored, because the engine and its manager
    // come and go during the server's life.
    Engine* engine = server.getEngineResources().engine;
    return engine != nullptr ? engine->getEventManager() : nullptr;
}

void EventServiceImpl::NoteOn(const NoteOnRequest& request, rpcz::reply<NoteOnResponse> reply)
{
    handle(findEventManager(), reply, [&request](EventManagerBase& manager) {
        manager.noteOn(request.channel(), request.note(), request.velocity());
    });
}

void EventServiceImpl::NoteOff(const NoteOffRequest& request, rpcz::reply<NoteOffResponse> reply)
{
    handle(findEventManager(), reply, [&request](EventManagerBase& manager) {
        manager.noteOff(request.channel(), request.note(), request.velocity());
    });
}

void EventServiceImpl::RawMidiMessage(const RawMidiMessageRequest& request,
                                      rpcz::reply<RawMidiMessageResponse> reply)
{
    handle(findEventManager(), reply, [&request](EventManagerBase& manager) {
        // The length comes from the string's size, not from a terminator, because MIDI data may
        // contain zero bytes: in 90 3C 00 the last byte is a velocity of 0. The pointer is good
        // only as long as the request lives.
        const std::string& bytes = request.midi_message();
        manager.rawMidiMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    });
}

} // namespace Calypter
