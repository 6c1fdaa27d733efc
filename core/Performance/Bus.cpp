/*
 * Names a mixer bus and detaches its signal selectors on destruction.
 */
#include "Performance/Bus.h"

namespace Calypter
{

Bus::Bus(const std::string& name) : ServerObject(name)
{
}

Bus::~Bus()
{
    signalSelectors.detachAll();
}

} // namespace Calypter
