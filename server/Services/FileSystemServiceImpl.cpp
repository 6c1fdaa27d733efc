/*
 * Serves a peer's file, calibration, update and settings calls from the local FileSystem, the
 * product and the engine. Handlers pass a small piece of work to a shared template, which runs it,
 * maps false or an exception to the failure result chosen by that handler, and replies. Calls that
 * take a path first turn it into a local one with a resolver for the storage root and stop there
 * if that fails. Only the settings call takes the context's lock.
 */
#include "Services/FileSystemServiceImpl.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "FileSystem/FileSystem.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Platform/InstrumentPlatform.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "Server.h"
#include "Services/StoragePathResolver.h"
#include "Utility/HeapRetention.h"

#include <exception>

using namespace ZarvProtocolMessage;

namespace Calypter
{
namespace
{

// Copies a listing depth first, so the reply has the same nesting as the nodes, and the recursion
// goes as deep as the folder tree listed. Each name is turned back into the peer's form, so local
// paths do not appear in the answer.
void copyNodes(const std::vector<FileSystemBase::FileNode>& nodes, const StoragePathResolver& resolver,
               google::protobuf::RepeatedPtrField<GetFileListResponse_FileNode>& out)
{
    for (const auto& node : nodes)
    {
        GetFileListResponse_FileNode* entry = out.Add();
        entry->set_name(resolver.toPeerPath(node.name));
        entry->set_is_folder(node.isFolder);
        entry->set_size_bytes(node.sizeBytes);
        // Children go into the entry's own list, not into out, so adding them does not disturb the
        // list this loop is filling. A node without children ends the recursion.
        copyNodes(node.children, resolver, *entry->mutable_child_node());
    }
}

/** Runs the work; any exception becomes the failure result. */
template <typename Response, typename Work>
void answer(rpcz::reply<Response>& reply, QueryResult failure, Work work)
{
    // Work that returns true leaves the result at whatever it set, or at the message's default.
    // Work that returns false keeps the fields it has already filled, and the reply then carries
    // both them and the failure code.
    Response response;
    try
    {
        if (!work(response))
            response.set_result(failure);
    }
    catch (const std::exception&)
    {
        response.set_result(failure);
    }
    // Stands after the try block so that success, a false return and an exception all lead to the
    // same single send.
    reply.send(response);
}

} // namespace

// The product's parts are bound by reference to those of the context the owner has now, so that
// context must exist as early as ProductResources::of needs it and the parts must outlive this
// service. The phrase and the read limit are fixed from here on.
FileSystemServiceImpl::FileSystemServiceImpl(Server& owner, const std::string& phrase, std::uint64_t maxRead)
    : server(owner), productParts(ProductResources::of(owner.getContext())), overridePhrase(phrase),
      maxReadBytes(maxRead)
{
    Calypter::keepMessageBuffersOnHeap();
}

bool FileSystemServiceImpl::isOverridePhrase(const std::string& text) const
{
    // An empty configured phrase switches the match off: without the first test, a request that
    // leaves its phrase out would count as a match.
    return !overridePhrase.empty() && text == overridePhrase;
}

void FileSystemServiceImpl::GetExternalRootPath(const GetRootPathRequest&, rpcz::reply<GetRootPathResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [](GetRootPathResponse& response) {
        const Poco::Path root = FileSystem::getInstance().getRootPath();
        // The peer gets a fixed name, not the local folder. With no root path set, the field stays
        // unset and the call still succeeds, so a client has to look at the path and not only at
        // the result.
        if (!root.toString().empty())
            response.set_root_path("/External");
        return true;
    });
}

void FileSystemServiceImpl::GetRootPath(const GetRootPathRequest&, rpcz::reply<GetRootPathResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [](GetRootPathResponse& response) {
        const Poco::Path root = FileSystem::getInstance().getRootPath();
        // As for the external root, the local path only decides whether there is a root to report;
        // the peer sees "/", the start of the paths it sends.
        if (!root.toString().empty())
            response.set_root_path("/");
        return true;
    });
}

