/*
 * Strips or skips the package prefix of stored message names, so that both spellings compare
 * equal.
 */
#include "Utility/StorageTypeName.h"

#include <cstring>

namespace Calypter
{
namespace
{

constexpr const char package[] = "ZarvProtocolMessage.";
constexpr std::size_t packageLength = sizeof package - 1;

std::size_t bareStart(const std::string& name)
{
    // The name must be longer than the prefix: the bare package text is left whole.
    return name.size() > packageLength && name.compare(0, packageLength, package) == 0 ? packageLength : 0;
}

} // namespace

std::string bareStorageTypeName(const std::string& name)
{
    return name.substr(bareStart(name));
}

bool sameStorageTypeName(const std::string& a, const std::string& b)
{
    const std::size_t aStart = bareStart(a);
    const std::size_t bStart = bareStart(b);
    // Lengths are compared first, which keeps memcmp inside both texts.
    return a.size() - aStart == b.size() - bStart
           && std::memcmp(a.data() + aStart, b.data() + bStart, a.size() - aStart) == 0;
}

} // namespace Calypter
