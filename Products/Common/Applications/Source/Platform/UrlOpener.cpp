/*
 * Passes the static accessors on to one process-wide slot, which makes an XdgUrlOpener when it is
 * read while empty.
 */
#include "Platform/UrlOpener.h"

#include "Platform/ReplaceableInstance.h"

#include "Platform/XdgUrlOpener.h"

namespace Calypter::Common
{
namespace
{

using InstalledUrlOpener = ReplaceableInstance<UrlOpener, XdgUrlOpener>;

} // namespace

UrlOpener& UrlOpener::getInstance()
{
    return InstalledUrlOpener::get();
}

void UrlOpener::setInstance(std::unique_ptr<UrlOpener> opener)
{
    InstalledUrlOpener::set(std::move(opener));
}

} // namespace Calypter::Common
