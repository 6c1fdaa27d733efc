#pragma once

#include <atomic>
#include <mutex>

namespace Calypter
{

/** The slot of a process-wide singleton that is created on first use.

    get() creates the object with the given factory under a creation lock;
    other threads wait for it, and a call on the thread that runs the factory
    (a constructor that asks for its own singleton) answers null. A factory
    that throws leaves the slot empty. The singleton's destructor calls
    clear(this), after which the next get() creates a new one.

    Keep one holder per singleton type at namespace scope of its source file.
*/
template <class T>
class SingletonHolder
{
public:
    template <class Factory>
    T* get(Factory&& make)
    {
        if (T* existing = instance.load())
            return existing;
        if (creatingOnThisThread)
            return nullptr;
        std::lock_guard<std::mutex> guard(creationMutex);
        if (T* existing = instance.load())
            return existing;
        T* created = nullptr;
        {
            // Cleared on every way out, so a failed construction does not
            // leave this thread answering null for ever.
            CreationFlag flag;
            created = make();
        }
        instance.store(created);
        return created;
    }

    T* getIfExists() const { return instance.load(); }

    /** Empties the slot when it still holds self. */
    void clear(T* self) { instance.compare_exchange_strong(self, nullptr); }

private:
    struct CreationFlag
    {
        CreationFlag() { creatingOnThisThread = true; }
        ~CreationFlag() { creatingOnThisThread = false; }
    };

    std::atomic<T*> instance{nullptr};
    std::mutex creationMutex;
    static thread_local bool creatingOnThisThread;
};

template <class T>
thread_local bool SingletonHolder<T>::creatingOnThisThread = false;

} // namespace Calypter
