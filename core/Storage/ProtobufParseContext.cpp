/*
 * Sets up and clears a protobuf arena whose first block is a buffer inside the owning object.
 */
#include "Storage/ProtobufParseContext.h"

namespace Calypter
{

google::protobuf::ArenaOptions ProtobufParseContext::makeOptions(char* initialBlock)
{
    google::protobuf::ArenaOptions options;
    options.initial_block = initialBlock;
    options.initial_block_size = bufferSize;
    options.start_block_size = startBlockSize;
    options.max_block_size = maxBlockSize;
    return options;
}

// The buffer is declared before the arena, so the arena is destroyed first.
ProtobufParseContext::ProtobufParseContext() : arena(makeOptions(buffer))
{
}

ProtobufParseContext::~ProtobufParseContext() = default;

void ProtobufParseContext::reset()
{
    arena.Reset();
}

} // namespace Calypter
