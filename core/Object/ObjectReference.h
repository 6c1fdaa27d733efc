#pragma once

#include "Object/Object.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Calypter
{

/** One counted reference to an object (Object::retain / Object::release):
    a copy adds a reference, destruction or reset drops it, a move hands it
    over. Null is allowed. Not thread-safe itself: one handle belongs to one
    thread at a time; the object's count is guarded by the object. */
template <class T>
class ObjectReference
{
public:
    ObjectReference() = default;
    ObjectReference(std::nullptr_t) {}

    /** Adds a reference to object (none for null). */
    explicit ObjectReference(T* object) : object(object) { Object::retainObject(object); }

    /** Takes over a reference the caller already holds. */
    static ObjectReference adopt(T* object)
    {
        ObjectReference reference;
        reference.object = object;
        return reference;
    }

    ObjectReference(const ObjectReference& other) : object(other.object) { Object::retainObject(object); }
    ObjectReference(ObjectReference&& other) noexcept : object(other.object) { other.object = nullptr; }

    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    ObjectReference(ObjectReference<U>&& other) noexcept : object(other.detach())
    {
    }

    ObjectReference& operator=(ObjectReference other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }

    ~ObjectReference() { Object::releaseObject(object); }

    /** Drops the reference now. */
    void reset() { ObjectReference().swap(*this); }
    /** Hands the reference to the caller, who releases it later. */
    T* detach()
    {
        T* held = object;
        object = nullptr;
        return held;
    }
    void swap(ObjectReference& other) noexcept { std::swap(object, other.object); }

    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }

    friend bool operator==(const ObjectReference& a, const ObjectReference& b) { return a.object == b.object; }
    friend bool operator!=(const ObjectReference& a, const ObjectReference& b) { return a.object != b.object; }

private:
    T* object = nullptr;
};

} // namespace Calypter
