#pragma once

#include "Object/DatabaseBinding.h"

#include <memory>

namespace Calypter
{

class ServerObject;

/** The sound library's DatabaseBinding: the record, copied-from row, library
    file and name handling of DatabaseObject, for an object whose class lives
    below the library's layer (a DatabaseBoundObject). The library installs
    create as the binding factory when it is made.

    Threads: as DatabaseObject. */
class LibraryDatabaseBinding : public DatabaseBinding
{
public:
    /** A binding of the object once the library's database is open, else
        null (the object asks again later). */
    static std::unique_ptr<DatabaseBinding> create(ServerObject& object);

    explicit LibraryDatabaseBinding(ServerObject& object);
    ~LibraryDatabaseBinding() override;

    const ZarvProtocolMessage::ObjectInfo* getObjectInfo() const override;
    void setObjectInfo(const ZarvProtocolMessage::ObjectInfo& info) override;
    Poco::UUID getUuid() const override;
    int64_t getDatabaseRowId() const override;
    Poco::UUID getCopiedFromDatabaseUuid() const override;
    int64_t getCopiedFromDatabaseRowId() const override;
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override;
    bool copyFromDatabase(int64_t rowId, int changeType) override;
    void nameChanged(ServerObject& nameParameter) override;
    void getDatabaseUuid(std::string& bytes) const override;
    void setDatabaseUuid(const std::string& bytes) override;

private:
    class Host;
    class Record;

    std::unique_ptr<Record> record;
};

} // namespace Calypter