void FileSystemServiceImpl::GetFileList(const GetFileListRequest& request, rpcz::reply<GetFileListResponse> reply)
{
    answer(reply, RESULT_FILE_IO_ERROR, [&request](GetFileListResponse& response) {
        // One resolver serves both directions, the requested folder on the way in and the node
        // names on the way out, so both refer to the same root.
        const StoragePathResolver resolver = StoragePathResolver::forStorageRoot();
        Poco::Path folder;
        if (!resolver.resolve(request.folder_path(), StoragePathResolver::Use::read, folder))
            return false;
        // The listing is gathered here first, so a listing that fails part way sends no nodes.
        std::vector<FileSystemBase::FileNode> nodes;
        if (!FileSystem::getInstance().getFileList(folder, nodes, request.recurse_directories()))
            return false;
        copyNodes(nodes, resolver, *response.mutable_file_node());
        return true;
    });
}

void FileSystemServiceImpl::Synchronize(const SynchronizeRequest&, rpcz::reply<SynchronizeResponse> reply)
{
    answer(reply, RESULT_FILE_IO_ERROR,
           [](SynchronizeResponse&) { return FileSystem::getInstance().synchronize(); });
}

void FileSystemServiceImpl::WriteGlobalSettings(const WriteGlobalSettingsRequest&,
                                                rpcz::reply<WriteGlobalSettingsResponse> reply)
{
    Context* context = server.getContext();
    if (context == nullptr)
    {
        // Without a context there are no settings to write, which counts as success: the reply is
        // a response with nothing set.
        reply.send(WriteGlobalSettingsResponse());
        return;
    }
    // Taken before the engine is looked up and held until the method returns, so the lock covers
    // the lookup, the write and the send.
    Context::ReadLock lock(*context);
    answer(reply, RESULT_FILE_IO_ERROR,
           [this](WriteGlobalSettingsResponse&)
           {
               Engine* engine = server.getEngineResources().engine;
               // No engine means nothing to write, so this is success, not a file error.
               if (engine == nullptr)
                   return true;
               bool written = false;
               // The lambda reports through a captured local that is read straight after it was
               // handed over. This relies on runExclusive returning only once the job has run; a
               // queue that merely stored the job would leave written false and a dangling
               // reference.
               const auto write = [engine, &written] { written = engine->writePreferences(); };
               if (SynchronousEditQueue* queue = server.getEditResources().synchronousEditQueue)
                   queue->runExclusive(write);
               else
                   write();
               return written;
           });
}

void FileSystemServiceImpl::WriteFile(const WriteFileRequest& request, rpcz::reply<WriteFileResponse> reply)
{
    answer(reply, RESULT_FILE_IO_ERROR, [&request](WriteFileResponse&) {
        Poco::Path path;
        if (!StoragePathResolver::forStorageRoot().resolve(request.file_path(), StoragePathResolver::Use::write, path))
            return false;
        // The buffer is written at the requested offset, so a client can send a large file as
        // several requests.
        return FileSystem::getInstance().writeFile(path, request.file_offset_bytes(), request.buffer());
    });
}

void FileSystemServiceImpl::ReadFile(const ReadFileRequest& request, rpcz::reply<ReadFileResponse> reply)
{
    answer(reply, RESULT_FILE_IO_ERROR, [this, &request](ReadFileResponse& response) {
        // The limit itself is allowed: with the default of 4 << 20, a request for 4194304 bytes
        // passes and one for 4194305 is refused. The test comes before the path is resolved, so an
        // oversized request costs no file access.
        if (request.read_bytes() > maxReadBytes)
            return false;
        Poco::Path path;
        if (!StoragePathResolver::forStorageRoot().resolve(request.file_path(), StoragePathResolver::Use::read, path))
            return false;
        std::string bytes;
        if (!FileSystem::getInstance().readFile(path, request.file_offset_bytes(), request.read_bytes(), bytes))
            return false;
        // Moved, not copied, since the data can be as large as the read limit.
        response.set_buffer(std::move(bytes));
        return true;
    });
}

