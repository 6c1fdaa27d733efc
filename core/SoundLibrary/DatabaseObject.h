#pragma once

#include "API/Message/ObjectMessages.pb.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "Object/CopyFromDatabaseAction.h"
#include "Object/ServerObject.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Undo/UndoManagerBase.h"
#include "Utility/ObjectUuid.h"
#include "Utility/StorageTypeName.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace Calypter
{

/** A server object class T bound to one record of the sound library and to
    the library file that holds the object's data: it writes itself as a
    record and file (writeToDatabase), reads itself back from a row
    (copyFromDatabase), keeps the record's ObjectInfo and its "Name"
    parameter in step, and remembers the row it was last copied from or
    saved to (the copied-from UUID of the model messages).

    An object for which isLibraryRecord answers true (a pooled performance)
    is the record it is bound to; any other object is a copy that is unbound
    again after it wrote a new row and only remembers that row.

    Threads: writeToDatabase runs under the context's write lock; the
    object's own mutex guards the record and the copied-from fields and is
    never held while the database or a file is used or listeners are told.
    The library's notifications may come on any thread. The library (the
    process's SoundLibrary) must be initialised before any of these
    operations runs. */
template <class T>
class DatabaseObject : public T, public SoundLibraryBase::Listener
{
public:
    using Record = ZarvProtocolMessage::SoundDatabase::Record;
    using ObjectInfo = ZarvProtocolMessage::ObjectInfo;
    using RowIds = SoundLibraryBase::RowIds;

    template <class... Args>
    explicit DatabaseObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }

    /** Leaves the library's listener list. */
    ~DatabaseObject() override
    {
        if (listeningToLibrary.load())
            if (SoundLibrary* library = SoundLibrary::getInstance())
                library->removeListener(this);
    }

    // --- Object operations -----------------------------------------------------------
    /** The record's ObjectInfo; an unbound copy first refreshes it once from
        its copied-from row. The pointer stays valid while the object lives. */
    const ObjectInfo* getObjectInfo() const override
    {
        if (!isLibraryRecord() && getCopiedFromDatabaseRowId() != 0 && !listeningToLibrary.load())
        {
            refreshInfoFromRow(getCopiedFromDatabaseRowId());
            joinLibrary();
        }
        return &record.info();
    }

    /** Replaces the ObjectInfo, keeping the object's own UUID. */
    void setObjectInfo(const ObjectInfo& info) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            const std::string ownUuid = record.info().uuid();
            *record.mutable_info() = info;
            record.mutable_info()->set_uuid(ownUuid);
        }
        setNameFromRecord();
        this->notifyInfoChanged();
    }

    /** The UUID of the ObjectInfo when it has 16 bytes, else the null UUID. */
    Poco::UUID getUuid() const override
    {
        std::lock_guard<std::mutex> guard(lock);
        Poco::UUID uuid;
        uuidFromBytes(record.info().uuid(), uuid);
        return uuid;
    }

    int64_t getDatabaseRowId() const override
    {
        std::lock_guard<std::mutex> guard(lock);
        return record.id();
    }

    Poco::UUID getCopiedFromDatabaseUuid() const override
    {
        std::lock_guard<std::mutex> guard(lock);
        return copiedFromUuid;
    }

    int64_t getCopiedFromDatabaseRowId() const override
    {
        std::lock_guard<std::mutex> guard(lock);
        return copiedFromRowId;
    }

    /** Names the row that holds the UUID as the copied-from row (0 when no
        row holds it). */
    virtual void setCopiedFromDatabaseUuid(const Poco::UUID& uuid)
    {
        const long long row = rowOfUuid(uuid);
        std::lock_guard<std::mutex> guard(lock);
        copiedFromUuid = uuid;
        copiedFromRowId = row;
    }

    /** writeToDatabase with the UUID given. */
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override { return writeToDatabase(rowId, &uuid); }

    /** Writes the object as a library record and file, under the context's
        write lock. The row: rowId when not 0; else the row of newUuid when
        one is given (a new row when none holds it); else a new row with a new
        time-based UUID. A null newUuid takes the row's UUID (or a new one).
        The library file is written first (temporary file, then renamed): when
        that fails nothing reaches the database, the object keeps its row and
        UUID, and the answer is 0. Otherwise the answer is the row written; an
        object that is no library record is unbound from a new row and names
        it as its copied-from row. The library hears soundsAdded for a new
        row, soundsChanged for an existing one. Database errors are the
        connector's exceptions. */
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID* newUuid)
    {
        Context::WriteLock exclusive(this->getContext());
        BusyScope busyScope(busy, 1);
        SoundLibrary& library = requireLibrary();
        SoundDatabase& table = *library.getDatabase();
        const uint64_t now = static_cast<uint64_t>(Poco::Timestamp().epochTime());

        Record next;
        {
            std::lock_guard<std::mutex> guard(lock);
            next = record;
        }
        const int64_t oldRowId = next.id();
        Poco::UUID uuid;
        uuidFromBytes(next.info().uuid(), uuid);
        const auto rowUuidOrNew = [&table](long long row) {
            Poco::UUID held = row != 0 ? table.getUuidForRowId(row) : Poco::UUID::null();
            return held.isNull() ? Poco::UUIDGenerator::defaultGenerator().create() : held;
        };
        if (rowId != 0)
        {
            next.set_id(rowId);
            if (newUuid != nullptr && !newUuid->isNull())
                uuid = *newUuid;
            else if (newUuid != nullptr || uuid.isNull())
                uuid = rowUuidOrNew(rowId);
        }
        else if (newUuid != nullptr)
        {
            const long long found = rowOfUuid(*newUuid);
            next.set_id(found);
            uuid = newUuid->isNull() ? rowUuidOrNew(found) : *newUuid;
        }
        else
        {
            next.set_id(0);
            uuid = Poco::UUIDGenerator::defaultGenerator().create();
        }
        const int64_t chosenRowId = next.id();
        ObjectInfo& info = *next.mutable_info();
        uuidToBytes(uuid, *info.mutable_uuid());

        const uint64_t stamp = clockUsable() ? now : 0;
        if (chosenRowId == 0 || (info.created_unix_time() == 0 && stamp != 0))
            info.set_created_unix_time(stamp);
        if (chosenRowId == 0 || stamp != 0)
        {
            info.set_last_modified_unix_time(stamp);
            info.set_last_accessed_unix_time(stamp);
        }
        const int32_t* types = this->getDatabaseTypes();
        const int32_t type = types != nullptr ? types[0] : 0;
        next.set_data_type(ZarvProtocolMessage::SoundDatabase::DataType_IsValid(type)
                               ? static_cast<ZarvProtocolMessage::SoundDatabase::DataType>(type)
                               : ZarvProtocolMessage::SoundDatabase::DATA_TYPE_UNKNOWN);
        // The record is named by "Name" as it stands, also when it was set
        // without telling the object (a default, a constructor).
        if (const Object* name = this->findChildByName("Name"))
            info.set_name(name->getValue().toString());
        fillObjectInfo(info);

        if (!writeLibraryFile(library.classifyObjectUuid(uuid).toString(), info))
            return 0;

        {
            std::lock_guard<std::mutex> guard(lock);
            record = next;
        }
        this->notifyInfoChanged();
        table.insertOrReplaceRecord(next);
        int64_t newRowId = chosenRowId;
        if (newRowId == 0)
        {
            newRowId = table.lastInsertRowId();
            std::lock_guard<std::mutex> guard(lock);
            record.set_id(newRowId);
        }
        FileSystem::getInstance().synchronize();

        if (newRowId != oldRowId)
        {
            if (!isLibraryRecord())
            {
                std::lock_guard<std::mutex> guard(lock);
                copiedFromRowId = newRowId;
                copiedFromUuid = uuid;
                record.set_id(0);
                record.mutable_info()->clear_uuid();
            }
            databaseRowIdChanged(oldRowId, newRowId);
            this->notifyDatabaseIdChanged(true);
        }
        const RowIds rows(newRowId, newRowId + 1);
        if (chosenRowId == 0)
            library.notifyRowsAdded(rows);
        else
            library.notifyRowsChanged(rows);
        joinLibrary();
        return newRowId;
    }

    /** Reads the object from the row: by a user's action through the undo
        manager (a CopyFromDatabaseAction, so it can be undone), otherwise as
        a structural edit (runEdit). False when the row or the object's data
        cannot be read. */
    bool copyFromDatabase(int64_t rowId, int changeType) override
    {
        if (changeType == ZarvProtocolMessage::OBJECT_CHANGED_BY_USER_ACTION)
        {
            UndoableAction* action = createCopyFromDatabaseAction(rowId);
            UndoManagerBase* undoManager = this->getUndoManager();
            if (undoManager == nullptr)
            {
                delete action;
                return false;
            }
            return undoManager->perform(action, std::string());
        }
        bool result = false;
        this->runEdit([&] { result = copyFromDatabaseRow(rowId, rowId == getDatabaseRowId()); });
        return result;
    }

    /** A change of the "Name" parameter becomes the ObjectInfo's name. */
    void onParameterChanged(ServerObject* child) override
    {
        T::onParameterChanged(child);
        if (child == nullptr || child->getName() != "Name")
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            record.mutable_info()->set_name(child->getValue().toString());
        }
        this->notifyInfoChanged();
    }

    // --- Added operations --------------------------------------------------------------
    /** Puts the class's own metadata into the ObjectInfo about to be written. */
    virtual void fillObjectInfo(ObjectInfo& /*info*/) {}
    /** Whether the object is itself the record it is bound to. */
    virtual bool isLibraryRecord() const { return false; }
    virtual void setDatabaseRowId(int64_t rowId)
    {
        std::lock_guard<std::mutex> guard(lock);
        record.set_id(rowId);
    }

    /** Reads the row's record and the object's data: from the library file
        of the row's UUID, or, for a built-in object without one, from its
        collection file at the object index of UUID bytes 12 to 15. The object
        changes only once its data was read (the name of the record wins over
        the file's); unless sameRow, it keeps its own row id and UUID and
        names the row as its copied-from row. False, object untouched, when
        the row or the data cannot be read. */
    virtual bool copyFromDatabaseRow(int64_t rowId, bool sameRow)
    {
        BusyScope busyScope(busy, 2);
        SoundLibrary& library = requireLibrary();
        Record next;
        if (!library.getDatabase()->selectRecordByRowId(ZarvProtocolMessage::SoundDatabase::COLUMN_ID, rowId, next))
            return false;
        Poco::UUID sourceUuid;
        uuidFromBytes(next.info().uuid(), sourceUuid);
        bool bindingChanged = false;
        if (!sameRow)
        {
            std::lock_guard<std::mutex> guard(lock);
            next.mutable_info()->set_uuid(record.info().uuid());
            next.set_id(record.id());
            bindingChanged = rowId != copiedFromRowId;
        }

        if (!readObjectData(library, sourceUuid))
            return false;

        {
            std::lock_guard<std::mutex> guard(lock);
            record = next;
            if (bindingChanged)
            {
                copiedFromUuid = sourceUuid;
                copiedFromRowId = rowId;
            }
        }
        setNameFromRecord();
        this->notifyInfoChanged();
        joinLibrary();
        if (bindingChanged)
        {
            Context::WriteLock exclusive(this->getContext());
            this->notifyDatabaseIdChanged(false);
        }
        return true;
    }

    /** The row id of the object's record changed by a write; nothing here. */
    virtual void databaseRowIdChanged(int64_t /*oldRowId*/, int64_t /*newRowId*/) {}

    /** A new action reading the object from the row. */
    virtual UndoableAction* createCopyFromDatabaseAction(int64_t rowId)
    {
        return new CopyFromDatabaseAction(*this, rowId);
    }

    // --- Helpers of the model messages ----------------------------------------------------
    /** The copied-from UUID as 16 bytes (empty for the null UUID) when a
        copied-from row is known; bytes untouched otherwise. */
    void getDatabaseUuid(std::string& bytes) const
    {
        std::lock_guard<std::mutex> guard(lock);
        if (copiedFromRowId != 0)
            uuidToBytesIfSet(copiedFromUuid, bytes);
    }

    /** Takes a message's copied-from UUID: 16 bytes name that UUID and the
        row that holds it (0 when none); anything else clears both. Ignored
        while the object is being read from the database. Listeners hear of
        a changed row under the context's write lock. */
    void setDatabaseUuid(const std::string& bytes)
    {
        if (busy.load() == 2)
            return;
        Poco::UUID uuid;
        const bool valid = uuidFromBytes(bytes, uuid);
        const long long row = valid ? rowOfUuid(uuid) : 0;
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            changed = row != copiedFromRowId;
            copiedFromUuid = valid ? uuid : Poco::UUID::null();
            copiedFromRowId = row;
        }
        if (changed)
        {
            Context::WriteLock exclusive(this->getContext());
            this->notifyDatabaseIdChanged(false);
        }
    }

    /** Sets the "Name" child (if any) to the record's name, directly. */
    void setNameFromRecord()
    {
        Object* name = this->findChildByName("Name");
        if (name == nullptr)
            return;
        std::string text;
        {
            std::lock_guard<std::mutex> guard(lock);
            text = record.info().name();
        }
        name->setValue(ParameterValue(text), Object::ChangedInternallyDirect);
    }

    /** For a bound object: the ObjectInfo again from its own row, the name
        from it, and the listeners told. */
    void refreshFromOwnRow()
    {
        const int64_t rowId = getDatabaseRowId();
        if (rowId == 0)
            return;
        refreshInfoFromRow(rowId);
        setNameFromRecord();
        this->notifyInfoChanged();
    }

    /** A library record refreshes its ObjectInfo when its row changed
        (not while it writes itself). */
    void soundsChanged(SoundLibraryBase&, const RowIds& rows) override
    {
        if (busy.load() == 1 || !listeningToLibrary.load() || !isLibraryRecord())
            return;
        const int64_t rowId = getDatabaseRowId();
        if (rowId == 0 || !rows.contains(rowId))
            return;
        refreshFromOwnRow();
    }

    bool isListeningToLibrary() const { return listeningToLibrary.load(); }

