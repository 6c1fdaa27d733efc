/*
 * Forwards to IntParameter; isOn counts any nonzero value as on.
 */
#include "Parameter/BoolParameter.h"

namespace Calypter
{

BoolParameter::BoolParameter(const std::string& name, int initial) : IntParameter(name, initial)
{
}

} // namespace Calypter
