#pragma once

#include "Object/ParameterDescriptor.h"

namespace Calypter
{

/** The placeholder descriptor of objects that have no value: named "Dummy",
    id 0, integer type, range 0 to 0; every text converts to the int 0 and
    every value to the empty text.

    One process-wide instance (getInstance); an object has a value exactly
    when its descriptor is not that instance.
*/
class DummyParameterDescriptor : public ParameterDescriptor
{
public:
    /** The process-wide instance, built on first use (thread-safe) and destroyed at exit. */
    static DummyParameterDescriptor& getInstance();

    ParameterType getType() const override;
    ParameterValue convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const ParameterValue& value) const override;
    std::string getUnitText() const override;

private:
    DummyParameterDescriptor();
};

} // namespace Calypter
