/*
 * Keeps a selected position in step with the child list of another object. The group's
 * notifications arrive through the listener methods, which ignore other objects, call rangeChanged
 * and then move the value through setIndexValue. The embedded descriptor holds no range of its
 * own: it asks the index each time, so subclasses change its answers by overriding getMinIndex,
 * getMaxIndex or convertIndexToText.
 */
#include "Parameter/ObjectIndex.h"

#include "Parameter/Modulation/ModulationBase.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterTextConverter.h"

#include <algorithm>
#include <limits>

namespace Calypter
{

ObjectIndex::Descriptor::Descriptor(ObjectIndex& owner) : IntParameterDescriptor("Object Index"), index(owner)
{
}

int32_t ObjectIndex::Descriptor::getMinIntValue() const
{
    return index.getMinIndex();
}

int32_t ObjectIndex::Descriptor::getMaxIntValue() const
{
    return index.getMaxIndex();
}

bool ObjectIndex::Descriptor::canModulate() const
{
    return index.modulationIntensity != nullptr;
}

ParameterDescriptor* ObjectIndex::Descriptor::getModulationIntensityDescriptor() const
{
    return index.modulationIntensity.get();
}

std::string ObjectIndex::Descriptor::convertValueToText(const ParameterValue& value) const
{
    return index.convertIndexToText(intOf(value));
}

ParameterValue ObjectIndex::Descriptor::convertTextToValue(const std::string& text) const
{
    return ParameterValue(index.convertTextToIndex(text));
}

ObjectIndex::ObjectIndex(const std::string& name, ServerObject* indexedGroup)
    : IntParameter(std::string()), group(indexedGroup), descriptor(*this)
{
    // The base is built with an empty name and initialised here, because the descriptor it needs
    // is a member and does not exist before this body. Listening starts last, so a notification
    // finds a complete index.
    initialise(name, &descriptor, ParameterValue(int32_t(0)), 1);
    if (indexedGroup != nullptr)
        indexedGroup->addListener(this);
}

ObjectIndex::~ObjectIndex()
{
    // The group is cleared before the index leaves it, so the listener methods no longer recognise
    // it.
    if (ServerObject* indexed = group.exchange(nullptr))
        indexed->removeListener(this);
    // The listeners hear of the deletion while the descriptor still exists,
    // and the modulations go while their intensity descriptor does.
    notifyDeleted();
    // Must happen in this body: the base destructor runs only after the descriptor and the
    // intensity are gone.
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

void ObjectIndex::enableModulationIntensity()
{
    std::unique_ptr<ModulationIntensityParameterDescriptor> previous = std::move(modulationIntensity);
    modulationIntensity = std::make_unique<ModulationIntensityParameterDescriptor>(&descriptor);
    // Modulations made meanwhile take the new intensity before the old one goes.
    for (int i = 0; i < getNumChildren(); ++i)
        if (auto* modulation = dynamic_cast<ModulationBase*>(getChild(i)))
            modulation->parameterDescriptorChanged();
    storeNormalisedBase(getStoredValue());
}

void ObjectIndex::setIndexedGroup(ServerObject* newGroup)
{
    ServerObject* const old = group.load();
    if (old == newGroup)
        return;
    if (old != nullptr)
        old->removeListener(this);
    // The swap comes after leaving the old group and before joining the new one, so notifications
    // from the new group already match the stored pointer.
    group.store(newGroup);
    if (newGroup != nullptr)
        newGroup->addListener(this);
    groupChanged();
}

void ObjectIndex::groupChanged()
{
}

int32_t ObjectIndex::getMinIndex() const
{
    return 0;
}

int ObjectIndex::getGroupSize() const
{
    const ServerObject* indexed = group.load();
    return indexed != nullptr ? indexed->getNumChildren() : 0;
}

int32_t ObjectIndex::getMaxIndex() const
{
    // Five children give 4. An empty group would give -1, which the minimum raises to 0 here, so
    // the range never turns inside out; with a minimum of -1 it stays -1.
    return std::max<int32_t>(getGroupSize() - 1, getMinIndex());
}

std::string ObjectIndex::convertIndexToText(int32_t value) const
{
    const int32_t clipped = std::min(std::max(value, getMinIndex()), getMaxIndex());
    return IntegerNumberParameterTextConverter<0>::getSharedInstance().convertValueToText(clipped);
}

int32_t ObjectIndex::convertTextToIndex(const std::string& text) const
{
    int64_t number = 0;
    // Parsing into 64 bits lets a number such as 3000000000 be recognised as too large and
    // answered with the minimum, instead of wrapping when narrowed.
    if (!tryParseStrictInteger(text, number) || number < std::numeric_limits<int32_t>::min()
        || number > std::numeric_limits<int32_t>::max())
        return getMinIndex();
    return static_cast<int32_t>(number);
}

void ObjectIndex::setIndexValue(int32_t value)
{
    setValue(ParameterValue(value), ChangedInternally);
}

void ObjectIndex::rangeChanged()
{
    descriptor.notifyChanged();
    if (modulationIntensity != nullptr)
        modulationIntensity->updateRange();
    for (int i = 0; i < getNumChildren(); ++i)
        if (auto* modulation = dynamic_cast<ModulationBase*>(getChild(i)))
            modulation->parameterDescriptorChanged();
    // The value is the same but its range may not be, so the normalised base is stored again.
    storeNormalisedBase(getStoredValue());
}

void ObjectIndex::objectDeleted(Object* object)
{
    ServerObject* indexed = group.load();
    // Clears the pointer only if it still holds the group just read, so a group stored in between
    // survives.
    if (indexed != nullptr && object == indexed)
        group.compare_exchange_strong(indexed, nullptr);
}

void ObjectIndex::objectChildAdded(Object* object, int startIndex, int count)
{
    if (object != group.load())
        return;
    rangeChanged();
    const int32_t value = getStoredValue();
    // Inserting 2 children at position 1 moves value 3 to 5, while value 0 stays. A value of -1
    // lies below any start position and keeps selecting nothing.
    if (value >= startIndex)
        setIndexValue(value + count);
}

void ObjectIndex::objectChildRemoved(Object* object, int startIndex, int count)
{
    if (object != group.load())
        return;
    rangeChanged();
    const int32_t value = getStoredValue();
    // After removing 2 children at position 1, value 4 becomes 2. A value of 1 or 2 pointed at a
    // removed child; it keeps its number if that position still exists.
    if (value >= startIndex + count)
        setIndexValue(value - count);
    else if (value >= startIndex)
        setIndexValue(value); // the clipping moves it back into the range
}

void ObjectIndex::objectChildRearranged(Object* object, const std::vector<int>& newOrder)
{
    if (object != group.load())
        return;
    rangeChanged();
    const int32_t value = getStoredValue();
    // The list is read by old position and yields the new one. The lower check keeps -1 from being
    // used as a subscript.
    if (value >= 0 && static_cast<size_t>(value) < newOrder.size())
        setIndexValue(newOrder[static_cast<size_t>(value)]);
}

} // namespace Calypter
