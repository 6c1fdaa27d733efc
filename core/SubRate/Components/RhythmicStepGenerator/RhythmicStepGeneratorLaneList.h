#pragma once

#include "Object/TypeChangeAction.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/DynamicTypedObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneTypeParameterDescriptor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class RhythmicStepGeneratorLaneList;

/** One slot of a generator's value lanes: a "Type" (its own "Lane Types"
    descriptor, whose selectable types the list sets) and the typed lane
    "Object", with a "Name" that follows the type. Stored as
    ZarvProtocolMessage::RhythmicStepGeneratorLane (the one-of case is the
    type). Type changes pause the slot's sub-rate work and are undone with
    the old lane's stored data.

    Threads: edits on the editing thread; the generator reads the type and
    the typed lane on the sub-rate threads. */
class DynamicRhythmicStepGeneratorLane
    : public TypedStorableObjectBase<ZarvProtocolMessage::RhythmicStepGeneratorLane,
                                     NamedDynamicTypedObject<RhythmicStepGeneratorLaneBase, int, TypeChangeAction>>
{
public:
    using Message = ZarvProtocolMessage::RhythmicStepGeneratorLane;

    DynamicRhythmicStepGeneratorLane(RhythmicStepGeneratorLaneList* list, const std::string& name, int index,
                                     bool loopRangeOnly);
    ~DynamicRhythmicStepGeneratorLane() override;

    RhythmicStepGeneratorLaneBase* createObjectForType(int type) override;
    std::string getDefaultName() const override;
    void onParameterChanged(ServerObject* child) override;

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    int getIndex() const { return index; }
    ValueLaneTypeParameterDescriptor& getLaneTypes() { return laneTypes; }
    void setOwningList(RhythmicStepGeneratorLaneList* list) { owningList = list; }
    /** A type change is under way: the generator advances no voice. */
    bool isPausing() const { return getPauseCount() > 0; }

private:
    RhythmicStepGeneratorLaneList* owningList;
    const int index;
    const bool loopRangeOnly;
    ValueLaneTypeParameterDescriptor laneTypes;
    std::string copiedFromUuid;
};

/** The "Value Lanes" of a generator: at most six slots, at most as many of
    each type as the generator's limits allow (only types still available
    are selectable), visited in the order of their types.

    Threads: edits on the editing thread; the visiting order and the slots
    are read on the sub-rate threads. */
class RhythmicStepGeneratorLaneList : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxLanes = 6;
    static constexpr int numTypes = ValueLaneTypeParameterDescriptor::numTypes;

    explicit RhythmicStepGeneratorLaneList(bool loopRangeOnly, const std::string& name = "Value Lanes");
    ~RhythmicStepGeneratorLaneList() override;

    std::string getChildStorageTypeName() const override;
    int getNumCreatableChildren(int count) const override { return maxAddableLanes(count); }
    int getMaxNumChildren() const override { return maxLanes; }
    ServerObject* createChild(int index) override;
    void onChildrenInserted(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;

    /** Copies the limits (type 0 gets 16) and offers the types with a limit. */
    void setLaneTypeLimits(const std::array<int32_t, numTypes>& limits);
    int maxAddableLanes(int requested) const;
    void updateAvailableLaneTypes();
    void sortLaneOrder();

    DynamicRhythmicStepGeneratorLane* getSlot(int position) const;
    /** The slots as the sub-rate side reads them (a copy refreshed on every change). */
    int getCachedSlotCount() const { return cachedCount.load(std::memory_order_acquire); }
    DynamicRhythmicStepGeneratorLane* getCachedSlot(int position) const
    {
        return position >= 0 && position < getCachedSlotCount()
                   ? cachedSlots[static_cast<size_t>(position)].load(std::memory_order_acquire)
                   : nullptr;
    }
    /** The list position visited order-th. */
    int getLaneOrder(int order) const { return laneOrder[static_cast<size_t>(order & 15)]; }
    int getTypeCount(int type) const { return typeCounts[static_cast<size_t>(type)]; }

private:
    void refreshSlotCache();

    const bool loopRangeOnly;
    std::array<std::atomic<DynamicRhythmicStepGeneratorLane*>, maxLanes> cachedSlots{};
    std::atomic<int> cachedCount{0};
    std::array<int32_t, numTypes> typeLimits{};
    std::array<int32_t, numTypes> typeCounts{};
    std::array<int32_t, 16> typeOrder{};
    std::array<int32_t, 16> laneOrder{};
};

} // namespace Calypter
