/*
 * Gives every query implemented here a fixed neutral answer that ignores its arguments and keeps
 * no state of its own, so a single shared instance can stand behind any number of objects without
 * them affecting each other.
 */
#include "Object/DummyParameterDescriptor.h"

namespace Calypter
{

DummyParameterDescriptor::DummyParameterDescriptor() : ParameterDescriptor("Dummy", 0)
{
}

DummyParameterDescriptor& DummyParameterDescriptor::getInstance()
{
    static DummyParameterDescriptor instance;
    return instance;
}

ParameterDescriptor::ParameterType DummyParameterDescriptor::getType() const
{
    return TypeNumericInt;
}

ParameterValue DummyParameterDescriptor::convertTextToValue(const std::string&) const
{
    return ParameterValue(0);
}

std::string DummyParameterDescriptor::convertValueToText(const ParameterValue&) const
{
    return std::string();
}

std::string DummyParameterDescriptor::getUnitText() const
{
    return std::string();
}

} // namespace Calypter
