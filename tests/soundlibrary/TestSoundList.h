#pragma once

#include "SoundLibrary/SoundListBase.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport
{

/** A concrete sound list: the base's fields plus the group "Items", whose
    items it owns and stores in list order. */
class TestSoundList : public Calypter::SoundListBase
{
public:
    explicit TestSoundList(const std::string& objectName = "Sound List") : SoundListBase(objectName)
    {
        appendChild(items.get());
    }
    ~TestSoundList() override { deleteItemsGroup(); }

    void writeToMessage(Message& message) const override
    {
        writeBaseFields(message);
        for (const auto& item : owned)
            item->writeToMessage(*message.add_item());
    }
    void readFromMessage(const Message& message) override
    {
        readBaseFields(message);
        clearItems();
        for (const auto& stored : message.item())
            appendItem(0)->readFromMessage(stored);
    }

    Item* appendItem(long long rowId)
    {
        owned.push_back(std::make_unique<Item>(std::to_string(owned.size())));
        Item* item = owned.back().get();
        item->setValue(Calypter::ParameterValue(int64_t(rowId)), ChangedInternallyDirect);
        items->appendChild(item);
        return item;
    }
    /** Item index i leaves the list (notifying) and is freed. */
    void removeItem(int index)
    {
        Calypter::Object* child = items->getChild(index);
        items->removeChildren(index, 1, false);
        owned.erase(std::find_if(owned.begin(), owned.end(), [child](const auto& item) { return item.get() == child; }));
    }
    void clearItems()
    {
        if (items != nullptr && items->getNumChildren() > 0)
            items->removeChildren(0, items->getNumChildren(), false);
        owned.clear();
    }
    /** The items and then "Items" itself are deleted (the list has none then). */
    void deleteItemsGroup()
    {
        clearItems();
        if (items == nullptr)
            return;
        removeChildren(indexOfChild(items.get()), 1, false);
        items.reset();
    }
    /** The item values in list order. */
    std::vector<long long> rowIds() const
    {
        std::vector<long long> values;
        for (int i = 0; items != nullptr && i < items->getNumChildren(); ++i)
            values.push_back(static_cast<Item*>(items->getChild(i))->getRowId());
        return values;
    }

    void makeSystemList() { setIsSystem(true); }
    std::string nameText() const { return name.getStoredValue(); }
    std::string notesText() const { return notes.getStoredValue(); }
    void setNameText(const std::string& text) { name.setValue(Calypter::ParameterValue(text), ChangedInternallyDirect); }

    std::unique_ptr<Calypter::ServerObject> items = std::make_unique<Calypter::ServerObject>("Items");

private:
    std::vector<std::unique_ptr<Item>> owned;
};

} // namespace TestSupport
