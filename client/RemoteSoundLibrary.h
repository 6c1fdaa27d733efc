#pragma once

#include "CallOutcome.h"
#include "ServerMessageListener.h"

#include "API/Message/SoundLibraryMessages.pb.h"

#include <mutex>

namespace Calypter
{

class Client;

/** Proxy of the sound library of the client's connected instrument. Made
    when a connection comes up and deleted when it closes: it listens to the
    server-wide notifications (object id 1) and reads the sample collections
    once when made. */
class RemoteSoundLibrary : public ServerMessageListener
{
public:
    /** client is not owned and outlives the proxy. */
    explicit RemoteSoundLibrary(Client& client);
    ~RemoteSoundLibrary() override;

    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

    /** The collections read when the proxy was made (empty when that failed). */
    ZarvProtocolMessage::GetAllSampleCollectionInfoResponse getSampleCollections() const;

    /** Why the calling thread's last call ended as it did. */
    CallOutcome getLastOutcome() const;

private:
    Client& client;
    mutable std::mutex collectionLock;
    ZarvProtocolMessage::GetAllSampleCollectionInfoResponse collections;
    LastCallOutcome lastOutcome;
};

} // namespace Calypter
