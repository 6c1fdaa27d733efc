#pragma once

#include <cstdint>

namespace Calypter
{

/** Work that an engine context runs once per sub-rate block, registered in
    the context's SubrateProcessorList. Both operations run on the engine's
    block thread, must allocate nothing and take no blocking lock. */
class SubrateProcessor
{
public:
    virtual ~SubrateProcessor() = default;

    /** The block's first step for this processor. */
    virtual void startSubrateBlock() = 0;
    /** The block's work; deadline is the cycle-counter value by which all
        processors of the block should be done (the block's start when they
        have no budget). */
    virtual void processSubrateBlock(uint64_t deadline) = 0;
};

} // namespace Calypter
