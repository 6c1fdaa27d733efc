#pragma once

#include "Object/ServerObject.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The base of every modulator: a server object whose child parameters are
    its settings. One modulator tick lasts tickDivider sub-rate blocks.

    Threads: as ServerObject. */
class ModulatorBase : public ServerObject
{
public:
    ModulatorBase(const std::string& name, int32_t tickDivider);

    int32_t getTickDivider() const { return tickDivider; }

private:
    const int32_t tickDivider;
};

} // namespace Calypter
