#pragma once

#include "Bonjour/DnsSd.h"
#include "Thread/Thread.h"
#include "Utility/DeletedAtShutdown.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Bonjour
{

/** Holds one DNS-SD service reference and has its replies served by the
    process's "Bonjour" thread.

    Reference counted: the owner retains it once; when the last reference is
    released the "Bonjour" thread deletes it on its next pass, never while its
    reply callback runs, so an owner may release it at any time, even from
    inside that callback. The destructor releases the service reference.

    Owner protocol: create the handler, start its DNS-SD operation into
    serviceRef, call start() whatever the operation returned, retain(). To
    let go: empty the owner pointer under the dispatch lock, then release().

    Every reply callback runs on the "Bonjour" thread with the dispatch lock
    held. An owner that empties its owner pointer under that lock knows that
    no reply of the handler runs any more for it; the lock is recursive, so
    reply callbacks may do the same. Code holding the dispatch lock waits for
    the "Bonjour" thread: never take it while holding a lock that a reply
    callback takes. */
class ProcessResultHandler
{
public:
    class HandlerThread;

    ProcessResultHandler();
    virtual ~ProcessResultHandler();

    ProcessResultHandler(const ProcessResultHandler&) = delete;
    ProcessResultHandler& operator=(const ProcessResultHandler&) = delete;

    void retain();

    /** Drops one reference; the last one hands the handler to the "Bonjour"
        thread for deletion (creating that thread if need be). */
    void release();

    /** Registers the handler with the "Bonjour" thread. Without a socket for
        the reference (DNS-SD not available or the operation failed) writes
        "mDNS service is not available." to the standard error stream and
        returns false. Registering twice lists the handler once. */
    bool start();

    /** Unregisters the handler; its replies are no longer served. */
    void stop();

    /** The lock every reply callback runs under (recursive). */
    static std::recursive_mutex& dispatchLock();

    /** Handlers alive in the process (diagnostics and leak checks). */
    static int getLiveCount();

protected:
    /** The reference the subclass's DNS-SD operation filled in; null when the
        operation failed. Released by the destructor. */
    DNSServiceRef serviceRef = nullptr;

private:
    friend class HandlerThread;

    int socket = -1;            // under the list lock
    bool removed = false;       // under the list lock
    bool hungUp = false;        // the socket reported an error or end; the thread's own
    std::atomic<int> referenceCount { 0 };
};

/** A handler whose replies go to one owner. The owner empties the pointer
    under the dispatch lock when it lets go. */
template <typename Owner>
class OwnedProcessResultHandler : public ProcessResultHandler
{
public:
    explicit OwnedProcessResultHandler(Owner* owner) : owner(owner) {}
    DNSServiceRef* reference() { return &serviceRef; }
    Owner* owner; // emptied by the owner under the dispatch lock
};

/** The "Bonjour" thread: serves the replies of every registered handler and
    deletes released handlers. Created and started on first use; deleted at
    shut-down (DeletedAtShutdown). */
class ProcessResultHandler::HandlerThread : public Calypter::Thread, public Calypter::DeletedAtShutdown
{
public:
    /** The thread, created and started (priority 5) on the first call.
        Callable from any thread. */
    static HandlerThread* getInstance();

    ~HandlerThread() override;

    /** The longest wait between two passes when nothing happens. */
    static constexpr int idleWaitMs = 1000;

private:
    friend class ProcessResultHandler;

    HandlerThread();

    void run() override;
    void servePass();
    void waitForWork();
    void wake();

    void add(ProcessResultHandler* handler);
    void remove(ProcessResultHandler* handler);
    void queueForDeletion(ProcessResultHandler* handler);

    std::vector<ProcessResultHandler*> handlers; // an empty entry marks a place freed during a pass
    std::mutex listLock;
    int wakeFd = -1; // eventfd: the auto-reset wake event
};

} // namespace Bonjour
