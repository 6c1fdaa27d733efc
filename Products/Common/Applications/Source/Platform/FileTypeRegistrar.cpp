#include "Platform/FileTypeRegistrar.h"

#include "Platform/FreedesktopFileTypeRegistrar.h"

namespace Calypter::Common
{
namespace
{

std::unique_ptr<FileTypeRegistrar>& installedRegistrar()
{
    static std::unique_ptr<FileTypeRegistrar> registrar;
    return registrar;
}

} // namespace

FileTypeRegistrar& FileTypeRegistrar::getInstance()
{
    auto& registrar = installedRegistrar();
    if (registrar == nullptr)
        registrar = std::make_unique<FreedesktopFileTypeRegistrar>();
    return *registrar;
}

void FileTypeRegistrar::setInstance(std::unique_ptr<FileTypeRegistrar> registrar)
{
    installedRegistrar() = std::move(registrar);
}

} // namespace Calypter::Common
