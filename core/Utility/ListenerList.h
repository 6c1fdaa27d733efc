#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Calypter
{

class ListenerListBase;

/** How many listener calls of any list run on the calling thread right now
    (nested ones counted). */
inline int& listenerCallDepthOfThisThread()
{
    static thread_local int depth = 0;
    return depth;
}

/** Counts a listener call of the calling thread for its scope. */
class ListenerCallScope
{
public:
    ListenerCallScope() { ++listenerCallDepthOfThisThread(); }
    ~ListenerCallScope() { --listenerCallDepthOfThisThread(); }
    ListenerCallScope(const ListenerCallScope&) = delete;
    ListenerCallScope& operator=(const ListenerCallScope&) = delete;
};

/** What a listener list borrows from its owner: the mutex that guards it,
    the depth of the dispatches running under that mutex, and where lists
    with blanked entries wait for compaction. Several lists may share one
    owner's state (all objects of one notification context, all object ids of
    a client's registry); the owner decides.

    Every operation is called with the mutex held, except listenerMutex. */
class ListenerListOwner
{
public:
    virtual std::mutex& listenerMutex() = 0;
    /** A dispatch begins. */
    virtual void enterDispatch() = 0;
    /** A dispatch ends (also when a listener threw); when it was the
        outermost one, compacts every list waiting for it. */
    virtual void leaveDispatch() = 0;
    /** Whether a dispatch is running: removals then blank entries. */
    virtual bool isDispatching() = 0;
    /** Remembers a list that holds blanked entries. */
    virtual void scheduleCompaction(ListenerListBase& list) = 0;
    /** Asked after every listener call: true stops the running dispatch
        without touching its list again (the owner dropped the list). */
    virtual bool dispatchCancelled() { return false; }

protected:
    ~ListenerListOwner() = default;
};

/** The part of a listener list that does not depend on the listener type. */
class ListenerListBase
{
public:
    /** Removes the blanked entries, keeping the order of the others. Under
        the owner's mutex. */
    void compact() { entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end()); }
    /** Entries, blanked ones included. Under the owner's mutex. */
    std::size_t numEntries() const { return entries.size(); }
    /** Listeners, blanked entries excluded. Under the owner's mutex. */
    std::size_t numListeners() const
    {
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                      [](const void* entry) { return entry != nullptr; }));
    }
    bool empty() const { return entries.empty(); }
    /** The entry at index (null when blanked). Under the owner's mutex. */
    void* entryAt(std::size_t index) const { return entries[index]; }

protected:
    ListenerListBase() = default;
    ~ListenerListBase() = default;

    std::vector<void*> entries;
};

/** A list of listeners (not owned) in registration order that borrows its
    mutex, depth and clean-up set from an owner (ListenerListOwner), with the
    dispatch rules every notifier of the framework follows:
    - the owner's mutex is released around every listener call, so a listener
      may add or remove listeners (its own entry included), notify again, or
      call out;
    - listeners added during a dispatch are not called by it; a listener
      removed during a dispatch is not called once removed (its entry is
      blanked and the list compacted when the outermost dispatch ends);
    - the depth comes back down when a listener throws; the exception goes on
      to the notifier's caller.

    The lock-taking forms (add, remove, dispatch) lock the owner's mutex
    themselves; the ...Locked forms are for owners that hold it already. */
template <class Listener>
class SharedListenerList : public ListenerListBase
{
public:
    /** Appends the listener unless it is listed already or null. */
    bool add(ListenerListOwner& owner, Listener* listener)
    {
        std::lock_guard<std::mutex> lock(owner.listenerMutex());
        return addLocked(listener);
    }

    bool addLocked(Listener* listener)
    {
        if (listener == nullptr || contains(listener))
            return false;
        entries.push_back(listener);
        return true;
    }

    /** Removes the first entry of the listener; blanks it during a dispatch.
        Unknown listeners are ignored. */
    bool remove(ListenerListOwner& owner, Listener* listener)
    {
        std::lock_guard<std::mutex> lock(owner.listenerMutex());
        return removeLocked(owner, listener);
    }

    bool removeLocked(ListenerListOwner& owner, Listener* listener)
    {
        if (listener == nullptr)
            return false;
        const auto found = std::find(entries.begin(), entries.end(), static_cast<void*>(listener));
        if (found == entries.end())
            return false;
        if (owner.isDispatching())
        {
            *found = nullptr;
            owner.scheduleCompaction(*this);
        }
        else
        {
            entries.erase(found);
        }
        return true;
    }

