#pragma once

#include "Object/ParameterValue.h"

#include <string>
#include <vector>

namespace Calypter
{

class Context;
class RegisteredSignalSelector;

/** The values of mixer signal selectors, kept by path so that they can be
    put back after the object they selected was deleted and created again.
    Runs where the tree is edited. */
class SelectorValueSnapshot
{
public:
    /** Selectors are looked up in context when recorded. */
    explicit SelectorValueSnapshot(Context* context = nullptr) : context(context) {}

    void setContext(Context* newContext) { context = newContext; }

    /** Appends the selector's context, full path and value when its path
        resolves in the snapshot's context; records nothing otherwise. */
    void record(RegisteredSignalSelector& selector);
    /** Sets every recorded selector that is still found back to its value
        (direct, no undo record); true only when all were found. */
    bool restoreAll();
    void clear() { entries.clear(); }
    bool isEmpty() const { return entries.empty(); }
    int getNumEntries() const { return static_cast<int>(entries.size()); }

private:
    struct Entry
    {
        Context* context;
        std::string path;
        ParameterValue value;
    };

    Context* context;
    std::vector<Entry> entries;
};

} // namespace Calypter
