#pragma once

#include "Pool/PoolObject.h"

#include <utility>

namespace Calypter
{

/** Holds at most one use of a pooled object: taking one adds a use, clearing
    or destroying the holder gives it back (see PoolObject::release), moving
    the holder moves the use. Not thread-safe; its owner guards it. */
class PoolObjectReference
{
public:
    PoolObjectReference() = default;
    ~PoolObjectReference() { clear(); }
    PoolObjectReference(const PoolObjectReference&) = delete;
    PoolObjectReference& operator=(const PoolObjectReference&) = delete;
    PoolObjectReference(PoolObjectReference&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    PoolObjectReference& operator=(PoolObjectReference&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            object = std::exchange(other.object, nullptr);
        }
        return *this;
    }

    /** Gives back what it holds, then takes one use of target (none for null). */
    void take(PoolObject* target)
    {
        clear();
        if (target != nullptr)
            target->addUse();
        object = target;
    }
    /** Gives the use back; the object may be gone afterwards. */
    void clear()
    {
        if (PoolObject* held = std::exchange(object, nullptr))
            held->release(false);
    }
    PoolObject* get() const { return object; }
    bool isEmpty() const { return object == nullptr; }

private:
    PoolObject* object = nullptr;
};

} // namespace Calypter