void FileSystemServiceImpl::DeleteFile(const DeleteFileRequest& request, rpcz::reply<DeleteFileResponse> reply)
{
    answer(reply, RESULT_FILE_IO_ERROR, [&request](DeleteFileResponse&) {
        Poco::Path path;
        // The use is remove, not write, because the resolver applies a further rule to deletion:
        // the root itself may not be the target.
        if (!StoragePathResolver::forStorageRoot().resolve(request.file_path(), StoragePathResolver::Use::remove, path))
            return false;
        return FileSystem::getInstance().deleteFile(path, request.recursive());
    });
}

void FileSystemServiceImpl::StartSystemUpdate(const StartSystemUpdateRequest& request,
                                              rpcz::reply<StartSystemUpdateResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [this, &request](StartSystemUpdateResponse& response) {
        Poco::Path folder;
        if (!StoragePathResolver::forStorageRoot().resolve(request.updater_path(), StoragePathResolver::Use::read, folder))
            return false;
        std::string text;
        const bool started = server.getPlatform().startSystemUpdate(folder, text);
        // Set before the outcome is returned, so a refused update carries the platform's text
        // along with the failure code.
        response.set_result_string(text);
        return started;
    });
}

void FileSystemServiceImpl::GetCalibrationData(const GetCalibrationDataRequest&,
                                               rpcz::reply<GetCalibrationDataResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [this](GetCalibrationDataResponse& response) {
        // Read through the reference on each call, so the handler sees the product server that is
        // set now. Without one the call fails, as it does when the product cannot supply the data.
        ProductServer* product = productParts.server;
        std::string data;
        if (product == nullptr || !product->getCalibrationData(nullptr, data))
            return false;
        response.set_calibration_data(std::move(data));
        return true;
    });
}

void FileSystemServiceImpl::SetCalibrationData(const SetCalibrationDataRequest& request,
                                               rpcz::reply<SetCalibrationDataResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [this, &request](SetCalibrationDataResponse&) {
        ProductServer* product = productParts.server;
        return product != nullptr && product->setCalibrationData(nullptr, request.calibration_data());
    });
}

void FileSystemServiceImpl::GetAvailableUserStorageSpace(const GetAvailableUserStorageSpaceRequest& request,
                                                         rpcz::reply<GetAvailableUserStorageSpaceResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [this, &request](GetAvailableUserStorageSpaceResponse& response) {
        std::uint64_t bytes = 0;
        ProductServer* product = productParts.server;
        // A product server, when there is one, has the final word: if it cannot measure the space,
        // the call fails and the file system is not asked instead.
        const bool measured = product != nullptr
                                  ? product->getAvailableUserStorageSpace(bytes, request.device_index())
                                  : FileSystem::getInstance().getAvailableUserStorageSpace(bytes, request.device_index());
        if (!measured)
            return false;
        response.set_available_space_bytes(bytes);
        return true;
    });
}

void FileSystemServiceImpl::GetFolderSize(const GetFolderSizeRequest& request, rpcz::reply<GetFolderSizeResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [&request](GetFolderSizeResponse& response) {
        Poco::Path folder;
        // A path that cannot be resolved gives the same RESULT_GENERIC_FAILURE as a failed
        // measurement, unlike the listing and reading calls, which answer RESULT_FILE_IO_ERROR.
        if (!StoragePathResolver::forStorageRoot().resolve(request.folder_path(), StoragePathResolver::Use::read, folder))
            return false;
        std::uint64_t bytes = 0;
        if (!FileSystem::getInstance().getFolderSize(folder, request.recurse(), bytes))
            return false;
        response.set_used_bytes(bytes);
        return true;
    });
}

void FileSystemServiceImpl::GetFileSize(const GetFileSizeRequest& request, rpcz::reply<GetFileSizeResponse> reply)
{
    answer(reply, RESULT_GENERIC_FAILURE, [&request](GetFileSizeResponse& response) {
        Poco::Path path;
        if (!StoragePathResolver::forStorageRoot().resolve(request.file_path(), StoragePathResolver::Use::read, path))
            return false;
        // Set to 0 and filled by the file system; it reaches the response only after success, so a
        // failed call leaves the size unset instead of reporting an empty file.
        std::uint64_t bytes = 0;
        if (!FileSystem::getInstance().getFileSize(path, bytes))
            return false;
        response.set_used_bytes(bytes);
        return true;
    });
}

} // namespace Calypter