    /** Removes every listener (blanks them during a dispatch). */
    void removeAll(ListenerListOwner& owner)
    {
        std::lock_guard<std::mutex> lock(owner.listenerMutex());
        removeAllLocked(owner);
    }

    void removeAllLocked(ListenerListOwner& owner)
    {
        if (entries.empty())
            return;
        if (owner.isDispatching())
        {
            std::fill(entries.begin(), entries.end(), nullptr);
            owner.scheduleCompaction(*this);
        }
        else
        {
            entries.clear();
        }
    }

    /** Under the owner's mutex. */
    bool contains(const Listener* listener) const
    {
        return std::find(entries.begin(), entries.end(), static_cast<const void*>(listener)) != entries.end();
    }

    /** Calls call(listener) for each listener, on the calling thread. */
    template <class Call>
    void dispatch(ListenerListOwner& owner, Call&& call)
    {
        dispatch(owner, call, [] { return static_cast<Listener*>(nullptr); });
    }

    /** As above, then calls call on the listener that trailing() answers
        (under the mutex, after the list) unless that is null. */
    template <class Call, class Trailing>
    void dispatch(ListenerListOwner& owner, Call&& call, Trailing&& trailing)
    {
        std::unique_lock<std::mutex> lock(owner.listenerMutex());
        dispatchLocked(owner, lock, call, trailing);
    }

    /** As dispatch, with lock (on the owner's mutex) held by the caller; it
        is held again on return. The list must stay alive while the dispatch
        runs, unless the owner cancels it (dispatchCancelled). */
    template <class Call>
    void dispatchLocked(ListenerListOwner& owner, std::unique_lock<std::mutex>& lock, Call&& call)
    {
        dispatchLocked(owner, lock, call, [] { return static_cast<Listener*>(nullptr); });
    }

    template <class Call, class Trailing>
    void dispatchLocked(ListenerListOwner& owner, std::unique_lock<std::mutex>& lock, Call&& call,
                        Trailing&& trailing)
    {
        owner.enterDispatch();
        struct Leave
        {
            ListenerListOwner& owner;
            std::unique_lock<std::mutex>& lock;
            ~Leave()
            {
                if (!lock.owns_lock())
                    lock.lock();
                owner.leaveDispatch();
            }
        } leave { owner, lock };

        const std::size_t count = entries.size();
        for (std::size_t i = 0; i < count && i < entries.size(); ++i)
        {
            void* entry = entries[i];
            if (entry == nullptr)
                continue;
            lock.unlock();
            {
                ListenerCallScope scope;
                call(static_cast<Listener*>(entry));
            }
            lock.lock();
            if (owner.dispatchCancelled())
                return;
        }
        if (Listener* last = trailing())
        {
            lock.unlock();
            {
                ListenerCallScope scope;
                call(last);
            }
            lock.lock();
        }
    }
};

/** The owner state of lists that share nothing beyond one owner: a mutex,
    a depth and the lists waiting for compaction. */
class ListenerDispatchState : public ListenerListOwner
{
public:
    std::mutex& listenerMutex() override { return mutex; }
    void enterDispatch() override { ++depth; }
    void leaveDispatch() override
    {
        if (--depth > 0)
            return;
        depth = 0;
        for (ListenerListBase* list : pending)
            list->compact();
        pending.clear();
    }
    bool isDispatching() override { return depth > 0; }
    void scheduleCompaction(ListenerListBase& list) override { pending.insert(&list); }

private:
    std::mutex mutex;
    int depth = 0;
    std::set<ListenerListBase*> pending;
};

/** The dispatch rules of a ListenerList. */
enum class ListenerListRules
{
    /** Those of SharedListenerList: a walk calls the listeners present when
        it starts. */
    standard,
    /** A walk runs to the current end of the list, so a listener added
        during it is called in the same pass; and remove() returns only once
        a call of that listener running on another thread has ended, unless
        the removing thread is itself inside a listener call (of any list),
        so listeners removing each other on two threads cannot deadlock. */
    waitForRunningCalls,
    /** The walk of standard (listeners present when it starts), and the
        remove() of waitForRunningCalls: for listeners that are destroyed
        right after they remove themselves while another thread notifies. */
    standardWalkWaitForRunningCalls
};

