/*
 * Serves DNS-SD replies for the whole process on one thread, which also deletes handlers once
 * their last reference is gone. Handlers enter and leave the thread's list under listLock, and an
 * eventfd wakes the thread to look at the change. It alternates between servePass(), which deletes
 * released handlers and runs the reply callbacks of sockets with data, and waitForWork(), which
 * polls the sockets and the eventfd. A pass drops listLock around a callback or deletion;
 * callbacks run under the dispatch lock instead, which owners also take when letting go.
 */
#include "Bonjour/ProcessResultHandler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace Bonjour
{
namespace
{
std::atomic<int> liveHandlers { 0 };
std::atomic<ProcessResultHandler::HandlerThread*> threadInstance { nullptr };
std::mutex instanceLock;

// Counts the bytes readable without blocking. A failed ioctl counts as none, so servePass() skips
// that socket.
int bytesWaiting(int fd)
{
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}
} // namespace

// --- ProcessResultHandler -------------------------------------------------------

ProcessResultHandler::~ProcessResultHandler()
{
    DNSServiceRefDeallocate(serviceRef); // does nothing for a null reference
    --liveHandlers;
}

ProcessResultHandler::ProcessResultHandler()
{
    ++liveHandlers;
}

void ProcessResultHandler::retain()
{
    ++referenceCount;
}

void ProcessResultHandler::release()
{
    // A handler that was never retained goes too: its count drops from 0 to -1, which is not above
    // zero.
    if (--referenceCount > 0)
        return;
    HandlerThread::getInstance()->queueForDeletion(this);
}

bool ProcessResultHandler::start()
{
    const int fd = DNSServiceRefSockFD(serviceRef);
    if (fd < 0)
    {
        std::cerr << "mDNS service is not available." << std::endl;
        return false;
    }
    HandlerThread* thread = HandlerThread::getInstance();
    {
        std::lock_guard<std::mutex> guard(thread->listLock);
        socket = fd;
    }
    thread->add(this);
    return true;
}

void ProcessResultHandler::stop()
{
    // Loads the instance directly, since getInstance() would create a thread just to unregister
    // from it.
    HandlerThread* thread = threadInstance.load();
    if (thread == nullptr)
    {
        socket = -1;
        return;
    }
    thread->remove(this);
}

std::recursive_mutex& ProcessResultHandler::dispatchLock()
{
    static std::recursive_mutex* const lock = new std::recursive_mutex; // outlives every thread
    return *lock;
}

int ProcessResultHandler::getLiveCount()
{
    return liveHandlers.load();
}

// --- HandlerThread --------------------------------------------------------------

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::getInstance()
{
    if (HandlerThread* existing = threadInstance.load(std::memory_order_acquire))
        return existing;
    std::lock_guard<std::mutex> guard(instanceLock);
    // Another caller may have created the thread while this one waited for the lock, hence the
    // second check. The pointer is published only after start(), so the unlocked fast path above
    // never returns a thread that has yet to be started.
    if (threadInstance.load() == nullptr)
    {
        auto* thread = new HandlerThread;
        thread->start(5, 2, -1);
        threadInstance.store(thread, std::memory_order_release);
    }
    return threadInstance.load();
}

ProcessResultHandler::HandlerThread::HandlerThread()
    : Calypter::Thread("Bonjour"), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

// Unpublishes the instance first, so that a later getInstance() creates a new thread instead of
// returning this one. wake() then ends a poll that could otherwise last up to idleWaitMs.
ProcessResultHandler::HandlerThread::~HandlerThread()
{
    {
        std::lock_guard<std::mutex> guard(instanceLock);
        HandlerThread* self = this;
        threadInstance.compare_exchange_strong(self, nullptr);
    }
    requestStop();
    wake();
    stop(defaultStopWaitMs);

    // Released handlers that the last pass did not reach; registered ones
    // still belong to their owners.
    std::lock_guard<std::mutex> guard(listLock);
    for (ProcessResultHandler* handler : handlers)
        if (handler != nullptr && handler->removed)
            delete handler;
    handlers.clear();
    if (wakeFd >= 0)
        close(wakeFd);
}

void ProcessResultHandler::HandlerThread::wake()
{
    const uint64_t one = 1;
    if (wakeFd >= 0)
        (void) !write(wakeFd, &one, sizeof one);
}

void ProcessResultHandler::HandlerThread::add(ProcessResultHandler* handler)
{
    {
        std::lock_guard<std::mutex> guard(listLock);
        if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end())
            handlers.push_back(handler);
        handler->removed = false;
        // Registering again puts a socket that was left out after a hang-up back into the poll.
        handler->hungUp = false;
    }
    wake();
}

