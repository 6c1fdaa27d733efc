#include "Platform/UrlOpener.h"

#include "Platform/XdgUrlOpener.h"

namespace Calypter::Common
{
namespace
{

std::unique_ptr<UrlOpener>& installedOpener()
{
    static std::unique_ptr<UrlOpener> opener;
    return opener;
}

} // namespace

UrlOpener& UrlOpener::getInstance()
{
    auto& opener = installedOpener();
    if (opener == nullptr)
        opener = std::make_unique<XdgUrlOpener>();
    return *opener;
}

void UrlOpener::setInstance(std::unique_ptr<UrlOpener> opener)
{
    installedOpener() = std::move(opener);
}

} // namespace Calypter::Common
