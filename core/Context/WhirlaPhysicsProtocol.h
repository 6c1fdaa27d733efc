#pragma once

#include <cstdint>

namespace Calypter
{

class Context;

/** The current value of the system preference "Whirla Physics CC
    Assignment" (0 "None" to 5); 0 without an engine, preferences or the
    setting. Any thread; defined with the engine. */
int32_t readWhirlaPhysicsMidiProtocol(const Context& context);

} // namespace Calypter