void ProcessResultHandler::HandlerThread::remove(ProcessResultHandler* handler)
{
    {
        std::lock_guard<std::mutex> guard(listLock);
        if (handler->socket >= 0)
            std::replace(handlers.begin(), handlers.end(), handler, static_cast<ProcessResultHandler*>(nullptr));
        handler->socket = -1;
    }
    wake();
}

void ProcessResultHandler::HandlerThread::queueForDeletion(ProcessResultHandler* handler)
{
    std::lock_guard<std::mutex> guard(listLock);
    // Without a running thread no pass would come to delete the handler, so it is deleted here.
    if (!isThreadRunning())
    {
        delete handler;
        return;
    }
    handler->removed = true;
    // stop() has emptied the place of a registered handler, so it is listed again; one that is
    // still listed only gets the mark.
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end())
        handlers.push_back(handler);
    wake();
}

void ProcessResultHandler::HandlerThread::run()
{
    while (!shouldStop())
    {
        servePass();
        waitForWork();
    }
}

void ProcessResultHandler::HandlerThread::servePass()
{
    std::unique_lock<std::mutex> lock(listLock);
    // Handlers added while the lock is dropped wait for the next pass.
    const std::size_t count = handlers.size();
    for (std::size_t i = 0; i < count && i < handlers.size(); ++i)
    {
        ProcessResultHandler* handler = handlers[i];
        if (handler == nullptr)
            continue;
        if (handler->removed)
        {
            // Emptied before the lock is dropped, so nobody finds a deleted handler in the list.
            handlers[i] = nullptr;
            lock.unlock();
            delete handler; // releases its DNS-SD reference
            lock.lock();
            continue;
        }
        // DNSServiceProcessResult() blocks when there is nothing to read, which would hold up the
        // other handlers and keep the dispatch lock taken.
        if (handler->socket < 0 || bytesWaiting(handler->socket) <= 0)
            continue;
        const DNSServiceRef ref = handler->serviceRef;
        lock.unlock();
        {
            // Only this thread deletes handlers, so the handler outlives the call.
            std::lock_guard<std::recursive_mutex> dispatch(dispatchLock());
            DNSServiceProcessResult(ref); // runs the reply callback
        }
        lock.lock();
    }
    handlers.erase(std::remove(handlers.begin(), handlers.end(), nullptr), handlers.end());
}

void ProcessResultHandler::HandlerThread::waitForWork()
{
    std::vector<pollfd> fds;
    std::vector<ProcessResultHandler*> polled;
    // The wake event takes place 0, so the handler of fds[i] is polled[i - 1].
    fds.push_back({ wakeFd, POLLIN, 0 });
    {
        std::lock_guard<std::mutex> guard(listLock);
        for (ProcessResultHandler* handler : handlers)
        {
            if (handler == nullptr || handler->removed || handler->socket < 0 || handler->hungUp)
                continue;
            fds.push_back({ handler->socket, POLLIN, 0 });
            polled.push_back(handler);
        }
    }
    // Sockets close only when handlers are deleted, which happens on this
    // thread, so the descriptors stay valid during the poll.
    const int ready = poll(fds.data(), fds.size(), idleWaitMs);
    if (ready <= 0)
        return;
    if (fds[0].revents & POLLIN)
    {
        // One read resets the eventfd's counter, so three wake() calls before it cost a single
        // extra pass.
        uint64_t value = 0;
        (void) !read(wakeFd, &value, sizeof value);
    }
    std::lock_guard<std::mutex> guard(listLock);
    for (std::size_t i = 1; i < fds.size(); ++i)
    {
        // A socket at its end (or in error) with nothing to read would wake
        // every poll at once: leave it out until the handler registers again.
        if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) && bytesWaiting(fds[i].fd) <= 0)
            polled[i - 1]->hungUp = true;
    }
}

} // namespace Bonjour
