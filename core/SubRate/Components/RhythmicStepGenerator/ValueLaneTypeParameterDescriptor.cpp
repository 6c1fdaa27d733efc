/*
 * Maps lane types, counted 0 to 13, to display names and stored field numbers, and limits which
 * types may be chosen. The choice lives in one atomic bit mask, one bit per type, which the
 * validity check reads and setSelectableTypes replaces.
 */
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneTypeParameterDescriptor.h"

namespace Calypter
{

const char* const ValueLaneTypeParameterDescriptor::names[numTypes] = {
    "Off",    "ZN4",  "QM5",   "Sample",          "Pitch",
    "Step Sequencer", "Vector EG", "Volume", "Gate", "Shape",
    "Fixed Mod Pitch", "Fixed Mod Step Sequencer", "Fixed Mod Quox Sequencer", "Fixed Mod Pitch Quox"};

// The index is the lane type, so the order must match names: index 3, "Sample", is stored as 55.
const std::array<int32_t, ValueLaneTypeParameterDescriptor::numTypes> ValueLaneTypeParameterDescriptor::fieldNumbers = {
    0, 50, 51, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65};

ValueLaneTypeParameterDescriptor::ValueLaneTypeParameterDescriptor(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, fieldNumbers)
{
}

bool ValueLaneTypeParameterDescriptor::isSelectable(int32_t type) const
{
    if (type == 0)
        return true;
    // The range test comes first so that the shift stays within the 14 type bits; type 3 tests bit
    // 3, value 8.
    return type > 0 && type < numTypes && (selectable.load() & (1u << type)) != 0;
}

bool ValueLaneTypeParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    if (!value.isInt())
        return TableStringListParameterDescriptor::isValidValue(value);
    return isSelectable(value.toInt());
}

void ValueLaneTypeParameterDescriptor::setSelectableTypes(uint32_t mask)
{
    // The mask keeps bits 1 to 13 and forces bit 0, so a mask of 0 leaves just "Off". Storing
    // before notifying lets a listener read the new set.
    selectable.store((mask & 0x3ffeu) | 1u);
    notifyListeners([](Listener* listener, ParameterDescriptor* descriptor) {
        listener->parameterDescriptorChanged(descriptor);
    });
}

int32_t ValueLaneTypeParameterDescriptor::typeOfFieldNumber(int32_t fieldNumber)
{
    for (int32_t type = 0; type < numTypes; ++type)
        if (fieldNumbers[static_cast<size_t>(type)] == fieldNumber)
            return type;
    return 0;
}

} // namespace Calypter
