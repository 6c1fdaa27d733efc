#pragma once

#include "Parameter/ParameterBaseWithValue.h"

#include <string>

namespace Calypter
{

/** A text parameter that clients may read but not edit; the framework sets it
    (setValueFromVariant stores the text of a text value, "" for any other). */
class ReadOnlyStringParameter : public ParameterBaseWithValue<std::string>
{
public:
    explicit ReadOnlyStringParameter(const std::string& name = std::string(),
                                     const std::string& initial = std::string());

    bool isValueEditable() const override;
    void setValueFromVariant(const ParameterValue& value) override;
};

} // namespace Calypter
