#pragma once

#include "Engine/EngineContext.h"

#include <cstdint>
#include <string>

namespace TestSupport
{

/** Options of a context on a 1000 MHz processor (a clock of 0 would be
    measured) with numCores cores. */
inline Calypter::EngineContext::Options clockedOptions(int32_t numCores)
{
    Calypter::EngineContext::Options options;
    options.clockMHz = 1000.0;
    options.numCores = numCores;
    return options;
}

/** Options of a context with a sample memory pool of mebibytes MiB. */
inline Calypter::EngineContext::Options sampleMemoryOptions(uint32_t mebibytes)
{
    Calypter::EngineContext::Options options;
    options.sampleMemoryMiB = mebibytes;
    return options;
}

/** Options of a context whose instrument storage lies under root. */
inline Calypter::EngineContext::Options storageOptions(const std::string& root)
{
    Calypter::EngineContext::Options options;
    options.storageRoot = root;
    return options;
}

} // namespace TestSupport
