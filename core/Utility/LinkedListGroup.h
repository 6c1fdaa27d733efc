#pragma once

#include "Utility/SharedCount.h"

#include <array>
#include <utility>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

template <typename T>
class LinkedList;

/** The link that an object carries for one kind of list: its neighbours, the
    object itself and the list it is in (null when in none). An object carries
    one link for each group of lists that may hold it, so it stands in at most
    one list of each group. */
template <typename T>
struct ListLink
{
    T* next = nullptr;
    T* previous = nullptr;
    T* owner = nullptr;
    /** The list the object stands in; null when in none. */
    const void* list = nullptr;

    void clear()
    {
        next = nullptr;
        previous = nullptr;
        list = nullptr;
    }
};

/** An intrusive doubly linked list: head oldest, O(1) append, prepend and
    removal. It allocates nothing; the links live in the objects. Not
    thread-safe: one thread changes a list at a time; only size and empty
    may be read from any thread (the meters do). */
template <typename T>
class LinkedList
{
public:
    /** Gives the link that this list uses inside an object. */
    using Accessor = ListLink<T>& (*)(T&);

    explicit LinkedList(Accessor linkOf) : access(linkOf) {}
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    T* head() const { return first; }
    T* tail() const { return last; }
    int32_t size() const { return count; }
    bool empty() const { return count == 0; }
    bool contains(T& object) const { return access(object).list == this; }
    /** The object after this one in its list; null at the tail. */
    T* next(T& object) const { return access(object).next; }

    /** Appends at the tail; the object leaves the list it was in first
        (which must use the same link). */
    void append(T& object)
    {
        unlinkFromAny(object);
        ListLink<T>& link = access(object);
        link.owner = &object;
        link.previous = last;
        link.next = nullptr;
        link.list = this;
        if (last != nullptr)
            access(*last).next = &object;
        else
            first = &object;
        last = &object;
        ++count;
    }

    /** Inserts at the head. */
    void prepend(T& object)
    {
        unlinkFromAny(object);
        ListLink<T>& link = access(object);
        link.owner = &object;
        link.next = first;
        link.previous = nullptr;
        link.list = this;
        if (first != nullptr)
            access(*first).previous = &object;
        else
            last = &object;
        first = &object;
        ++count;
    }

    /** Unlinks the object when it is in this list; false otherwise. */
    bool remove(T& object)
    {
        ListLink<T>& link = access(object);
        if (link.list != this)
            return false;
        if (link.previous != nullptr)
            access(*link.previous).next = link.next;
        else
            first = link.next;
        if (link.next != nullptr)
            access(*link.next).previous = link.previous;
        else
            last = link.previous;
        --count;
        link.clear();
        return true;
    }

    /** Unlinks the object from whatever list of this link kind holds it. */
    void unlinkFromAny(T& object)
    {
        const void* holder = access(object).list;
        if (holder != nullptr)
            const_cast<LinkedList*>(static_cast<const LinkedList*>(holder))->remove(object);
    }

private:
    Accessor access;
    T* first = nullptr;
    T* last = nullptr;
    SharedCount count;
};

/** N intrusive lists indexed by a value of type E, sharing one link kind:
    an object stands in at most one of them. */
template <typename T, std::size_t N, typename E>
class LinkedListGroup
{
public:
    using Accessor = typename LinkedList<T>::Accessor;

    explicit LinkedListGroup(Accessor linkOf) : accessor(linkOf), lists(makeLists(linkOf, std::make_index_sequence<N>{}))
    {
    }
    virtual ~LinkedListGroup() = default;
    LinkedListGroup(const LinkedListGroup&) = delete;
    LinkedListGroup& operator=(const LinkedListGroup&) = delete;

    LinkedList<T>& operator[](E index) { return lists[static_cast<std::size_t>(index)]; }
    const LinkedList<T>& operator[](E index) const { return lists[static_cast<std::size_t>(index)]; }

    /** Unlinks the object from whichever list of the group holds it. */
    void remove(T& object) { lists[0].unlinkFromAny(object); }
    /** Removes the object and appends it at the tail of list index. */
    void moveTo(T& object, E index) { (*this)[index].append(object); }
    /** Removes the object and inserts it at the head of list index. */
    void moveToHead(T& object, E index) { (*this)[index].prepend(object); }
    /** The index of the list that holds the object; -1 when none does. */
    int indexOf(T& object) const
    {
        const void* holder = accessor(object).list;
        for (std::size_t i = 0; i < N; ++i)
            if (holder == &lists[i])
                return static_cast<int>(i);
        return -1;
    }
    bool isIn(T& object, E index) const { return (*this)[index].contains(object); }

private:
    template <std::size_t... I>
    static std::array<LinkedList<T>, N> makeLists(Accessor linkOf, std::index_sequence<I...>)
    {
        return {{(static_cast<void>(I), LinkedList<T>(linkOf))...}};
    }

    Accessor accessor;
    std::array<LinkedList<T>, N> lists;
};

} // namespace Calypter
