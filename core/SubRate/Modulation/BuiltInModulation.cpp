/*
 * Evaluates and stores a modulation whose depth can itself be modulated by a list of further
 * modulations of the same target. createChild builds the list's entries, and onChildrenInserted
 * then renames them, publishes the new count and registers a matrix row for each. During
 * evaluation, getIntensity adds the scaled base intensity to the lane sums that
 * sumIntensityModulations collects from the list's child array. The relaxed atomic count only
 * answers whether and how many entries exist; the child array is what gets iterated. Messages take
 * the modulation's own part first, then the entries in list order.
 */
#include "SubRate/Modulation/BuiltInModulation.h"

#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/ParameterBase.h"

#include <algorithm>

namespace Calypter
{

// --- SimpleIntensityModulation ------------------------------------------------------------

BuiltInModulation::SimpleIntensityModulation::SimpleIntensityModulation(const std::string& name,
                                                                        ParameterBase* target)
    : TypedStorableObjectBase(name, target)
{
}

BuiltInModulation::SimpleIntensityModulation::~SimpleIntensityModulation() = default;

void BuiltInModulation::SimpleIntensityModulation::writeToMessage(ZarvProtocolMessage::Modulation& message) const
{
    ModulationBase::writeToMessage(message);
}

void BuiltInModulation::SimpleIntensityModulation::readFromMessage(const ZarvProtocolMessage::Modulation& message)
{
    ModulationBase::readFromMessage(message);
}

// --- SimpleIntensityModulationList -------------------------------------------------------

BuiltInModulation::SimpleIntensityModulationList::SimpleIntensityModulationList(ParameterBase* targetParameter,
                                                                                ModulationContext* modulationOwner)
    : DynamicSizeObjectGroupBase("Intensity Modulations"), target(targetParameter), owner(modulationOwner)
{
}

BuiltInModulation::SimpleIntensityModulationList::~SimpleIntensityModulationList() = default;

ServerObject* BuiltInModulation::SimpleIntensityModulationList::createChild(int index)
{
    return new SimpleIntensityModulation(getIndexName(index), target);
}

void BuiltInModulation::SimpleIntensityModulationList::onChildrenInserted(int index, int inserted)
{
    DynamicSizeObjectGroupBase::onChildrenInserted(index, inserted);
    // Inserting shifts the children behind the insertion point, so their index names are stale
    // too: with 2 inserted at index 1, the old child 1 is now child 3.
    renameChildrenFrom(index);
    // Relaxed order is enough because the count stands alone: the evaluation fetches the children
    // through getChildArray and does not index by this number.
    count.store(getNumChildren(), std::memory_order_relaxed);
    // Without an owner or a target the entries still exist and count, but get no matrix row.
    if (owner == nullptr || target == nullptr)
        return;
    // Covers just the new range, so that entries already present are not registered a second time:
    // index 1 with 2 inserted adds rows for children 1 and 2.
    for (int i = index; i < index + inserted; ++i)
        if (auto* modulation = dynamic_cast<ModulationBase*>(getChild(i)))
            owner->getModulationMatrix().addModulationRow(*modulation, *target, owner);
}

void BuiltInModulation::SimpleIntensityModulationList::onChildrenRemoved(int index, int removed)
{
    DynamicSizeObjectGroupBase::onChildrenRemoved(index, removed);
    // Recounting, rather than subtracting removed, keeps the number equal to the group's own.
    count.store(getNumChildren(), std::memory_order_relaxed);
}

// --- BuiltInModulation ------------------------------------------------------------------

BuiltInModulation::BuiltInModulation(const std::string& name, ParameterBase* target, ModulationContext* owner,
                                     int32_t kind)
    : StorableServerObject(name, target),
      intensityModulations(std::make_unique<SimpleIntensityModulationList>(target, owner))
{
    // Negative kinds are folded into one value, so -5 and -1 select the same general list. Without
    // an owner there is no context to list sources from, and the selector is left as constructed.
    if (owner != nullptr)
        getSourceSelector().initDescriptor("Source", owner, kind >= 0 ? kind : -1);
    appendChild(intensityModulations.get());
}

BuiltInModulation::~BuiltInModulation()
{
    // The list is a member: it leaves the children before it goes.
    detachChildren();
}

bool BuiltInModulation::hasIntensityModulation() const
{
    return intensityModulations->getCount() > 0;
}

FourFloats BuiltInModulation::sumIntensityModulations(const ModulationSourceData* data) const
{
    FourFloats sum = fourFloats(0.0f);
    if (intensityModulations->getCount() == 0)
        return sum;
    // The count and the array are read separately, so a nonzero count does not promise an array; a
    // null one gives zeros as well.
    const ChildArrayPtr children = intensityModulations->getChildArray();
    if (!children)
        return sum;
    const FourFloats unit = fourFloats(1.0f);
    for (ServerObject* child : *children)
    {
        // The unchecked cast relies on createChild making only ModulationBase children; putting
        // another type in the list would break it. Entries that yield 0.2 and -0.5 in one lane add
        // up to -0.3 there.
        const FourFloats value = static_cast<const ModulationBase*>(child)->computeModulation(data, unit);
        for (size_t lane = 0; lane < 4; ++lane)
            sum[lane] += value[lane];
    }
    return sum;
}

// The base is the same in the four lanes while the sums may differ: base 0.5 with sums 0.1, 0, 0
// and -0.7 gives 0.6, 0.5, 0.5 and -0.2. Nothing is clamped here, so a lane can change sign.
FourFloats BuiltInModulation::getIntensity(const ModulationSourceData* data) const
{
    FourFloats intensity = sumIntensityModulations(data);
    const float base = getScaledIntensity();
    for (float& lane : intensity)
        lane += base;
    return intensity;
}

// Source id 0 means no source and costs nothing, even when the list has entries. With a source and
// two entries the cost is 200 x 3 = 600.
int32_t BuiltInModulation::getCost() const
{
    return getSourceId() != 0 ? 200 * (intensityModulations->getCount() + 1) : 0;
}

void BuiltInModulation::writeToMessage(ZarvProtocolMessage::BuiltInModulation& message) const
{
    ModulationBase::writeToMessage(*message.mutable_modulation());
    const ChildArrayPtr children = intensityModulations->getChildArray();
    if (!children)
        return;
    // The mutable accessor creates the submessage, so it is called only once there is an array;
    // otherwise the field stays unset.
    ZarvProtocolMessage::ModulationList& list = *message.mutable_intensity_modulation();
    for (ServerObject* child : *children)
        static_cast<const SimpleIntensityModulation*>(child)->writeToMessage(*list.add_modulation());
}

void BuiltInModulation::readFromMessage(const ZarvProtocolMessage::BuiltInModulation& message)
{
    ModulationBase::readFromMessage(message.modulation());
    const auto& stored = message.intensity_modulation().modulation();
    // createChild names each entry through getIndexName, so the size is held to the names
    // available; stored entries beyond that are dropped.
    const int wanted = std::min(stored.size(), DynamicSizeObjectGroupBase::numIndexNames);
    // An absent or empty stored list gives 0 here, so loading replaces the earlier entries instead
    // of adding to them.
    intensityModulations->resize(wanted);
    // Bounding by the real child count as well keeps both getChild and stored.Get in range if the
    // group ends up smaller than requested.
    const int present = std::min(wanted, intensityModulations->getNumChildren());
    for (int i = 0; i < present; ++i)
        if (auto* modulation = dynamic_cast<SimpleIntensityModulation*>(intensityModulations->getChild(i)))
            modulation->readFromMessage(stored.Get(i));
}

} // namespace Calypter
