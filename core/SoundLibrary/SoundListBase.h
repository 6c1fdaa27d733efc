#pragma once

#include "Database/SoundList.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DatabaseIdParameter.h"
#include "Parameter/StringParameter.h"
#include "SoundLibrary/DatabaseObject.h"

#include <string>

namespace Calypter
{

/** A named, annotated list of references to programs and performances of the
    sound library, itself stored in the library (data type 16). The base
    holds the children "Name" and "Notes" and the system flag; a product's
    concrete list adds the group "Items", whose children are Item objects in
    list order, and supplies writeToMessage and readFromMessage, with
    writeBaseFields and readBaseFields for the fields the base owns.

    In memory an item holds a rowid; stored, it holds the UUID of that row, so
    a stored list survives a rebuilt database.

    Threads: edited like every server object, under the engine context's
    lock; no lock of its own. */
class SoundListBase : public DatabaseObject<TypedStorableObjectBase<ZarvProtocolMessage::SoundList, ServerObject>>
{
public:
    using Message = ZarvProtocolMessage::SoundList;

    /** One reference of a list: a rowid of the sound table (0 for none), with
        the process's SoundListItemParameterDescriptor. */
    class Item : public TypedStorableObjectBase<ZarvProtocolMessage::SoundList_Item, DatabaseIdParameter>
    {
    public:
        explicit Item(const std::string& name);

        /** uuid = the 16 bytes of the UUID of the item's row; 16 zero bytes
            when there is no such row. */
        void writeToMessage(ZarvProtocolMessage::SoundList_Item& message) const override;
        /** A uuid of exactly 16 bytes sets the value to the rowid holding it
            (0 when none does), without undo; any other length changes
            nothing. */
        void readFromMessage(const ZarvProtocolMessage::SoundList_Item& message) override;
    };

    explicit SoundListBase(const std::string& name);
    ~SoundListBase() override;

    /** {DATA_TYPE_SOUND_LIST, 0}. */
    const int32_t* getDatabaseTypes() const override;
    /** product = the running product's family name. */
    void fillObjectInfo(ObjectInfo& info) override;

    /** name, note and is_system; copied_from_uuid when the list is bound to
        a copied-from row (left as it was otherwise). */
    void writeBaseFields(Message& message) const;
    /** A list that is not a system list takes name; every list takes note
        (both without undo); then the copied-from row becomes the row whose
        UUID is copied_from_uuid (none when there is no such row or the bytes
        are not 16). */
    void readBaseFields(const Message& message);

    /** Keeps the list's stored form in memory (replacing an earlier one). */
    void saveSnapshot();
    /** Reads the kept form back and forgets it; nothing without one. */
    void restoreSnapshot();
    bool hasSnapshot() const { return !snapshot.empty(); }

    bool getIsSystem() const { return isSystem; }

protected:
    void setIsSystem(bool system) { isSystem = system; }

    StringParameter name;
    StringParameter notes;

private:
    bool isSystem = false;
    std::string snapshot;
};

} // namespace Calypter
