#pragma once

#include "Parameter/ParameterBaseWithValue.h"

#include <string>

namespace Calypter
{

/** A parameter holding a text. */
class StringParameter : public ParameterBaseWithValue<std::string>
{
public:
    explicit StringParameter(const std::string& name = std::string(), const std::string& initial = std::string());

    /** Stores the text of a text value; any other value stores the empty text. */
    void setValueFromVariant(const ParameterValue& value) override;
};

} // namespace Calypter
