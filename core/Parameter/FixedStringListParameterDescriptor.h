#pragma once

#include "Parameter/BasicParameterDescriptor.h"

namespace Calypter
{

/** An integer that picks one of a fixed list of texts: value i is named by
    entry i. The texts are not copied: they must outlive the descriptor. */
class FixedStringListParameterDescriptor : public BasicParameterDescriptor
{
public:
    /** Range minimum..count-1; a null storage converter selects the identity. */
    FixedStringListParameterDescriptor(const char* name, const char* const* strings, int32_t count,
                                       const ParameterStorageConverter* storageConverter = nullptr,
                                       bool modulatable = false, int32_t minimum = 0);

    int32_t getMaxIntValue() const override { return count - 1; }
    bool isContinuous() const override { return false; }
    ParameterType getType() const override { return TypeStringList; }
    /** The index of the first entry equal to the text, else 0 (not clipped). */
    ParameterValue convertTextToValue(const std::string& text) const override;
    /** Entry i for 0 <= i < count, else the empty text. */
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getMaxTextLength() const override { return longest; }

    int32_t getCount() const { return count; }
    const char* const* getStrings() const { return strings; }

private:
    const char* const* strings;
    int32_t count;
    int32_t longest;
};

} // namespace Calypter
