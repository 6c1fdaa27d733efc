#include "RemoteSoundLibrary.h"

#include "Client.h"

#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <exception>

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

    if (auto* stub = client.soundLibraryService.get())
    {
        ZarvProtocolMessage::GetAllSampleCollectionInfoRequest request;
        ZarvProtocolMessage::GetAllSampleCollectionInfoResponse response;
        try
        {
            stub->GetAllSampleCollectionInfo(request, &response, client.dataTimeoutMs.load());
            if (response.result() == ZarvProtocolMessage::RESULT_OK)
            {
                std::lock_guard<std::mutex> guard(collectionLock);
                collections.Swap(&response);
            }
        }
        catch (const std::exception&)
        {
        }
    }
}

RemoteSoundLibrary::~RemoteSoundLibrary()
{
    client.removeServerMessageListener(serverObjectId, this);
}

void RemoteSoundLibrary::handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage&)
{
}

ZarvProtocolMessage::GetAllSampleCollectionInfoResponse RemoteSoundLibrary::getSampleCollections() const
{
    std::lock_guard<std::mutex> guard(collectionLock);
    return collections;
}

} // namespace Calypter
