#pragma once

#include "ParameterDescriptorRemapping.h"

#include <map>
#include <utility>

namespace Calypter
{

/** Maps values through a table of pairs, keyed by the int of the client's
    ("from") value; the "to" values are the instrument's. Towards the
    instrument a value without an entry passes unchanged; back, the first
    entry (in key order) whose "to" equals the value gives its "from", and
    the smallest key's "from" stands in when none does. An empty table maps
    values unchanged both ways. */
class ParameterDescriptorTableRemapping : public ParameterDescriptorRemapping
{
public:
    ParameterValue remapValueFromServer(const ParameterDescriptor& instrument,
                                        const ParameterValue& value) const override;
    ParameterValue remapValueToServer(const ParameterDescriptor& instrument,
                                      const ParameterValue& value) const override;
    /** One pair per entry, in ascending key order. */
    void writeTransformTable(Message* message) const override;
    /** Replaces the table; a repeated key keeps its first "from" and takes the last "to". */
    void readTransformTable(const Message& message) override;
    int32_t getTransformType() const override;

    /** (from, to) by key. */
    const std::map<int32_t, std::pair<ParameterValue, ParameterValue>>& getTable() const { return table; }

private:
    std::map<int32_t, std::pair<ParameterValue, ParameterValue>> table;
};

} // namespace Calypter