/** A listener list with a mutex and depth of its own, for owners that have
    one list (or lists that share nothing): the same dispatch rules as
    SharedListenerList, which it is made of, or those of
    ListenerListRules::waitForRunningCalls (or its remove() alone).

    call() walks the entries and calls each non-empty one with the list's
    mutex released, so a listener may add or remove listeners (on this list
    too) and notifications may nest or run on several threads at once. A
    listener removed during a walk has its entry emptied and is not called
    again; empty entries are removed when the outermost walk ends. With the
    standard rules a listener added during a walk is first called by the
    next one.

    Listeners are not owned: whoever adds one removes it before it is
    destroyed. A listener that throws ends the walk; the list is tidied as at
    a normal end and the exception passes on to call()'s caller.
*/
template <class Listener, ListenerListRules Rules = ListenerListRules::standard>
class ListenerList
{
public:
    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    /** Appends the listener unless it is already in the list or null. */
    void add(Listener* listener) { list.add(state, listener); }

    /** Removes the listener; one that is not registered changes nothing. */
    void remove(Listener* listener)
    {
        if constexpr (Rules == ListenerListRules::standard)
        {
            list.remove(state, listener);
        }
        else
        {
            std::unique_lock<std::mutex> lock(state.listenerMutex());
            list.removeLocked(state, listener);
            if (listener == nullptr || listenerCallDepthOfThisThread() > 0)
                return;
            const std::thread::id self = std::this_thread::get_id();
            ++waiting;
            callEnded.wait(lock, [&] {
                for (const ActiveCall* active = activeCalls; active != nullptr; active = active->next)
                    if (active->listener == listener && active->thread != self)
                        return false;
                return true;
            });
            --waiting;
        }
    }

    /** Calls fn(listener) for every listener, with the mutex released. */
    template <class Fn>
    void call(Fn&& fn)
    {
        if constexpr (Rules == ListenerListRules::standard)
        {
            list.dispatch(state, fn);
        }
        else
        {
            std::unique_lock<std::mutex> lock(state.listenerMutex());
            ActiveCall self;
            self.thread = std::this_thread::get_id();
            self.next = activeCalls;
            activeCalls = &self;
            state.enterDispatch();
            struct Leave
            {
                ListenerList& owner;
                ActiveCall& self;
                std::unique_lock<std::mutex>& lock;
                ~Leave()
                {
                    if (!lock.owns_lock())
                        lock.lock();
                    self.listener = nullptr;
                    ActiveCall** link = &owner.activeCalls;
                    while (*link != &self)
                        link = &(*link)->next;
                    *link = self.next;
                    owner.state.leaveDispatch();
                    if (owner.waiting > 0)
                        owner.callEnded.notify_all();
                }
            } leave{*this, self, lock};

            const std::size_t end = Rules == ListenerListRules::waitForRunningCalls
                                        ? std::numeric_limits<std::size_t>::max()
                                        : list.numEntries();
            for (std::size_t i = 0; i < list.numEntries() && i < end; ++i)
            {
                void* entry = list.entryAt(i);
                if (entry == nullptr)
                    continue;
                self.listener = entry;
                lock.unlock();
                {
                    ListenerCallScope scope;
                    fn(static_cast<Listener*>(entry));
                }
                lock.lock();
                self.listener = nullptr;
                if (waiting > 0)
                    callEnded.notify_all();
            }
        }
    }

    bool contains(const Listener* listener) const
    {
        std::lock_guard<std::mutex> guard(state.listenerMutex());
        return list.contains(listener);
    }
    /** Number of entries, emptied ones awaiting compaction included. */
    std::size_t getNumEntries() const
    {
        std::lock_guard<std::mutex> guard(state.listenerMutex());
        return list.numEntries();
    }
    /** Empties the list (empties the entries while a walk runs). */
    void clear() { list.removeAll(state); }

private:
    /** One walk in progress: the listener it is calling (null between
        calls) and its thread; linked on the walker's stack, under the mutex. */
    struct ActiveCall
    {
        const void* listener = nullptr;
        std::thread::id thread;
        ActiveCall* next = nullptr;
    };

    mutable ListenerDispatchState state;
    SharedListenerList<Listener> list;
    ActiveCall* activeCalls = nullptr;
    int waiting = 0;
    std::condition_variable callEnded;
};

} // namespace Calypter
