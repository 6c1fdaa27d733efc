/*
 * Makes the two selector registries as function-local statics and calls both from a
 * namespace-scope initializer, so that they exist before the program's own code runs; built in
 * that order, they are destroyed in reverse, the UUID registry first.
 */
#include "Database/DatabaseDescriptorInstances.h"

namespace Calypter
{
namespace NamedDescriptors
{

DatabaseSelectorRegistry<DatabaseSelectorParameterDescriptor>& databaseSelectorRegistry()
{
    static DatabaseSelectorRegistry<DatabaseSelectorParameterDescriptor> registry;
    return registry;
}

DatabaseSelectorRegistry<DatabaseUuidSelectorParameterDescriptor>& databaseUuidSelectorRegistry()
{
    static DatabaseSelectorRegistry<DatabaseUuidSelectorParameterDescriptor> registry;
    return registry;
}

namespace
{
// Built before the program's entry, in this order.
[[maybe_unused]] const bool builtAtStartUp = [] {
    databaseSelectorRegistry();
    databaseUuidSelectorRegistry();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
