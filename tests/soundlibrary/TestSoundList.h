#pragma once

#include "Database/SoundListBase.h"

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
        appendChild(&items);
    }
    ~TestSoundList() override
    {
        clearItems();
        removeChildren(indexOfChild(&items), 1, false);
    }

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
        items.appendChild(item);
        return item;
    }
    /** Item index i leaves the list (notifying) and is freed. */
    void removeItem(int index)
    {
        items.removeChildren(index, 1, false);
        owned.erase(owned.begin() + index);
    }
    void clearItems()
    {
        if (items.getNumChildren() > 0)
            items.removeChildren(0, items.getNumChildren(), false);
        owned.clear();
    }
    /** The item values in list order. */
    std::vector<long long> rowIds() const
    {
        std::vector<long long> values;
        for (int i = 0; i < items.getNumChildren(); ++i)
            values.push_back(static_cast<Item*>(items.getChild(i))->getRowId());
        return values;
    }

    void makeSystemList() { setIsSystem(true); }
    std::string nameText() const { return name.getStoredValue(); }
    std::string notesText() const { return notes.getStoredValue(); }
    void setNameText(const std::string& text) { name.setValue(Calypter::ParameterValue(text), ChangedInternallyDirect); }

    Calypter::ServerObject items{"Items"};

private:
    std::vector<std::unique_ptr<Item>> owned;
};

} // namespace TestSupport
