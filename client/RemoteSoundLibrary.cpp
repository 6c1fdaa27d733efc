#include "RemoteSoundLibrary.h"

#include "Client.h"

#include "API/Message/SoundLibraryMessages.rpcz.h"


namespace Calypter
{

namespace
{
constexpr uint64_t serverObjectId = 1;
}

RemoteSoundLibrary::RemoteSoundLibrary(Client& owner)
    : client(owner)
{
    client.addServerMessageListener(serverObjectId, this);

    ZarvProtocolMessage::GetAllSampleCollectionInfoRequest request;
    ZarvProtocolMessage::GetAllSampleCollectionInfoResponse response;
    if (lastOutcome.record(client.call(&ZarvProtocolMessage::SoundLibraryService_Stub::GetAllSampleCollectionInfo,
                                       request, response, client.dataTimeoutMs.load())))
    {
        std::lock_guard<std::mutex> guard(collectionLock);
        collections.Swap(&response);
    }
}

RemoteSoundLibrary::~RemoteSoundLibrary()
{
    client.removeServerMessageListener(serverObjectId, this);
}

void RemoteSoundLibrary::handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage&)
{
}

CallOutcome RemoteSoundLibrary::getLastOutcome() const
{
    return lastOutcome.get();
}

ZarvProtocolMessage::GetAllSampleCollectionInfoResponse RemoteSoundLibrary::getSampleCollections() const
{
    std::lock_guard<std::mutex> guard(collectionLock);
    return collections;
}

} // namespace Calypter
