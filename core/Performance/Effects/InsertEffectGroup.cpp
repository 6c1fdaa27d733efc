/*
 * Manages the insert-effect slots of one rack and feeds them to the per-block step. Inserting,
 * removing or rearranging slots renumbers them and republishes their pointers in a fixed atomic
 * array, which the per-block step reads instead of the child list. That step tries the
 * sound-transition lock at most once for the whole group and repeats its last output while that
 * came from idle bypass slots alone and the slot-change count has not moved. A change therefore
 * has to be counted after it is made.
 */
#include "Performance/Effects/InsertEffectGroup.h"

#include "Context/SoundTransitionLock.h"
#include "Context/SynthLimits.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Effects/EffectRackTrack.h"
#include "Performance/Shared/PerformanceServices.h"

#include <algorithm>

namespace Calypter
{

InsertEffectGroup::InsertEffectGroup(Context* context, int32_t containerKind)
    : InsertEffectContainerInfo(context, containerKind), DynamicSizeObjectGroupBase("Insert Effects")
{
}

InsertEffectGroup::~InsertEffectGroup()
{
    // Clearing the owner first takes all slots off the performance's count at once; the removals
    // that follow find no owner and cannot subtract them a second time.
    setOwner(nullptr);
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

Context* InsertEffectGroup::getContext() const
{
    if (Context* context = getEngineContext())
        return context;
    return ServerObject::getContext();
}

DynamicInsertEffect* InsertEffectGroup::getEffect(int index) const
{
    return dynamic_cast<DynamicInsertEffect*>(getChild(index));
}

void InsertEffectGroup::setOwner(PerformanceServices* performance)
{
    PerformanceServices* old = getOwningPerformance();
    if (old != performance)
    {
        if (old != nullptr)
            old->adjustInsertEffectCount(-getNumChildren());
        if (performance != nullptr)
            performance->adjustInsertEffectCount(getNumChildren());
        setOwningPerformance(performance);
    }
    // Runs even when the owner is unchanged, so a repeated call reaches selectors added since the
    // last one.
    updateSignalSelectors(performance);
}

void InsertEffectGroup::setTrack(EffectRackTrack* track)
{
    setOwningTrack(track);
    // The performance is read only at this moment; a track that joins one later needs another call
    // here or to setOwner.
    setOwner(track != nullptr ? track->getPerformanceServices() : nullptr);
}

void InsertEffectGroup::activate(int32_t slot)
{
    activeSlot.store(slot, std::memory_order_relaxed);
    for (int i = 0; i < getNumChildren(); ++i)
        if (DynamicInsertEffect* effect = getEffect(i))
            effect->requestActivation(static_cast<uint8_t>(slot));
}

void InsertEffectGroup::deactivate()
{
    for (int i = 0; i < getNumChildren(); ++i)
        if (DynamicInsertEffect* effect = getEffect(i))
            effect->deactivate();
    activeSlot.store(-1, std::memory_order_relaxed);
}

int InsertEffectGroup::getSlotLimit()
{
    // maxSlots is the size of the published and idle arrays, so a per-rack limit of 8 still gives
    // 4.
    return std::min(SynthLimits::getMaxNumInsertEffectsPerRack(), maxSlots);
}

void InsertEffectGroup::updateSubRate(uint8_t* out, const ModulationSourceData* modulation)
{
    const int limit = getSlotLimit();
    // Read before the slots: a change made after this read counts again.
    const uint32_t changes = getSlotChanges();
    if (idle.limit == limit && idle.changes == changes)
    {
        for (int i = 0; i < limit; ++i)
            out[i] = idle.out[static_cast<size_t>(i)];
        return;
    }
    updateSlots(out, modulation, limit, changes);
}

void InsertEffectGroup::updateSlots(uint8_t* out, const ModulationSourceData* modulation, int limit, uint32_t changes)
{
    const int count = std::min(numPublished.load(std::memory_order_acquire), limit);
    std::array<DynamicInsertEffect*, maxSlots> slots{};
    // The lock is tried once for the group, and only when a slot has
    // bookkeeping due; a busy lock leaves those slots for the next block.
    // Idle bypass slots are done once their processing slot is written.
    bool due = false;
    bool busy = false;
    for (int i = 0; i < count; ++i)
    {
        DynamicInsertEffect* slot = published[static_cast<size_t>(i)].load(std::memory_order_acquire);
        if (slot->writeIdleBypass(out[i]))
            continue;
        // Idle bypass slots stay null here, so the second loop skips them and leaves their out
        // value alone.
        slots[static_cast<size_t>(i)] = slot;
        busy = true;
        due = due || slot->needsBookkeeping();
    }
    if (busy)
    {
        // Without a slot due the lock stays empty and owns_lock() is false, just as when it is
        // busy. Once taken, it is held until the last slot is done.
        std::unique_lock<std::recursive_mutex> lock;
        if (due)
            lock = lockSoundTransitions(true);
        for (int i = 0; i < count; ++i)
            if (DynamicInsertEffect* slot = slots[static_cast<size_t>(i)])
                slot->updateSubRate(out[i], lock.owns_lock(), modulation);
    }
    for (int i = count; i < limit; ++i)
        out[i] = DynamicInsertEffect::noSlot;
    idle.limit = busy ? -1 : limit;
    if (!busy)
    {
        for (int i = 0; i < limit; ++i)
            idle.out[static_cast<size_t>(i)] = out[i];
        // Kept under the count read before the slots: if that was 7 and a change made it 8
        // meanwhile, the next step finds 8 and walks the slots again.
        idle.changes = changes;
    }
}

CostRecord InsertEffectGroup::getTotalCost() const
{
    CostRecord total;
    for (int i = 0; i < getNumChildren(); ++i)
        if (const DynamicInsertEffect* effect = getEffect(i))
        {
            const CostRecord record = effect->getCostRecord();
            total.voice += record.voice;
            total.fixedSynthesis += record.fixedSynthesis;
            total.fixedMixer += record.fixedMixer;
        }
    return total;
}

int32_t InsertEffectGroup::countActiveEffects() const
{
    int32_t active = 0;
    for (int i = 0; i < getNumChildren(); ++i)
        if (const DynamicInsertEffect* effect = getEffect(i))
            active += effect->holdsOrAwaitsSlot() ? 1 : 0;
    return active;
}

int InsertEffectGroup::getMaxNumChildren() const
{
    return std::min(SynthLimits::getMaxNumInsertEffectsPerRack(), maxSlots);
}

void InsertEffectGroup::publishSlots(int skipStart, int skipCount)
{
    // A step that loads the count during the rewrite gets 0 and writes 255 for every slot; the
    // release store of the final count makes the new entries visible along with it.
    numPublished.store(0, std::memory_order_release);
    int count = 0;
    for (int i = 0; i < getNumChildren() && count < maxSlots; ++i)
        if (i < skipStart || i >= skipStart + skipCount)
            published[static_cast<size_t>(count++)].store(getEffect(i), std::memory_order_release);
    numPublished.store(count, std::memory_order_release);
    noteSlotChange();
}

void InsertEffectGroup::removeChildEntries(int start, int count, bool destroy)
{
    // The departing slots are still children here, so they are left out by position: removing 1
    // and 2 of four publishes slots 0 and 3 as entries 0 and 1.
    publishSlots(start, count);
    DynamicSizeObjectGroupBase::removeChildEntries(start, count, destroy);
}

int InsertEffectGroup::getNumCreatableChildren(int count) const
{
    int allowed = creatableWithin(getMaxNumChildren(), count);
    // With 18 of 20 effects counted, a rack with room for 3 gets 2; with 21 counted, the max turns
    // -1 into 0.
    if (const PerformanceServices* performance = getOwningPerformance())
        allowed = std::min(allowed, std::max(SynthLimits::getMaxNumPerformanceEffects()
                                                 - performance->getInsertEffectCount(), 0));
    return allowed;
}

ServerObject* InsertEffectGroup::createChild(int index)
{
    auto* effect = new DynamicInsertEffect(getIndexName(index), *this);
    effect->setDisplayIndex(index);
    return effect;
}

void InsertEffectGroup::renumberFrom(int index)
{
    for (int i = std::max(index, 0); i < getNumChildren(); ++i)
        if (DynamicInsertEffect* effect = getEffect(i))
            effect->setDisplayIndex(i);
}

void InsertEffectGroup::onChildrenInserted(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
    if (PerformanceServices* performance = getOwningPerformance())
        performance->adjustInsertEffectCount(count);
    // Slots behind the new ones have moved too, so numbering runs to the end, while activation
    // below covers only the new ones.
    renumberFrom(index);
    publishSlots();
    const int32_t slot = getActiveSlot();
    if (slot >= 0)
        for (int i = index; i < index + count; ++i)
            if (DynamicInsertEffect* effect = getEffect(i))
                effect->requestActivation(static_cast<uint8_t>(slot));
}

void InsertEffectGroup::onChildrenRemoved(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
    if (PerformanceServices* performance = getOwningPerformance())
        performance->adjustInsertEffectCount(-count);
    renumberFrom(index);
    publishSlots();
}

void InsertEffectGroup::onChildrenRearranged(const std::vector<int>& newOrder)
{
    DynamicSizeObjectGroupBase::onChildrenRearranged(newOrder);
    // Any slot may have moved, but their number is unchanged, so the performance's count is left
    // alone.
    renumberFrom(0);
    publishSlots();
}

} // namespace Calypter
