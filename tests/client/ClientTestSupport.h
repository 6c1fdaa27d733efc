/*
 * Listeners that record what a client reports, for tests to inspect afterwards or poll while the
 * client is running. Calls may arrive on another thread than the test's, so each recorder guards
 * its lists with a mutex and its getters return copies. The message recorder can also run an
 * action, which lets a test act from inside a handler.
 */
#pragma once

#include "Client.h"
#include "ServerMessageListener.h"

#include "API/Message/ServerMessages.pb.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace client_test
{

/** Records the connection listener calls in order ("connected",
    "disconnecting", "disconnected", "synth"), with the client id and the
    connected state seen at each call. */
class RecordingConnectionListener : public Calypter::Client::ConnectionListener
{
public:
    void clientConnected(Calypter::Client* c) override { record("connected", c); }
    void clientDisconnecting(Calypter::Client* c) override { record("disconnecting", c); }
    void clientDisconnected(Calypter::Client* c) override { record("disconnected", c); }
    void synthRunningChanged(Calypter::Client* c) override { record("synth", c); }

    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    int count(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const auto& call : calls)
            n += call == name ? 1 : 0;
        return n;
    }
    std::vector<int> clientIds() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return ids;
    }

private:
    // Both lists grow under one lock, so the name and the client id of a call share an index. The
    // id is read during the call, as it may change later.
    void record(const char* name, Calypter::Client* c)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(name);
        ids.push_back(c->clientId.load());
    }

    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::vector<int> ids;
};

/** Records the int values of object_value_changed notifications; runs an
    optional action inside its handler. */
class RecordingMessageListener : public Calypter::ServerMessageListener
{
public:
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override
    {
        {
            // The lock covers only the push. An action may therefore call received() on this same
            // listener, which would otherwise lock a non-recursive mutex twice.
            std::lock_guard<std::mutex> guard(lock);
            values.push_back(message.object_value_changed().value().int_value());
        }
        if (action)
            action(message);
    }

    std::vector<int> received() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return values;
    }

    // Read without the lock on the calling thread, so set it before registering the listener. When
    // left empty, values are only recorded.
    std::function<void(const ZarvProtocolMessage::ServerPublishMessage&)> action;

private:
    mutable std::mutex lock;
    std::vector<int> values;
};

} // namespace client_test
