#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <memory>
#include <string>

namespace ZarvProtocolMessage
{
class ObjectInfo;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class ServerObject;

/** The binding of one server object to a record of the sound library, for
    objects whose classes live below the library's layer: the library
    installs the factory that makes the bindings (its record, copied-from
    row, library file and name), and the object forwards its database
    operations to its binding. Without an installed factory an object has
    no binding.

    Threads: the factory may be installed and used from any thread; a
    binding's operations follow the rules of the object's own database
    operations. */
class DatabaseBinding
{
public:
    using Factory = std::unique_ptr<DatabaseBinding> (*)(ServerObject& object);

    /** Installs the factory (null: none). */
    static void setFactory(Factory factory);
    /** A binding of the object made by the installed factory, or null. */
    static std::unique_ptr<DatabaseBinding> create(ServerObject& object);

    virtual ~DatabaseBinding() = default;

    virtual const ZarvProtocolMessage::ObjectInfo* getObjectInfo() const = 0;
    virtual void setObjectInfo(const ZarvProtocolMessage::ObjectInfo& info) = 0;
    virtual Poco::UUID getUuid() const = 0;
    virtual int64_t getDatabaseRowId() const = 0;
    virtual Poco::UUID getCopiedFromDatabaseUuid() const = 0;
    virtual int64_t getCopiedFromDatabaseRowId() const = 0;
    virtual int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) = 0;
    virtual bool copyFromDatabase(int64_t rowId, int changeType) = 0;
    /** The object's "Name" changed: the record takes the new name. */
    virtual void nameChanged(ServerObject& nameParameter) = 0;
    /** The copied-from UUID as 16 bytes for a stored message (bytes
        untouched when no copied-from row is known). */
    virtual void getDatabaseUuid(std::string& bytes) const = 0;
    /** Takes a stored message's copied-from UUID (see getDatabaseUuid). */
    virtual void setDatabaseUuid(const std::string& bytes) = 0;
};

} // namespace Calypter
