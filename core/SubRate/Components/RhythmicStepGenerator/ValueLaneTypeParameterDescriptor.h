#pragma once

#include "Parameter/TableStringListParameterDescriptor.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** "Lane Types" of one value-lane slot: "Off" and the 13 lane types, stored
    as the field number of the lane's one-of case (0 for "Off"). Each type
    but "Off" can be made unselectable; a value is valid when it is no int,
    0, or a selectable type 1..13. One instance per slot. */
class ValueLaneTypeParameterDescriptor : public TableStringListParameterDescriptor<int32_t, int32_t, 14, 0>
{
public:
    static constexpr int32_t numTypes = 14;
    static const char* const names[numTypes];
    static const std::array<int32_t, numTypes> fieldNumbers;

    /** Only "Off" selectable. */
    explicit ValueLaneTypeParameterDescriptor(const char* name = "Lane Types");

    bool isValidValue(const ParameterValue& value) const override;
    /** Types 1..13 from bits 1..13 of mask; type 0 stays selectable; the
        listeners are told. */
    void setSelectableTypes(uint32_t mask);
    uint32_t getSelectableTypes() const { return selectable.load(); }
    bool isSelectable(int32_t type) const;
    /** The type of a one-of field number (0 for none or an unknown number). */
    static int32_t typeOfFieldNumber(int32_t fieldNumber);

private:
    std::atomic<uint32_t> selectable{1};
};

} // namespace Calypter
