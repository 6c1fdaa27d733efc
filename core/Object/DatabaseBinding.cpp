/*
 * Holds one process-wide factory in an atomic pointer, through which bindings are made.
 */
#include "Object/DatabaseBinding.h"

#include <atomic>

namespace Calypter
{
namespace
{

std::atomic<DatabaseBinding::Factory> installedFactory{nullptr};

} // namespace

void DatabaseBinding::setFactory(Factory factory)
{
    installedFactory.store(factory);
}

std::unique_ptr<DatabaseBinding> DatabaseBinding::create(ServerObject& object)
{
    // Loaded once, so the null check and the call see the same factory even if setFactory runs in
    // between.
    const Factory factory = installedFactory.load();
    return factory != nullptr ? factory(object) : nullptr;
}

} // namespace Calypter
