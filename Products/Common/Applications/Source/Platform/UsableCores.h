#pragma once

namespace Calypter::Common
{

/** The cores this process may run on: its affinity where the system tells
    it (a process pinned to two cores of eight gets 2), else the machine's
    cores; at least 1. Any thread. */
unsigned usableCores();

} // namespace Calypter::Common
