/*
 * Routes the static accessors to one process-wide slot, which setInstance fills and getInstance
 * reads, with the freedesktop.org registrar as the default type.
 */
#include "Platform/FileTypeRegistrar.h"

#include "Platform/ReplaceableInstance.h"

#include "Platform/FreedesktopFileTypeRegistrar.h"

namespace Calypter::Common
{
namespace
{

using InstalledFileTypeRegistrar = ReplaceableInstance<FileTypeRegistrar, FreedesktopFileTypeRegistrar>;

} // namespace

FileTypeRegistrar& FileTypeRegistrar::getInstance()
{
    return InstalledFileTypeRegistrar::get();
}

void FileTypeRegistrar::setInstance(std::unique_ptr<FileTypeRegistrar> registrar)
{
    InstalledFileTypeRegistrar::set(std::move(registrar));
}

} // namespace Calypter::Common
