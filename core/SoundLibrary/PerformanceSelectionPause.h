#pragma once

#include <cstdint>

namespace Calypter
{

class Context;
class DatabaseIdParameter;

/** Keeps the stored performances out of use for a scope: the constructor
    remembers the value of "Current Performance|Select" below the context's
    server, sets it to 0 (no undo) and waits settleMs so that the current
    performance can be unloaded; the destructor sets the remembered value
    back, on every way out of the scope. Nothing happens without a context,
    a server or that selector, or while no stored performance is selected (a
    value of 0 or below).

    With lockEachChange each of the two changes takes the context's write
    lock (the wait runs without it); otherwise the caller holds the lock for
    the whole scope. */
class PerformanceSelectionPause
{
public:
    static constexpr int32_t defaultSettleMs = 100;
    static constexpr const char* selectorPath = "Current Performance|Select";

    PerformanceSelectionPause(Context* context, bool lockEachChange, int32_t settleMs = defaultSettleMs);
    /** Never throws: a failure to restore the value is swallowed. */
    ~PerformanceSelectionPause();
    PerformanceSelectionPause(const PerformanceSelectionPause&) = delete;
    PerformanceSelectionPause& operator=(const PerformanceSelectionPause&) = delete;

    /** The value that the destructor puts back; 0 when nothing was changed. */
    long long getRememberedRowId() const { return remembered; }

private:
    /** The selector below the context's server, or null. Under the lock. */
    DatabaseIdParameter* findSelector() const;

    Context* const context;
    const bool lockEachChange;
    long long remembered = 0;
    bool paused = false;
};

} // namespace Calypter
