#include "MIDI/ControlChangeDescriptorTable.h"

#include "Utility/SingletonHolder.h"

namespace Calypter
{
namespace
{

SingletonHolder<ControlChangeDescriptorTable> holder;

/** Answers every control number above 127. */
const ControlChangeDescriptor zeroEntry{};

struct PresetEntry
{
    uint32_t controlNumber;
    ControlChangeDescriptor descriptor;
};

// Volume and expression rest fully open, pan in the middle; the two
// general-purpose controllers 16 and 17 start centred on the channel while
// their unipolar sources rest at 0.
constexpr PresetEntry presets[] = {
    {7, {127, 1.0f, 1.0f}},
    {10, {64, 0.5f, 0.0f}},
    {11, {127, 1.0f, 1.0f}},
    {16, {64, 0.0f, 0.0f}},
    {17, {64, 0.0f, 0.0f}},
};

} // namespace

ControlChangeDescriptorTable* ControlChangeDescriptorTable::getInstance()
{
    return holder.get([] { return new ControlChangeDescriptorTable; });
}

ControlChangeDescriptorTable::ControlChangeDescriptorTable()
{
    entries.fill(ControlChangeDescriptor{});
    for (const PresetEntry& preset : presets)
        entries[preset.controlNumber] = preset.descriptor;
}

ControlChangeDescriptorTable::~ControlChangeDescriptorTable()
{
    holder.clear(this);
}

const ControlChangeDescriptor& ControlChangeDescriptorTable::getEntry(uint32_t controlNumber) const
{
    return controlNumber < numControllers ? entries[controlNumber] : zeroEntry;
}

} // namespace Calypter
