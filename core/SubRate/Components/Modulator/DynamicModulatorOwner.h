#pragma once

#include "Object/Object.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** A modulator owner (a performance, program, audio track or patch): a
    modulation context with the list L ("Modulators") whose slots publish the
    source ids first id to last id, and the context's "Modulation Matrix".
    The concrete owner appends the list and the matrix as its children and
    answers getOwnerObject. The context's source descriptors announce every
    change of the list and of a slot's "Name" or "Type". Edit side; source
    look-ups also on the engine's threads, reading only. */
template <class L>
class DynamicModulatorOwner : public ModulationContext
{
public:
    /** sourceDescriptorName, targetDescriptorName: static texts (not copied).
        parent: not owned, may be null. */
    DynamicModulatorOwner(Context* engineContext, ModulationContext* parent, const char* sourceDescriptorName,
                          const char* targetDescriptorName, int32_t firstId, int32_t lastId,
                          const std::string& namePrefix)
        : ModulationContext(engineContext, parent, sourceDescriptorName, targetDescriptorName),
          updater(modulators, *this), modulators(firstId, lastId - firstId + 1, namePrefix), firstSourceId(firstId)
    {
        modulators.addListener(&updater);
    }

    /** The list stops telling the source descriptors; the slots go with it. */
    ~DynamicModulatorOwner() override { modulators.removeListener(&updater); }

    int32_t getMaxSourceId() const override { return firstSourceId + modulators.getIdCount() - 1; }
    /** Slot k = (id - first id) / 4 of the list, when it exists and its
        modulator has the id's output ((id - 2) mod 4 above 318, else 0). */
    ModulationSource* findLocalSource(int32_t sourceId) const override
    {
        if (sourceId < firstSourceId || sourceId >= firstSourceId + modulators.getIdCount())
            return nullptr;
        auto* slot = modulators.getSlot((sourceId - firstSourceId) / L::idsPerSlot);
        const int32_t output = sourceId > 318 ? (sourceId - 2) % L::idsPerSlot : 0;
        return slot != nullptr && slot->hasOutput(output) ? slot : nullptr;
    }

    L& getModulatorList() { return modulators; }
    const L& getModulatorList() const { return modulators; }

private:
    /** Has the context's source descriptors announce a change when slots
        come, go or move and when a slot's "Name" or "Type" changes; it
        listens to those two of every slot added. */
    class SourceDescriptorUpdater : public Object::Listener
    {
    public:
        SourceDescriptorUpdater(L& modulatorList, ModulationContext& ownerContext)
            : list(modulatorList), owner(ownerContext)
        {
        }
        SourceDescriptorUpdater(const SourceDescriptorUpdater&) = delete;
        SourceDescriptorUpdater& operator=(const SourceDescriptorUpdater&) = delete;

        void objectChildAdded(Object* object, int startIndex, int count) override
        {
            if (object != &list)
                return;
            for (int i = startIndex; i < startIndex + count; ++i)
                if (auto* slot = list.getSlot(i))
                {
                    slot->getNameParameter().addListener(this);
                    slot->getTypeParameter().addListener(this);
                }
            owner.refreshSourceDescriptors();
        }
        void objectChildRemoved(Object*, int, int) override { owner.refreshSourceDescriptors(); }
        void objectChildRearranged(Object*, const std::vector<int>&) override { owner.refreshSourceDescriptors(); }
        void objectChildChanged(Object*, int, Object*) override { owner.refreshSourceDescriptors(); }
        void objectValueChanged(Object*, int) override { owner.refreshSourceDescriptors(); }

    private:
        L& list;
        ModulationContext& owner;
    };

    // Declared before the list: the slots' parameters it listens to go first.
    SourceDescriptorUpdater updater;
    L modulators;
    const int32_t firstSourceId;
};

} // namespace Calypter
