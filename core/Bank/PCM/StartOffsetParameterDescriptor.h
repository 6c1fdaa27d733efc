#pragma once

#include "Parameter/IntParameterDescriptor.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class MultiSampleBase;

/** "1st", "2nd", "3rd", then the number followed by "th". */
std::string ordinalText(int32_t number);

/** The start point a voice plays a multisample from, as the offsets that
    the current multisample offers: 0 the normal start ("Off"), 1 to 6 the
    additional start points, 7 and 8 the two named start points. Stored as
    the message's start-offset numbers: 1-6 as 10-15, 7 as 1
    (START_OFFSET_LEGATO), 8 as 2 (START_OFFSET_LOOP_ONLY), anything else 0.

    One descriptor belongs to one zone (or step); the offsets available
    change on the edit side and are read on any thread. */
class StartOffsetParameterDescriptor : public IntParameterDescriptor
{
public:
    static constexpr int32_t maxValue = 8;
    static constexpr int32_t firstNamedOffset = 7;
    static constexpr int32_t secondNamedOffset = 8;

    explicit StartOffsetParameterDescriptor(const char* name);

    /** The offsets of the multisample (none: no offsets). With n start
        offsets: the first named one when n >= 1, the second when n >= 2, and
        min(6, n - 2) additional ones when n >= 2. */
    void setAvailableOffsets(const MultiSampleBase* multiSample);
    /** The same for a number of start offsets. */
    void setAvailableOffsetCount(int32_t numStartOffsets);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return maxValue; }
    bool isContinuous() const override { return false; }
    /** Non-int values and 0 are valid; 7 needs the second named offset, 8
        the first; others need value < count + 1. */
    bool isValidValue(const ParameterValue& value) const override;
    std::string convertValueToText(const ParameterValue& value) const override;
    ParameterValue convertValueToStorage(const ParameterValue& value) const override;
    ParameterValue convertValueFromStorage(const ParameterValue& value) const override;

    /** The storage number of an engine value, and back. */
    static int32_t toStorage(int32_t value);
    static int32_t fromStorage(int32_t stored);

    int32_t getNumAdditionalOffsets() const { return numAdditional.load(); }
    bool hasFirstNamedOffset() const { return firstNamed.load(); }
    bool hasSecondNamedOffset() const { return secondNamed.load(); }

private:
    std::atomic<int32_t> numAdditional{0};
    std::atomic<bool> secondNamed{false};
    std::atomic<bool> firstNamed{false};
};

} // namespace Calypter
