#pragma once

#include "Object/ChildDeleteAction.h"
#include "SubRate/Components/Modulator/ModulationSourceSelectorRecord.h"

#include <memory>
#include <vector>

namespace Calypter
{

/** Slots deleted from a modulator list (T: the slot kind), with the routings
    to exactly the deleted slots recorded on the first perform and put back
    after the undo re-created them. */
template <class T>
class ChildModulatorDeleteAction : public ChildDeleteAction
{
public:
    ChildModulatorDeleteAction(ServerObject& list, int index, int count) : ChildDeleteAction(list, index, count) {}

    /** False when the list or a slot of the range is not found. */
    bool perform() override
    {
        if (records.empty())
        {
            ServerObject* list = getParent();
            if (list == nullptr)
                return false;
            for (int i = getIndex(); i < getIndex() + getCount(); ++i)
            {
                const T* slot = dynamic_cast<const T*>(list->getChild(i));
                if (slot == nullptr)
                {
                    records.clear();
                    return false;
                }
                if (auto record = slot->snapshotRoutings())
                    records.push_back(std::move(record));
            }
        }
        return ChildDeleteAction::perform();
    }

    /** False when the slots cannot be re-created or a recorded selector is
        not found (the others are still set); a redo records anew. */
    bool undo() override
    {
        if (!ChildDeleteAction::undo() || getParent() == nullptr)
            return false;
        bool restored = true;
        for (const auto& record : records)
            restored = record->restore() && restored;
        records.clear();
        return restored;
    }

    int getNumRecords() const { return static_cast<int>(records.size()); }

private:
    std::vector<std::unique_ptr<ModulationSourceSelectorRecord>> records;
};

} // namespace Calypter
