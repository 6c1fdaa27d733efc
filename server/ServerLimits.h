#pragma once

#include "rpcz/peer_limits.h"

#include <cstdint>

namespace Calypter
{

/** What one peer may cost an instrument's server: the RPC runtime's limits
    on every peer of the server's RPC endpoints (largest frame, queued
    replies, requests in flight and waiting), and the most bytes that one ReadFile
    request may ask for; a larger read answers RESULT_FILE_IO_ERROR without
    reading. The defaults are far above what this system's clients send and
    ask (they read files in chunks of 128 KiB). */
struct ServerLimits
{
    static constexpr std::uint64_t defaultMaxReadFileBytes = std::uint64_t(4) << 20;

    static constexpr int defaultMaxSoundDatabaseViews = 256;

    rpcz::peer_limits peer;
    std::uint64_t maxReadFileBytes = defaultMaxReadFileBytes;
    /** Live database views of the sound library service, all clients
        together; a further CreateView answers RESULT_MEMORY_ERROR. */
    int maxSoundDatabaseViews = defaultMaxSoundDatabaseViews;
};

} // namespace Calypter
