/*
 * Gives an object of a lower layer the database behaviour of DatabaseObject without that object
 * deriving from it. The binding's virtual calls go to a Record, whose DatabaseObject logic works
 * on a Host, and the Host answers from the bound object's own storage, context and undo.
 * Notifications run the other way: the Host listens to itself and has the bound object announce
 * the change. The bound object is held by reference throughout, so it must outlive the binding.
 */
#include "SoundLibrary/LibraryDatabaseBinding.h"

#include "Object/CopyFromDatabaseAction.h"
#include "SoundLibrary/DatabaseObject.h"

namespace Calypter
{

/** Stands in for the bound object inside a DatabaseObject: the storage, the
    context, undo and edits, the "Name" child and the data types are the
    object's, and the info and row notifications are passed on to it. */
class LibraryDatabaseBinding::Host : public ServerObject, private Object::Listener
{
public:
    // Registering the host as its own listener is what leads changes made to the record into the
    // two callbacks below; without it the bound object's listeners would hear nothing of them.
    explicit Host(ServerObject& object) : ServerObject(object.getName()), target(object) { addListener(this); }
    // The Listener base is destroyed before the ServerObject base, so the registration has to end
    // here or the object part would briefly keep a pointer to a destroyed listener.
    ~Host() override { removeListener(this); }

    std::string getStorageTypeName() const override { return target.getStorageTypeName(); }
    int32_t getStorageVersion() const override { return target.getStorageVersion(); }
    bool isStorable() const override { return target.isStorable(); }
    bool readFromBuffer(const std::string& bytes) override { return target.readFromBuffer(bytes); }
    bool canReadFromBuffer(const std::string& bytes) const override { return target.canReadFromBuffer(bytes); }
    bool writeToBuffer(std::string& bytes) const override { return target.writeToBuffer(bytes); }
    void writeToStream(CodedStreamOutput& output) const override { target.writeToStream(output); }
    bool readFromStream(CodedStreamInput& input) override { return target.readFromStream(input); }
    void addExtraPayloadInfo(ZarvProtocolMessage::FileInfo& info) const override { target.addExtraPayloadInfo(info); }
    bool acceptExtraPayloadInfo(const ZarvProtocolMessage::FileInfo& info, int index) override
    {
        return target.acceptExtraPayloadInfo(info, index);
    }
    bool readExtraSection(CodedStreamInput& input, const ZarvProtocolMessage::PayloadInfo& entry) override
    {
        return target.readExtraSection(input, entry);
    }
    void writeExtraSections(CodedStreamOutput& output) const override { target.writeExtraSections(output); }

    const int32_t* getDatabaseTypes() const override { return target.getDatabaseTypes(); }
    Context* getContext() const override { return target.getContext(); }
    UndoManagerBase* getUndoManager() override { return target.getUndoManager(); }
    void runEdit(const Job& job) override { target.runEdit(job); }
    Object* findChildByName(const std::string& name) const override { return target.findChildByName(name); }

    ServerObject& getTarget() const { return target; }

private:
    // The argument is the host, which users of the bound object do not know, so it is dropped and
    // the target notifies in its own name.
    void objectInfoChanged(Object*) override { target.notifyInfoChanged(); }
    void objectDatabaseIdChanged(Object*, bool changedDuringWrite) override
    {
        target.notifyDatabaseIdChanged(changedDuringWrite);
    }

    ServerObject& target;
};

/** The DatabaseObject of the binding; an undoable read goes through the bound object. */
class LibraryDatabaseBinding::Record : public DatabaseObject<Host>
{
public:
    explicit Record(ServerObject& object) : DatabaseObject<Host>(object) {}

    UndoableAction* createCopyFromDatabaseAction(int64_t rowId) override
    {
        // The action gets the bound object and not this record, because the record dies with the
        // binding while an undo step may be kept for longer.
        return new CopyFromDatabaseAction(getTarget(), rowId);
    }
};

std::unique_ptr<DatabaseBinding> LibraryDatabaseBinding::create(ServerObject& object)
{
    // getInstance makes the library when there is none yet, but its database object exists only
    // once start-up has made it, so both pointers are tested.
    SoundLibrary* library = SoundLibrary::getInstance();
    if (library == nullptr || library->getDatabase() == nullptr)
        return nullptr;
    return std::make_unique<LibraryDatabaseBinding>(object);
}

LibraryDatabaseBinding::LibraryDatabaseBinding(ServerObject& object) : record(std::make_unique<Record>(object)) {}

// Defined here because Record is incomplete in the header, and unique_ptr needs the complete type
// to delete it.
LibraryDatabaseBinding::~LibraryDatabaseBinding() = default;

const ZarvProtocolMessage::ObjectInfo* LibraryDatabaseBinding::getObjectInfo() const
{
    return record->getObjectInfo();
}

void LibraryDatabaseBinding::setObjectInfo(const ZarvProtocolMessage::ObjectInfo& info)
{
    record->setObjectInfo(info);
}

Poco::UUID LibraryDatabaseBinding::getUuid() const
{
    return record->getUuid();
}

int64_t LibraryDatabaseBinding::getDatabaseRowId() const
{
    return record->getDatabaseRowId();
}

Poco::UUID LibraryDatabaseBinding::getCopiedFromDatabaseUuid() const
{
    return record->getCopiedFromDatabaseUuid();
}

int64_t LibraryDatabaseBinding::getCopiedFromDatabaseRowId() const
{
    return record->getCopiedFromDatabaseRowId();
}

int64_t LibraryDatabaseBinding::writeToDatabase(int64_t rowId, const Poco::UUID& uuid)
{
    return record->writeToDatabase(rowId, uuid);
}

bool LibraryDatabaseBinding::copyFromDatabase(int64_t rowId, int changeType)
{
    return record->copyFromDatabase(rowId, changeType);
}

// Feeds the name change into the parameter callback of DatabaseObject, as if it came from a child
// of the record itself.
void LibraryDatabaseBinding::nameChanged(ServerObject& nameParameter)
{
    record->onParameterChanged(&nameParameter);
}

void LibraryDatabaseBinding::getDatabaseUuid(std::string& bytes) const
{
    record->getDatabaseUuid(bytes);
}

void LibraryDatabaseBinding::setDatabaseUuid(const std::string& bytes)
{
    record->setDatabaseUuid(bytes);
}

} // namespace Calypter
