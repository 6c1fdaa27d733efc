#pragma once

#include "Database/SoundLibraryBase.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPoolBase.h"

#include <string>
#include <type_traits>

namespace Calypter
{

/** A pool of objects of type T (a PoolObject), made with the pool's object
    type name when T takes a name. */
template <class T>
class DynamicObjectPool : public DynamicObjectPoolBase
{
    static_assert(std::is_base_of<PoolObject, T>::value, "pooled objects are PoolObjects");

public:
    using DynamicObjectPoolBase::DynamicObjectPoolBase;

    /** The name given to new objects. */
    virtual std::string objectTypeName() const { return "Pool Object"; }

    /** A T named objectTypeName() (in the pool's context when T takes one),
        or made by its default constructor; a pool of a T that takes further
        arguments overrides this. */
    PoolObject* newObject() override
    {
        if constexpr (std::is_constructible<T, const std::string&>::value)
            return new T(objectTypeName());
        else if constexpr (std::is_constructible<T, Context&, const std::string&>::value)
            return new T(*this->getContext(), objectTypeName());
        else if constexpr (std::is_default_constructible<T>::value)
            return new T();
        else
            return nullptr;
    }

    /** acquire, typed. */
    T* acquireObject(int64_t id, int32_t mode, PoolObject::LoadStatusListener* listener = nullptr)
    {
        return static_cast<T*>(acquire(id, mode, listener));
    }
};

/** A pool that follows the sound library: the pooled object of an updated
    row is taken at once (waiting for a load that runs), bound to the row
    again (setDatabaseRowId, when T has it), then refreshes its metadata
    (refreshFromOwnRow, when T has it) or, when its stored data changed, is
    loaded again in the background, also when a load was running. The
    library must outlive the pool. */
template <class T>
class DynamicObjectPoolListeningToSoundLibrary : public DynamicObjectPool<T>, public SoundLibraryBase::Listener
{
public:
    DynamicObjectPoolListeningToSoundLibrary(const std::string& name, Context& context, SoundLibraryBase& library,
                                             int maxObjects = 0)
        : DynamicObjectPool<T>(name, context, maxObjects), soundLibrary(library)
    {
        soundLibrary.addListener(this);
    }

    ~DynamicObjectPoolListeningToSoundLibrary() override { soundLibrary.removeListener(this); }

    void soundUpdated(SoundLibraryBase&, long long rowId, bool metadataOnly) override
    {
        if (!this->contains(rowId))
            return;
        T* object = static_cast<T*>(this->acquire(rowId, BackgroundLoader::Immediate, nullptr));
        if (object == nullptr)
            return;
        bind(*object, rowId, 0);
        if (metadataOnly)
            refresh(*object, 0);
        else
            this->getLoader().reload(object);
        object->release(false);
    }

private:
    template <class U>
    static auto bind(U& object, long long rowId, int) -> decltype(object.setDatabaseRowId(rowId), void())
    {
        object.setDatabaseRowId(rowId);
    }
    template <class U>
    static void bind(U&, long long, long)
    {
    }
    template <class U>
    static auto refresh(U& object, int) -> decltype(object.refreshFromOwnRow(), void())
    {
        object.refreshFromOwnRow();
    }
    template <class U>
    static void refresh(U&, long)
    {
    }

    SoundLibraryBase& soundLibrary;
};

} // namespace Calypter
