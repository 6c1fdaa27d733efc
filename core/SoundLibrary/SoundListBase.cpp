/*
 * Converts sound lists and their items between the form in memory and the stored messages. An item
 * swaps its rowid for a UUID when written and looks the rowid up again when read, both through the
 * database of the existing library. The list attaches its name and notes as child parameters and
 * detaches them on destruction. Its snapshot goes through the same buffer form as storing, so
 * restoring replays a normal read.
 */
#include "SoundLibrary/SoundListBase.h"

#include "Database/SoundDatabase.h"
#include "Database/SoundListItemParameterDescriptor.h"
#include "Database/SqlText.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "Utility/ObjectUuid.h"

namespace Calypter
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

namespace
{

// May return null; both item conversions test for that and then treat the reference as having no
// row.
SoundDatabase* libraryTable()
{
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    return library != nullptr ? library->getDatabase() : nullptr;
}

} // namespace

// --- Item ----------------------------------------------------------------------------

SoundListBase::Item::Item(const std::string& itemName) : TypedStorableObjectBase(itemName)
{
    initialise(itemName, SoundListItemParameterDescriptor::getInstance(), ParameterValue(int64_t(0)), 1);
}

void SoundListBase::Item::writeToMessage(ZarvProtocolMessage::SoundList_Item& message) const
{
    Poco::UUID uuid;
    // Rowid 0 means no reference and is not looked up. The null UUID is still written, so the
    // field has its 16 bytes and can be read back as 0.
    if (getRowId() != 0)
        if (SoundDatabase* table = libraryTable())
            uuid = table->getUuidForRowId(getRowId());
    uuidToBytes(uuid, *message.mutable_uuid());
}

void SoundListBase::Item::readFromMessage(const ZarvProtocolMessage::SoundList_Item& message)
{
    Poco::UUID uuid;
    if (!uuidFromBytes(message.uuid(), uuid))
        return;
    // Stays 0 when the UUID is null, unknown or there is no database, so a reference that can't be
    // resolved replaces the item's earlier value with 0.
    long long rowId = 0;
    if (!uuid.isNull())
        if (SoundDatabase* table = libraryTable())
            table->selectColumnValue(Sound::COLUMN_UUID, uuidToBase64(uuid), Sound::COLUMN_ID, rowId, 0, 1);
    setValue(ParameterValue(int64_t(rowId)), ChangedInternallyDirect);
}

// --- List ----------------------------------------------------------------------------

SoundListBase::SoundListBase(const std::string& objectName) : DatabaseObject(objectName)
{
    addParameter(&name, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    addParameter(&notes, "Notes", &NamedDescriptors::soundListNotes(), ParameterValue(std::string()), 1);
}

SoundListBase::~SoundListBase()
{
    // The two parameters are members: detach them before they go.
    const int index = indexOfChild(&name);
    if (index >= 0)
        removeChildren(index, 1, false);
    // Looked up afresh because removing a child shifts those after it: with the name at 0 and the
    // notes at 1, the notes are at 0 by now.
    const int notesIndex = indexOfChild(&notes);
    if (notesIndex >= 0)
        removeChildren(notesIndex, 1, false);
}

const int32_t* SoundListBase::getDatabaseTypes() const
{
    // Static, so the returned pointer stays valid; the 0 ends the list.
    static const int32_t types[] = {Sound::DATA_TYPE_SOUND_LIST, 0};
    return types;
}

void SoundListBase::fillObjectInfo(ObjectInfo& info)
{
    const ProductIdentity* product = ProductResources::installed().identity;
    info.set_product(product != nullptr ? product->getFamilyName() : std::string());
}

void SoundListBase::writeBaseFields(Message& message) const
{
    message.set_name(name.getStoredValue());
    message.set_note(notes.getStoredValue());
    message.set_is_system(isSystem);
    getDatabaseUuid(*message.mutable_copied_from_uuid());
}

void SoundListBase::readBaseFields(const Message& message)
{
    // A system list keeps its own name but still takes the notes. The message's is_system is not
    // read here, so isSystem must already be set when this runs.
    if (!isSystem)
        name.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    notes.setValue(ParameterValue(message.note()), ChangedInternallyDirect);
    setDatabaseUuid(message.copied_from_uuid());
}

void SoundListBase::saveSnapshot()
{
    snapshot.clear();
    writeToBuffer(snapshot);
}

void SoundListBase::restoreSnapshot()
{
    // An empty buffer stands for no snapshot, as in hasSnapshot.
    if (snapshot.empty())
        return;
    readFromBuffer(snapshot);
    // Dropped after use, so a second restore without a new save does nothing.
    snapshot.clear();
}

} // namespace Calypter
