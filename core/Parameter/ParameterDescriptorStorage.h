#pragma once

#include "Object/ParameterDescriptor.h"

#include <memory>
#include <string>
#include <vector>

namespace ZarvProtocolMessage
{
class ParameterDescriptor;
}

namespace Calypter
{

/** A descriptor held as plain data, read from its message form. Its id stays
    0; every text converts to the int 0 and every value to the empty text.
    Not thread-safe while readFromMessage runs. */
class ParameterDescriptorStorage : public ParameterDescriptor
{
public:
    ParameterDescriptorStorage();

    ParameterValue getMinValue() const override { return minimum; }
    ParameterValue getMaxValue() const override { return maximum; }
    int32_t getMinIntValue() const override { return intOf(minimum); }
    int32_t getMaxIntValue() const override { return intOf(maximum); }
    bool allowsUndo() const override { return allowUndo; }
    ParameterType getType() const override { return type; }
    bool canModulate() const override { return modulates; }
    ParameterControlTaper* getControlTaper() const override { return controlTaper.get(); }
    ParameterValue convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getMaxTextLength() const override { return maxTextLength; }
    std::string getUnitText() const override { return unitText; }
    int32_t getNumValueGroups() const override { return static_cast<int32_t>(valueGroupNames.size()); }
    /** The empty text for an index out of range. */
    const char* getValueGroupName(int32_t index) const override;

    /** Replaces the data with the message's; a message without a piecewise
        taper keeps the taper held so far. Unknown wire types read as 0. */
    virtual void readFromMessage(const ZarvProtocolMessage::ParameterDescriptor& message);

    std::shared_ptr<ParameterControlTaper> getSharedControlTaper() const { return controlTaper; }

private:
    ParameterType type = TypeNumericInt;
    ParameterValue minimum{int32_t(0)};
    ParameterValue maximum{int32_t(0)};
    int32_t maxTextLength = 0;
    bool modulates = false;
    bool allowUndo = false;
    std::string unitText;
    std::string nameText;
    std::vector<std::string> valueGroupNames;
    std::shared_ptr<ParameterControlTaper> controlTaper;
};

} // namespace Calypter
