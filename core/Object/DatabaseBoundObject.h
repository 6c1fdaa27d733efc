#pragma once

#include "Object/DatabaseBinding.h"
#include "Object/ServerObject.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Calypter
{

/** A server object class T bound to a record of the sound library through a
    DatabaseBinding, for classes below the library's layer (the library's
    own classes use DatabaseObject). The binding is made on first use, once
    the object is whole; without the library (no factory installed) the
    object stays unbound and keeps the copied-from UUID of its stored
    message as it was read.

    Threads: the binding is made under the object's own lock; its
    operations as DatabaseObject's. */
template <class T>
class DatabaseBoundObject : public T
{
public:
    static constexpr size_t uuidBytes = 16;

    template <class... Args>
    explicit DatabaseBoundObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }

    const ZarvProtocolMessage::ObjectInfo* getObjectInfo() const override
    {
        DatabaseBinding* bound = binding();
        return bound != nullptr ? bound->getObjectInfo() : T::getObjectInfo();
    }

    void setObjectInfo(const ZarvProtocolMessage::ObjectInfo& info) override
    {
        if (DatabaseBinding* bound = binding())
            bound->setObjectInfo(info);
        else
            T::setObjectInfo(info);
    }

    Poco::UUID getUuid() const override
    {
        DatabaseBinding* bound = binding();
        return bound != nullptr ? bound->getUuid() : T::getUuid();
    }

    int64_t getDatabaseRowId() const override
    {
        DatabaseBinding* bound = binding();
        return bound != nullptr ? bound->getDatabaseRowId() : T::getDatabaseRowId();
    }

    Poco::UUID getCopiedFromDatabaseUuid() const override
    {
        DatabaseBinding* bound = binding();
        return bound != nullptr ? bound->getCopiedFromDatabaseUuid() : T::getCopiedFromDatabaseUuid();
    }

    int64_t getCopiedFromDatabaseRowId() const override
    {
        DatabaseBinding* bound = binding();
        return bound != nullptr ? bound->getCopiedFromDatabaseRowId() : T::getCopiedFromDatabaseRowId();
    }

    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override
    {
        DatabaseBinding* bound = binding();
        return bound != nullptr ? bound->writeToDatabase(rowId, uuid) : T::writeToDatabase(rowId, uuid);
    }

    bool copyFromDatabase(int64_t rowId, int changeType) override
    {
        DatabaseBinding* bound = binding();
        return bound != nullptr ? bound->copyFromDatabase(rowId, changeType) : T::copyFromDatabase(rowId, changeType);
    }

    /** A change of the "Name" parameter becomes the record's name. */
    void onParameterChanged(ServerObject* child) override
    {
        T::onParameterChanged(child);
        if (child == nullptr || child->getName() != "Name")
            return;
        if (DatabaseBinding* bound = binding())
            bound->nameChanged(*child);
    }

    /** The copied-from UUID for a stored message: the binding's; without one
        the 16 bytes last read (bytes untouched when there are none). */
    void getDatabaseUuid(std::string& bytes) const
    {
        if (DatabaseBinding* bound = binding())
        {
            bound->getDatabaseUuid(bytes);
            return;
        }
        std::lock_guard<std::mutex> guard(bindingLock);
        if (unboundUuid.size() == uuidBytes)
            bytes = unboundUuid;
    }

    /** Takes a stored message's copied-from UUID: the binding names its row;
        without one 16 bytes are kept and anything else is dropped. */
    void setDatabaseUuid(const std::string& bytes)
    {
        if (DatabaseBinding* bound = binding())
        {
            bound->setDatabaseUuid(bytes);
            return;
        }
        std::lock_guard<std::mutex> guard(bindingLock);
        unboundUuid = bytes.size() == uuidBytes ? bytes : std::string();
    }

private:
    DatabaseBinding* binding() const
    {
        std::lock_guard<std::mutex> guard(bindingLock);
        if (!bound)
            bound = DatabaseBinding::create(const_cast<DatabaseBoundObject&>(*this));
        return bound.get();
    }

    mutable std::mutex bindingLock;
    mutable std::unique_ptr<DatabaseBinding> bound;
    std::string unboundUuid;
};

} // namespace Calypter
