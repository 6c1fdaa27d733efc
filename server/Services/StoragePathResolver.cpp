/*
 * Maps peer path text to a local path and back. resolve first reduces the text to a list of plain
 * part names, then follows symbolic links on the deepest prefix that exists and compares the
 * result with the resolved root. The path it returns is built from the part names, not from the
 * resolved text, so links inside the root stay visible in it. toPeerPath works on text alone and
 * does not touch the file system.
 */
#include "Services/StoragePathResolver.h"

#include "FileSystem/FileSystem.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace Calypter
{
namespace
{

std::string realPathOf(const std::string& path)
{
    // With a null buffer realpath allocates the result, so it must be released with free. A
    // missing path or a dangling link gives "".
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool isWithin(const std::string& realPath, const std::string& realRoot)
{
    if (realPath == realRoot)
        return true;
    // The closing slash keeps a sibling out: "/data2/x" does not start with "/data/". The root "/"
    // already ends in one.
    const std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
    return realPath.compare(0, prefix.size(), prefix) == 0;
}

bool existsWithoutFollowing(const std::string& path)
{
    // lstat sees the link itself, so a dangling link counts as existing. resolve then gets no real
    // path for it and refuses, rather than stepping up to its parent.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

StoragePathResolver StoragePathResolver::forStorageRoot()
{
    return StoragePathResolver(FileSystem::getInstance().getRootPath());
}

StoragePathResolver::StoragePathResolver(const Poco::Path& root)
{
    std::string text = root.toString(Poco::Path::PATH_UNIX);
    // A relative or empty root leaves rootText empty, which makes resolve refuse every path.
    if (!text.empty() && text[0] == '/')
    {
        if (text.back() != '/')
            text += '/';
        rootText = text;
    }
}

bool StoragePathResolver::resolve(const std::string& peerPath, Use use, Poco::Path& local) const
{
    if (rootText.empty() || peerPath.empty() || peerPath.find('\0') != std::string::npos)
        return false;

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= peerPath.size())
    {
        std::size_t end = peerPath.find('/', start);
        if (end == std::string::npos)
            end = peerPath.size();
        const std::string part = peerPath.substr(start, end - start);
        if (part == "..")
        {
            if (parts.empty())
                return false;
            // "/a/./b/../c" ends as the parts a and c. This works on the text, before any link is
            // followed.
            parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    if (use == Use::remove && parts.empty())
        return false;

    const std::string realRoot = realPathOf(rootText);
    if (realRoot.empty())
        return false;

    // The deepest part that exists decides where the path really leads; what
    // lies below it is created inside it.
    std::vector<std::string> prefixes(1, rootText);
    // With root "/data/" and parts a, b this gives "/data/", "/data/a", "/data/a/b". The first
    // step adds no slash because the root ends in one.
    for (const auto& part : parts)
        prefixes.push_back(prefixes.back() + (prefixes.size() > 1 ? "/" : "") + part);
    for (std::size_t i = prefixes.size(); i-- > 0;)
    {
        if (!existsWithoutFollowing(prefixes[i]))
            continue;
        const std::string real = realPathOf(prefixes[i]);
        if (real.empty() || !isWithin(real, realRoot))
            return false;
        // A link that leads back to the root counts as the root here, but only when it is the
        // whole path and not a parent of it.
        if (use == Use::remove && i == prefixes.size() - 1 && real == realRoot)
            return false;
        break;
    }

    try
    {
        Poco::Path result(rootText, Poco::Path::PATH_UNIX);
        result.makeDirectory();
        for (const auto& part : parts)
            result.pushDirectory(part);
        if (!parts.empty())
            result.makeFile();
        // Assigned last, so an exception while building leaves the caller's path untouched.
        local = result;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string StoragePathResolver::toPeerPath(const std::string& localPath) const
{
    if (rootText.empty())
        return std::string();
    // The root may arrive without its closing slash, which the prefix test below would miss.
    if (localPath + "/" == rootText)
        return "/";
    if (localPath.compare(0, rootText.size(), rootText) != 0)
        return std::string();
    std::string rest = localPath.substr(rootText.size());
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    return "/" + rest;
}

} // namespace Calypter
