/*
 * Keeps a generator's value-lane slots, the lane types each slot may take, the order of visiting,
 * and the compiled view that the sub-rate threads work from. Inserting or removing slots, or
 * changing a slot's type, leads to a recount of the types and then a new sort. The sort ends by
 * moving the change count, and compiledLanes, seeing a count other than the one it compiled at,
 * calls compileLanes again. Slots report type changes, pauses and newly installed lanes back
 * through their pointer to the list.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"

#include "Database/SoundDatabase.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneFactory.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneType.h"

#include <algorithm>

namespace Calypter
{
namespace
{

constexpr int32_t offLimit = 16;

// The constructor adds 1 to the value it fetches, so the first list gets serial 1 and 0 belongs to
// no list.
std::atomic<uint64_t> lastListSerial{0};

} // namespace

// --- Slot ------------------------------------------------------------------------------

DynamicRhythmicStepGeneratorLane::DynamicRhythmicStepGeneratorLane(RhythmicStepGeneratorLaneList* list,
                                                                   const std::string& name, int laneIndex,
                                                                   bool rangeIsLoop)
    : TypedStorableObjectBase(name), owningList(list), index(laneIndex), loopRangeOnly(rangeIsLoop)
{
    initialise(&laneTypes, 0);
}

DynamicRhythmicStepGeneratorLane::~DynamicRhythmicStepGeneratorLane() = default;

// The list's count goes up before the slot's own and comes down after it, so it is nonzero for as
// long as the slot pauses. collectRunningLanes relies on this: at a list count of 0 it asks no
// slot.
void DynamicRhythmicStepGeneratorLane::adjustEditDepth(int delta)
{
    // The list counts the pause in the same edit step that sets the slot's own count.
    if (owningList != nullptr && delta > 0)
        owningList->addSlotPauses(delta);
    TypedStorableObjectBase::adjustEditDepth(delta);
    if (owningList != nullptr && delta < 0)
        owningList->addSlotPauses(delta);
    // Once both counts stand: a block compiling meanwhile compiles again.
    if (owningList != nullptr)
        owningList->noteLaneChange();
}

void DynamicRhythmicStepGeneratorLane::typedObjectInstalled(RhythmicStepGeneratorLaneBase* newObject)
{
    TypedStorableObjectBase::typedObjectInstalled(newObject);
    // Before the old lane goes: no block keeps it compiled past its next check.
    if (owningList != nullptr)
        owningList->noteLaneChange();
}

RhythmicStepGeneratorLaneBase* DynamicRhythmicStepGeneratorLane::createObjectForType(int type)
{
    return ValueLaneFactory::create(type, index, loopRangeOnly);
}

// The index is fixed when the slot is made, so removing an earlier slot does not renumber this
// one. A slot made at index 0 whose lane has the prefix "X" answers "X1"; without a lane the name
// is just "1".
std::string DynamicRhythmicStepGeneratorLane::getDefaultName() const
{
    const RhythmicStepGeneratorLaneBase* lane = getTypedObject();
    return (lane != nullptr ? lane->getDefaultNamePrefix() : std::string()) + std::to_string(index + 1);
}

const int32_t* DynamicRhythmicStepGeneratorLane::getDatabaseTypes() const
{
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE,
                                    0};
    return types;
}

void DynamicRhythmicStepGeneratorLane::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    // A type change frees one type and uses up another, which alters what the other slots may
    // offer, and it changes this slot's sort key. Both are worked out again, the types first.
    if (child == &getTypeParameter() && owningList != nullptr)
    {
        owningList->updateAvailableLaneTypes();
        owningList->sortLaneOrder();
    }
}

void DynamicRhythmicStepGeneratorLane::writeToMessage(Message& message) const
{
    RhythmicStepGeneratorLaneBase* lane = getTypedObject();
    if (lane != nullptr && lane->getSequenceControl() != nullptr)
        lane->getSequenceControl()->writeToMessage(*message.mutable_sequence_control());
    message.set_name(nameParameter.getStoredValue());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
    // Types below 3 write no lane part; their message holds just the name, the uuid and, where the
    // lane has one, the sequence control.
    if (lane != nullptr && getObjectType() >= 3)
        lane->writeToLaneMessage(message);
}

// The type comes first, because setting it can replace the typed lane that the rest of the message
// is read into.
void DynamicRhythmicStepGeneratorLane::readFromMessage(const Message& message)
{
    const int32_t type = ValueLaneTypeParameterDescriptor::typeOfFieldNumber(static_cast<int32_t>(message.lane_case()));
    if (type != getObjectType())
    {
        // A stored type is taken even when the list's limits would not offer it now.
        const uint32_t offered = laneTypes.getSelectableTypes();
        // Adds the stored type to the slot's mask before the value is set: with types 0 and 1
        // offered (binary 11) and type 4 stored, the mask becomes 10011.
        laneTypes.setSelectableTypes(offered | (1u << type));
        getTypeParameter().setValue(ParameterValue(type), Object::ChangedInternallyDirect);
    }
    nameParameter.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    setDatabaseUuid(message.copied_from_uuid());
    // Fetched after the type was set; a pointer taken earlier could be that of the replaced lane.
    RhythmicStepGeneratorLaneBase* lane = getTypedObject();
    if (lane != nullptr && getObjectType() >= 3)
        lane->readFromLaneMessage(message);
    if (lane != nullptr && lane->getSequenceControl() != nullptr)
        lane->getSequenceControl()->readFromMessage(message.sequence_control());
    // Replaces the mask widened above by one worked out from the current counts and limits, in
    // this slot and in its neighbours.
    if (owningList != nullptr)
        owningList->updateAvailableLaneTypes();
}

// --- List ------------------------------------------------------------------------------

RhythmicStepGeneratorLaneList::RhythmicStepGeneratorLaneList(bool rangeIsLoop, const std::string& name)
    : DynamicSizeObjectGroupBase(name), loopRangeOnly(rangeIsLoop), serial(lastListSerial.fetch_add(1) + 1)
{
    // The other limits start at 0, so maxAddableLanes allows no lane until setLaneTypeLimits has
    // run.
    typeLimits[0] = offLimit;
    // At first each type is its own key, so lanes are visited by ascending type number until
    // setLaneOrderKeys sets other keys.
    for (size_t i = 0; i < typeOrder.size(); ++i)
    {
        typeOrder[i] = static_cast<int32_t>(i);
        laneOrder[i] = static_cast<int32_t>(i);
    }
}

RhythmicStepGeneratorLaneList::~RhythmicStepGeneratorLaneList()
{
    // The slots hold a plain pointer to this list, so they are deleted while its members still
    // exist.
    deleteChildren(0, getNumChildren(), Object::ChangedInternallyDirect);
}

std::string RhythmicStepGeneratorLaneList::getChildStorageTypeName() const
{
    return ZarvProtocolMessage::RhythmicStepGeneratorLane::descriptor()->full_name();
}

ServerObject* RhythmicStepGeneratorLaneList::createChild(int index)
{
    return new DynamicRhythmicStepGeneratorLane(this, getIndexName(index), index, loopRangeOnly);
}

void RhythmicStepGeneratorLaneList::onChildrenInserted(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
    // The cache comes first and the sort last. Both move the change count, so a block compiled in
    // between, with the new slots but the old order, is compiled again.
    refreshSlotCache();
    updateAvailableLaneTypes();
    sortLaneOrder();
}

void RhythmicStepGeneratorLaneList::onChildrenRemoved(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
    refreshSlotCache();
    updateAvailableLaneTypes();
    sortLaneOrder();
}

void RhythmicStepGeneratorLaneList::refreshSlotCache()
{
    const int count = std::min(getNumChildren(), maxLanes);
    for (int i = 0; i < count; ++i)
        cachedSlots[static_cast<size_t>(i)].store(getSlot(i), std::memory_order_release);
    // Stored after the pointers, with release order: a reader that sees the new count also sees
    // the slots below it. Entries past the count keep their old pointer, but getCachedSlot answers
    // null for them.
    cachedCount.store(count, std::memory_order_release);
    noteLaneChange();
}

void RhythmicStepGeneratorLaneList::compileLanes(CompiledLanes& lanes, uint32_t now) const
{
    lanes.listSerial = serial;
    // This count was loaded before the walk. If an edit moves it meanwhile, the block's number no
    // longer matches and the next compiledLanes call compiles again.
    lanes.changes = now;
    lanes.pausing = false;
    lanes.count = 0;
    lanes.gate = nullptr;
    lanes.switched = false;
    lanes.tickingInTurn = true;
    lanes.tickingCount = 0;
    const int count = std::min(getCachedSlotCount(), maxLanes);
    for (int i = 0; i < count; ++i)
    {
        DynamicRhythmicStepGeneratorLane* slot = getCachedSlot(i);
        if (slot != nullptr && slot->isPausing())
        {
            // Leaves the block with no lanes and no gate. It stays so until the change count
            // moves, which adjustEditDepth sees to when the pause ends.
            lanes.pausing = true;
            return;
        }
    }
    for (int order = 0; order < count; ++order)
    {
        const int position = getLaneOrder(order);
        // The order is sorted after the slot cache is refreshed, so after a removal it may briefly
        // name a position at or beyond the count; that entry is skipped.
        DynamicRhythmicStepGeneratorLane* slot = position < count ? getCachedSlot(position) : nullptr;
        if (slot == nullptr || slot->getObjectType() == 0)
            continue;
        if (RhythmicStepGeneratorLaneBase* lane = slot->getTypedObject())
        {
            lanes.lanes[static_cast<size_t>(lanes.count++)] = lane;
            // Lanes with a tick switch are in the full list but not in the ticking list; they set
            // the switched flag instead. tickingInTurn stays true only while every lane put into
            // the ticking list agrees, and also when that list is empty.
            if (lane->hasTickSwitch())
                lanes.switched = true;
            else if (lane->ticksThisBlock())
            {
                lanes.ticking[static_cast<size_t>(lanes.tickingCount++)] = lane;
                lanes.tickingInTurn = lanes.tickingInTurn && lane->ticksVoicesInTurn();
            }
        }
    }
    // Looks for the gate in list order, not visiting order. The first slot of the gate type ends
    // the search, even if it has no lane.
    for (int i = 0; i < count; ++i)
    {
        DynamicRhythmicStepGeneratorLane* slot = getCachedSlot(i);
        if (slot == nullptr || slot->getObjectType() != storedValueOf(ValueLaneType::gate))
            continue;
        RhythmicStepGeneratorLaneBase* lane = slot->getTypedObject();
        lanes.gate = lane != nullptr ? lane->asGateLane() : nullptr;
        break;
    }
}

DynamicRhythmicStepGeneratorLane* RhythmicStepGeneratorLaneList::getSlot(int position) const
{
    if (position < 0 || position >= getNumChildren())
        return nullptr;
    return dynamic_cast<DynamicRhythmicStepGeneratorLane*>(getChild(position));
}

void RhythmicStepGeneratorLaneList::setLaneTypeLimits(const std::array<int32_t, numTypes>& limits)
{
    typeLimits = limits;
    typeLimits[0] = offLimit;
    // Bit 0 keeps Off selectable. Limits of 2, 0 and 1 for types 1 to 3 give binary 1011; a slot
    // already of type 2 gets 1111, so its present type stays valid. Types in use are not counted
    // here.
    uint32_t mask = 1;
    for (int type = 1; type < numTypes; ++type)
        if (typeLimits[static_cast<size_t>(type)] != 0)
            mask |= 1u << type;
    for (int i = 0; i < getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = getSlot(i))
        {
            slot->setOwningList(this);
            slot->getLaneTypes().setSelectableTypes(mask | (1u << slot->getObjectType()));
        }
}

void RhythmicStepGeneratorLaneList::setLaneOrderKeys(const std::array<int32_t, 16>& keys)
{
    typeOrder = keys;
    sortLaneOrder();
}

// The smallest of the request, what the type limits leave and the free slots. With limits adding
// up to 4, three slots present and 5 requested, that is min(5, 1, 3) = 1.
int RhythmicStepGeneratorLaneList::maxAddableLanes(int requested) const
{
    int sum = 0;
    for (int type = 1; type < numTypes; ++type)
        sum += typeLimits[static_cast<size_t>(type)];
    const int count = getNumChildren();
    return std::min({requested, sum - count, std::max(maxLanes - count, 0)});
}

void RhythmicStepGeneratorLaneList::updateAvailableLaneTypes()
{
    typeCounts.fill(0);
    for (int i = 0; i < getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = getSlot(i))
        {
            const int type = slot->getObjectType();
            if (type >= 0 && type < numTypes)
                ++typeCounts[static_cast<size_t>(type)];
        }
    // A type is offered while fewer slots use it than its limit allows. With a limit of 2 and two
    // slots of that type, the others lose it, but those two keep it through their own type bit.
    uint32_t mask = 1;
    for (int type = 1; type < numTypes; ++type)
        if (typeCounts[static_cast<size_t>(type)] < typeLimits[static_cast<size_t>(type)])
            mask |= 1u << type;
    for (int i = 0; i < getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = getSlot(i))
            slot->getLaneTypes().setSelectableTypes(mask | (1u << slot->getObjectType()));
}

void RhythmicStepGeneratorLaneList::sortLaneOrder()
{
    const int count = std::min(getNumChildren(), static_cast<int>(laneOrder.size()));
    const auto keyOf = [this](int position)
    {
        const DynamicRhythmicStepGeneratorLane* slot = getSlot(position);
        const int type = slot != nullptr ? slot->getObjectType() : 0;
        return typeOrder[static_cast<size_t>(type & 15)];
    };
    // From the positions in list order each time, so that no removed position
    // stays in the order and no slot drops out of it.
    for (size_t i = 0; i < laneOrder.size(); ++i)
        laneOrder[i] = static_cast<int32_t>(i);
    // Swaps neighbours only on a strictly lower key, so lanes of equal key keep their list order.
    // Types 3, 1, 3 at positions 0 to 2, with the default keys, give the order 1, 0, 2.
    for (int pass = 0; pass < count; ++pass)
        for (int i = 0; i + 1 < count; ++i)
            if (keyOf(laneOrder[static_cast<size_t>(i + 1)]) < keyOf(laneOrder[static_cast<size_t>(i)]))
                std::swap(laneOrder[static_cast<size_t>(i)], laneOrder[static_cast<size_t>(i + 1)]);
    // Moved last, so that a block compiled before the order was finished is compiled again.
    noteLaneChange();
}

} // namespace Calypter
