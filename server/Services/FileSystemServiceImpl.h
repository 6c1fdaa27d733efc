#pragma once

#include "API/Message/FileSystemMessages.rpcz.h"
#include "ServerLimits.h"

#include <cstdint>
#include <string>

namespace Calypter
{

struct ProductResources;
class Server;

/** The file-system service on the instrument, over the local FileSystem.

    Every path a peer sends goes through a StoragePathResolver on the storage
    root: it is read relative to the root ("/" is the root) and a path that
    climbs above it, leads out of it through a symbolic link, or deletes the
    root itself answers RESULT_FILE_IO_ERROR without touching anything. Paths
    in answers (root paths, listing names) are in that same peer form.

    The override phrase of WriteFile and DeleteFile is a setting; a request
    carrying it is still confined to the storage root. So is the most bytes
    one ReadFile may ask for (ServerLimits): a larger read answers
    RESULT_FILE_IO_ERROR before anything is allocated.

    WriteGlobalSettings makes the engine write its settings files, under the
    context's shared lock, through the context's synchronous edit queue, and
    answers RESULT_FILE_IO_ERROR when a write failed. Handlers run on RPC
    worker threads, several at once, and never let an exception out: a
    failure answers the method's failure result.
*/
class FileSystemServiceImpl : public ZarvProtocolMessage::FileSystemService
{
public:
    /** The default override phrase, 24 characters. */
    static constexpr const char* defaultOverridePhrase = "unrestricted path access";

    /** server is not owned and outlives the service. A ReadFile of more
        than maxReadBytes answers RESULT_FILE_IO_ERROR without reading. */
    explicit FileSystemServiceImpl(Server& server, const std::string& overridePhrase = defaultOverridePhrase,
                                   std::uint64_t maxReadBytes = ServerLimits::defaultMaxReadFileBytes);

    void GetExternalRootPath(const ZarvProtocolMessage::GetRootPathRequest& request,
                             rpcz::reply<ZarvProtocolMessage::GetRootPathResponse> reply) override;
    void GetRootPath(const ZarvProtocolMessage::GetRootPathRequest& request,
                     rpcz::reply<ZarvProtocolMessage::GetRootPathResponse> reply) override;
    void GetFileList(const ZarvProtocolMessage::GetFileListRequest& request,
                     rpcz::reply<ZarvProtocolMessage::GetFileListResponse> reply) override;
    void Synchronize(const ZarvProtocolMessage::SynchronizeRequest& request,
                     rpcz::reply<ZarvProtocolMessage::SynchronizeResponse> reply) override;
    void WriteGlobalSettings(const ZarvProtocolMessage::WriteGlobalSettingsRequest& request,
                             rpcz::reply<ZarvProtocolMessage::WriteGlobalSettingsResponse> reply) override;
    void WriteFile(const ZarvProtocolMessage::WriteFileRequest& request,
                   rpcz::reply<ZarvProtocolMessage::WriteFileResponse> reply) override;
    void ReadFile(const ZarvProtocolMessage::ReadFileRequest& request,
                  rpcz::reply<ZarvProtocolMessage::ReadFileResponse> reply) override;
    void DeleteFile(const ZarvProtocolMessage::DeleteFileRequest& request,
                    rpcz::reply<ZarvProtocolMessage::DeleteFileResponse> reply) override;
    void StartSystemUpdate(const ZarvProtocolMessage::StartSystemUpdateRequest& request,
                           rpcz::reply<ZarvProtocolMessage::StartSystemUpdateResponse> reply) override;
    void GetCalibrationData(const ZarvProtocolMessage::GetCalibrationDataRequest& request,
                            rpcz::reply<ZarvProtocolMessage::GetCalibrationDataResponse> reply) override;
    void SetCalibrationData(const ZarvProtocolMessage::SetCalibrationDataRequest& request,
                            rpcz::reply<ZarvProtocolMessage::SetCalibrationDataResponse> reply) override;
    void GetAvailableUserStorageSpace(
        const ZarvProtocolMessage::GetAvailableUserStorageSpaceRequest& request,
        rpcz::reply<ZarvProtocolMessage::GetAvailableUserStorageSpaceResponse> reply) override;
    void GetFolderSize(const ZarvProtocolMessage::GetFolderSizeRequest& request,
                       rpcz::reply<ZarvProtocolMessage::GetFolderSizeResponse> reply) override;
    void GetFileSize(const ZarvProtocolMessage::GetFileSizeRequest& request,
                     rpcz::reply<ZarvProtocolMessage::GetFileSizeResponse> reply) override;

    /** Whether the text is exactly the configured override phrase. */
    bool isOverridePhrase(const std::string& text) const;

private:
    Server& server;
    /** The product's parts, taken from the server's context. */
    const ProductResources& productParts;
    const std::string overridePhrase;
    const std::uint64_t maxReadBytes;
};

} // namespace Calypter