protected:
    /** The record, for classes that read more of it. The caller holds no lock
        of the object; a copy. */
    Record getRecord() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return record;
    }

private:
    /** Sets busy for the scope and puts the previous value back. */
    class BusyScope
    {
    public:
        BusyScope(std::atomic<int32_t>& flag, int32_t value) : busy(flag), previous(flag.exchange(value)) {}
        ~BusyScope() { busy.store(previous); }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        std::atomic<int32_t>& busy;
        const int32_t previous;
    };

    static SoundLibrary& requireLibrary()
    {
        SoundLibrary* library = SoundLibrary::getInstance();
        if (library == nullptr || library->getDatabase() == nullptr)
            throw Poco::IllegalStateException("The sound library is not initialised");
        return *library;
    }

    /** The row whose UUID column holds the UUID; 0 without one. */
    static long long rowOfUuid(const Poco::UUID& uuid)
    {
        long long row = 0;
        requireLibrary().getDatabase()->selectColumnValue(ZarvProtocolMessage::SoundDatabase::COLUMN_UUID,
                                                          uuidToBase64(uuid),
                                                          ZarvProtocolMessage::SoundDatabase::COLUMN_ID, row, 0, 1);
        return row;
    }

    bool clockUsable() const
    {
        Context* context = this->getContext();
        const ProductSoundLibrary* product = ProductResources::of(context).soundLibrary;
        return product != nullptr && context != nullptr && product->isClockUsable(*context);
    }

    /** The stored-object file, replacing path whole once written. */
    bool writeLibraryFile(const std::string& path, const ObjectInfo& info) const
    {
        return this->writeStoredObjectFile(path, &info);
    }

    /** Reads the object's data for the UUID from its library file or, for a
        built-in object, from its collection's file. */
    bool readObjectData(SoundLibrary& library, const Poco::UUID& uuid)
    {
        const std::string path = library.classifyObjectUuid(uuid).toString();
        if (!path.empty() && Poco::File(path).exists())
            return this->readStoredObjectFromFile(path, nullptr);
        if (!isBuiltInObjectUuid(uuid))
            return false;
        UuidBytes bytes = uuidByteArray(uuid);
        const uint32_t index = builtInObjectIndex(bytes);
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(BuiltInUuid::objectIndexByte + i)] = 0xFF;
        const std::string collectionPath = library.classifyObjectUuid(uuidFromByteArray(bytes)).toString();
        if (collectionPath.empty() || !Poco::File(collectionPath).exists())
            return false;
        const auto fileIndex = CollectionFileCacheManager::getInstance().getFile(collectionPath);
        if (!fileIndex || index > static_cast<uint32_t>(INT32_MAX))
            return false;
        const ZarvProtocolMessage::FileInfo& header = fileIndex->fileInfo;
        for (int section = 0; section < header.payload_info_size(); ++section)
            if (sameStorageTypeName(header.payload_info(section).type(), this->getStorageTypeName()))
                return this->readStoredObjectFromCollection(collectionPath, section, static_cast<int>(index),
                                                            nullptr);
        return false;
    }

    /** Copies the row's ObjectInfo into the object's, keeping its own UUID. */
    void refreshInfoFromRow(int64_t rowId) const
    {
        Record fresh;
        if (!requireLibrary().getDatabase()->selectRecordByRowId(ZarvProtocolMessage::SoundDatabase::COLUMN_ID, rowId,
                                                                  fresh))
            return;
        std::lock_guard<std::mutex> guard(lock);
        const std::string ownUuid = record.info().uuid();
        *record.mutable_info() = fresh.info();
        record.mutable_info()->set_uuid(ownUuid);
    }

    void joinLibrary() const
    {
        if (listeningToLibrary.exchange(true))
            return;
        SoundLibrary::getInstance()->addListener(const_cast<DatabaseObject*>(this));
    }

    mutable Record record;
    Poco::UUID copiedFromUuid;
    long long copiedFromRowId = 0;
    mutable std::atomic<bool> listeningToLibrary{false};
    std::atomic<int32_t> busy{0};
    mutable std::mutex lock;
};

} // namespace Calypter
