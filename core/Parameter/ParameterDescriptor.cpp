/*
 * Supplies the neutral answers a descriptor gives unless they are overridden: the range 0 to 0, no
 * clipping, no modulation, a storage form equal to the value. The two integer limits feed
 * getMinValue, getMaxValue, the modulation limits, getValidValues and updateDiscreteValues, so
 * overriding them carries through to those. The rest is a listener list guarded by listenerLock,
 * with dispatchDepth and hasClearedEntries deciding when entries may be erased.
 */
#include "Parameter/ParameterDescriptor.h"

#include <algorithm>

namespace Calypter
{

ParameterDescriptor::ParameterDescriptor(const char* descriptorName, int64_t descriptorId)
    : id(descriptorId), name(descriptorName != nullptr ? descriptorName : "")
{
}

ParameterDescriptor::~ParameterDescriptor()
{
    // Only the base part is left here, so the dispatch must not use derived slots.
    ParameterDescriptor::notifyListeners(
        [](Listener* listener, ParameterDescriptor* descriptor) { listener->parameterDescriptorDeleted(descriptor); });
}

ParameterValue ParameterDescriptor::getMinValue() const
{
    return ParameterValue(getMinIntValue());
}

ParameterValue ParameterDescriptor::getMaxValue() const
{
    return ParameterValue(getMaxIntValue());
}

int32_t ParameterDescriptor::getMinIntValue() const
{
    return 0;
}

int32_t ParameterDescriptor::getMaxIntValue() const
{
    return 0;
}

// Leaves the value as it is, even outside the integer limits; limiting takes an override.
void ParameterDescriptor::clipValue(ParameterValue&) const
{
}

bool ParameterDescriptor::getValidValues(std::vector<ParameterValue>& values) const
{
    values.clear();
    // 64-bit so that the counter can pass the highest 32-bit value and end the loop. A maximum
    // below the minimum gives an empty list, and the result is still true.
    const int64_t minimum = getMinIntValue();
    const int64_t maximum = getMaxIntValue();
    for (int64_t i = minimum; i <= maximum; ++i)
    {
        ParameterValue value(static_cast<int32_t>(i));
        if (isValidValue(value))
            values.push_back(std::move(value));
    }
    return true;
}

int32_t ParameterDescriptor::getCoarseStepSize() const
{
    return 1;
}

ParameterValue ParameterDescriptor::getValueByRelativeSteps(const ParameterValue& value, int32_t steps,
                                                            bool coarseChange) const
{
    // Wrapping arithmetic: the object clips the result when it sets it.
    const int64_t step = coarseChange ? static_cast<int64_t>(steps) * getCoarseStepSize() : steps;
    // With value 5, three coarse steps and a coarse step size of 10 the result is 35; 2147483647
    // plus one step becomes -2147483648.
    return ParameterValue(static_cast<int32_t>(static_cast<uint32_t>(intOf(value) + step)));
}

bool ParameterDescriptor::isContinuous() const
{
    return getType() == TypeNumericInt;
}

bool ParameterDescriptor::allowsUndo() const
{
    return true;
}

bool ParameterDescriptor::isValidValue(const ParameterValue&) const
{
    return true;
}

bool ParameterDescriptor::canModulate() const
{
    return false;
}

ParameterDescriptor* ParameterDescriptor::getModulationIntensityDescriptor() const
{
    return nullptr;
}

Object* ParameterDescriptor::getModulationSourceObject(int32_t) const
{
    return nullptr;
}

ParameterControlTaper* ParameterDescriptor::getControlTaper() const
{
    return nullptr;
}

int32_t ParameterDescriptor::getMinModulationValue() const
{
    return getMinIntValue();
}

int32_t ParameterDescriptor::getMaxModulationValue() const
{
    return getMaxIntValue();
}

int32_t ParameterDescriptor::getMaxTextLength() const
{
    return 0;
}

std::string ParameterDescriptor::getUnitText() const
{
    return std::string();
}

int32_t ParameterDescriptor::getValueGroup(const ParameterValue&) const
{
    return 0;
}

int32_t ParameterDescriptor::getNumValueGroups() const
{
    return 0;
}

const char* ParameterDescriptor::getValueGroupName(int32_t) const
{
    return "";
}

ParameterValue ParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    return value;
}

ParameterValue ParameterDescriptor::convertValueFromStorage(const ParameterValue& value) const
{
    return value;
}

const int32_t* ParameterDescriptor::getAssociatedDatabaseTypes() const
{
    return nullptr;
}

Object* ParameterDescriptor::getAssociatedRootObject() const
{
    return nullptr;
}

bool ParameterDescriptor::isAssociatedLeafObject(Object*) const
{
    return false;
}

// The lock is released around every callback, so a listener may add or remove
// listeners or notify again; a removal during a dispatch only blanks its entry,
// and the list is compacted when the outermost dispatch ends.
void ParameterDescriptor::notifyListeners(const ListenerCallback& callback)
{
    std::unique_lock<std::mutex> lock(listenerLock);
    ++dispatchDepth;
    // Fixed at the start, so listeners added during the dispatch, which go to the end, are not
    // called in this round. If the first of A, B and C removes B, slot 1 turns null and C is still
    // reached at slot 2.
    const size_t count = listeners.size();
    for (size_t i = 0; i < count && i < listeners.size(); ++i)
    {
        Listener* listener = listeners[i];
        if (listener == nullptr)
            continue;
        lock.unlock();
        try
        {
            callback(listener, this);
        }
        catch (...)
        {
            // dispatchDepth may only change under the lock. The remaining listeners are not
            // called, and blanked entries stay until a later dispatch completes.
            lock.lock();
            --dispatchDepth;
            throw;
        }
        lock.lock();
    }
    --dispatchDepth;
    // The depth counts dispatches on other threads as well as nested ones, so erasing here shifts
    // no index that another dispatch still uses.
    if (dispatchDepth == 0 && hasClearedEntries)
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), nullptr), listeners.end());
        hasClearedEntries = false;
    }
}

void ParameterDescriptor::addListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    // A listener is held once however often it is added. The pointer is not owned and the
    // destructor still calls it, so a listener must be removed before it dies.
    std::lock_guard<std::mutex> lock(listenerLock);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void ParameterDescriptor::removeListener(Listener* listener)
{
    // A blanked entry is null too, so searching for null could match one.
    if (listener == nullptr)
        return;
    std::lock_guard<std::mutex> lock(listenerLock);
    auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it == listeners.end())
        return;
    if (dispatchDepth == 0)
    {
        listeners.erase(it);
    }
    else
    {
        *it = nullptr;
        hasClearedEntries = true;
    }
}

void ParameterDescriptor::notifyChanged()
{
    notifyListeners(
        [](Listener* listener, ParameterDescriptor* descriptor) { listener->parameterDescriptorChanged(descriptor); });
}

void ParameterDescriptor::updateDiscreteValues()
{
    // The list is a snapshot: it has to be rebuilt after the range or the answers of isValidValue
    // change.
    discreteValues.clear();
    const int64_t minimum = getMinIntValue();
    const int64_t maximum = getMaxIntValue();
    // Without the check, a maximum well below the minimum would give a negative size that turns
    // huge as size_t. A range of -1 to 15 reserves 17.
    if (maximum >= minimum)
        discreteValues.reserve(static_cast<size_t>(maximum - minimum + 1));
    for (int64_t i = minimum; i <= maximum; ++i)
        if (isValidValue(ParameterValue(static_cast<int32_t>(i))))
            discreteValues.push_back(static_cast<int32_t>(i));
}

} // namespace Calypter
