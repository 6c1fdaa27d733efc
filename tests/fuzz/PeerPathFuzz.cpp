// The storage-root resolver on any path a peer may send: every path it
// accepts must lead to a place under the root, through the symbolic links
// that exist, and a delete must never target the root itself.
//
// Input: the first byte picks the use (read, write, remove), the rest is the
// peer path.
#include "Services/StoragePathResolver.h"

#include "../support/TempFolder.h"

#include <unistd.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using Calypter::StoragePathResolver;

namespace
{

/** root/ with a folder, a file, a link inside, a link to a folder outside,
    a link to the outside file and a dangling link; beside it outside/. */
struct Tree
{
    Tree() : folder("zarv-fuzz-path", true)
    {
        folder.write("root/Updater/CurrentUpdater/a.bin", "a");
        folder.write("root/file.txt", "f");
        folder.write("outside/secret.txt", "s");
        root = folder.file("root");
        const std::string outside = folder.file("outside");
        link(root + "/Updater", root + "/inside");
        link(outside, root + "/out");
        link(outside + "/secret.txt", root + "/Updater/secret");
        link(outside + "/missing", root + "/dangling");
        link("..", root + "/Updater/up");
        realRoot = realPathOf(root);
    }

    static void link(const std::string& target, const std::string& name)
    {
        if (::symlink(target.c_str(), name.c_str()) != 0)
            std::abort();
    }

    static std::string realPathOf(const std::string& path)
    {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        return real ? std::string(real.get()) : std::string();
    }

    TestSupport::TempFolder folder;
    std::string root;
    std::string realRoot;
};

bool isUnder(const std::string& real, const std::string& root)
{
    return real == root || real.compare(0, root.size() + 1, root + "/") == 0;
}

void fail(const char* what, const std::string& peerPath, const std::string& local)
{
    std::fprintf(stderr, "%s: peer path \"%s\" resolved to \"%s\"\n", what, peerPath.c_str(), local.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Tree tree;
    if (size == 0)
        return 0;
    const auto use = static_cast<StoragePathResolver::Use>(data[0] % 3);
    const std::string peerPath(reinterpret_cast<const char*>(data) + 1, size - 1);

    const StoragePathResolver resolver{Poco::Path(tree.root + "/")};
    Poco::Path resolved;
    if (!resolver.resolve(peerPath, use, resolved))
        return 0;

    const std::string local = resolved.toString(Poco::Path::PATH_UNIX);
    if (!isUnder(local, tree.root))
        fail("outside the root by name", peerPath, local);
    // The deepest part that exists decides where the path really leads.
    std::string target = local;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    std::string existing = target;
    struct stat info {};
    while (!existing.empty() && ::lstat(existing.c_str(), &info) != 0)
        existing = existing.substr(0, existing.rfind('/'));
    const std::string real = Tree::realPathOf(existing);
    if (real.empty() || !isUnder(real, tree.realRoot))
        fail("outside the root through a link", peerPath, local);
    if (use == StoragePathResolver::Use::remove && existing == target && real == tree.realRoot)
        fail("the root as a delete target", peerPath, local);
    return 0;
}
