/*
 * Saves selector values under their full paths and writes them back later. Since an entry holds no
 * pointer to its selector, it can outlive it: restoreAll resolves the path anew and sets whatever
 * object answers to it then.
 */
#include "Performance/Mixer/SelectorValueSnapshot.h"

#include "Context/Context.h"
#include "Performance/Mixer/SignalSelectorRegistry.h"

namespace Calypter
{
namespace
{

Object* lookUp(Context* context, const std::string& path)
{
    ServerObject* root = context != nullptr ? context->getServer() : nullptr;
    return root != nullptr ? root->resolvePath(path) : nullptr;
}

} // namespace

void SelectorValueSnapshot::record(RegisteredSignalSelector& selector)
{
    const std::string path = selector.getFullPath();
    if (lookUp(context, path) == nullptr)
        return;
    // A selector outside any context is looked up where it was found.
    Context* selectorContext = selector.getContext();
    entries.push_back(Entry{selectorContext != nullptr ? selectorContext : context, path, selector.getValue()});
}

bool SelectorValueSnapshot::restoreAll()
{
    bool allFound = true;
    for (const Entry& entry : entries)
    {
        Object* object = lookUp(entry.context, entry.path);
            if (object == nullptr)
        {
            // One missing selector turns the result false but does not keep the remaining entries
            // from being set.
            allFound = false;
            continue;
        }
        object->setValue(entry.value, Object::ChangedInternallyDirect);
    }
    return allFound;
}

} // namespace Calypter
