#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

namespace Calypter
{

/** A list of listener pointers that may change while it is being called.

    call() walks the entries present when it starts and calls each non-empty
    one with the list's mutex released, so a listener may add or remove
    listeners (on this list too) and notifications may nest or run on several
    threads at once. A listener removed during a walk has its entry emptied
    and is not called again; empty entries are removed when the outermost walk
    ends. A listener added during a walk is first called by the next one.

    Listeners are not owned: whoever adds one removes it before it is
    destroyed. A listener that throws ends the walk; the list is tidied as at
    a normal end and the exception passes on to call()'s caller.
*/
template <class Listener>
class ListenerList
{
public:
    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    /** Appends the listener unless it is already in the list. */
    void add(Listener* listener)
    {
        if (listener == nullptr)
            return;
        std::lock_guard<std::mutex> guard(lock);
        if (std::find(entries.begin(), entries.end(), listener) == entries.end())
            entries.push_back(listener);
    }

    /** Removes the listener; one that is not registered changes nothing. */
    void remove(Listener* listener)
    {
        if (listener == nullptr)
            return;
        std::lock_guard<std::mutex> guard(lock);
        const auto found = std::find(entries.begin(), entries.end(), listener);
        if (found == entries.end())
            return;
        if (depth == 0)
            entries.erase(found);
        else
        {
            *found = nullptr;
            needsCompaction = true;
        }
    }

    /** Calls fn(listener) for every listener, with the mutex released. */
    template <class Fn>
    void call(Fn&& fn)
    {
        std::unique_lock<std::mutex> guard(lock);
        ++depth;
        struct WalkEnd
        {
            ListenerList& list;
            std::unique_lock<std::mutex>& guard;
            ~WalkEnd()
            {
                if (!guard.owns_lock())
                    guard.lock();
                if (--list.depth == 0 && list.needsCompaction)
                {
                    list.entries.erase(std::remove(list.entries.begin(), list.entries.end(), nullptr),
                                       list.entries.end());
                    list.needsCompaction = false;
                }
            }
        } walkEnd{*this, guard};
        const std::size_t count = entries.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            Listener* const listener = entries[i];
            if (listener == nullptr)
                continue;
            guard.unlock();
            fn(listener);
            guard.lock();
        }
    }

    bool contains(Listener* listener) const
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(entries.begin(), entries.end(), listener) != entries.end();
    }

    /** Number of entries, emptied ones awaiting compaction included. */
    std::size_t getNumEntries() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries.size();
    }

    /** Empties the list (empties the entries while a walk runs). */
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (depth == 0)
            entries.clear();
        else
        {
            std::fill(entries.begin(), entries.end(), nullptr);
            needsCompaction = true;
        }
    }

private:
    mutable std::mutex lock;
    std::vector<Listener*> entries;
    int depth = 0;
    bool needsCompaction = false;
};

} // namespace Calypter
