#pragma once

#include "Database/DatabaseSelectorRegistry.h"

namespace Calypter
{

class DatabaseSelectorParameterDescriptor;
class DatabaseUuidSelectorParameterDescriptor;

/** The two process-wide registries of database selectors, one of row-id
    selectors and one of UUID selectors. Both exist, empty, from before the
    program's entry and are destroyed at exit with every descriptor they
    hold; the sound database fills them on demand. */
namespace NamedDescriptors
{

DatabaseSelectorRegistry<DatabaseSelectorParameterDescriptor>& databaseSelectorRegistry();
DatabaseSelectorRegistry<DatabaseUuidSelectorParameterDescriptor>& databaseUuidSelectorRegistry();

} // namespace NamedDescriptors
} // namespace Calypter
