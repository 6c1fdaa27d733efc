#pragma once

#include <google/protobuf/arena.h>

#include <cstddef>

namespace Calypter
{

/** A scratch arena for parsing one stored message: its first block is a
    buffer of 8192 bytes inside this object (further blocks start at 256 bytes
    and grow to at most 8192), so a typical parse allocates nothing on the
    heap. Everything created in it is freed when the context is reset or
    destroyed. Keep it on the reader's stack; one thread at a time. */
class ProtobufParseContext
{
public:
    static constexpr size_t bufferSize = 8192;
    static constexpr size_t startBlockSize = 256;
    static constexpr size_t maxBlockSize = 8192;

    ProtobufParseContext();
    ~ProtobufParseContext();

    ProtobufParseContext(const ProtobufParseContext&) = delete;
    ProtobufParseContext& operator=(const ProtobufParseContext&) = delete;

    /** A new, empty message that lives in the arena (not to be deleted). */
    template <typename Message>
    Message* create()
    {
        return google::protobuf::Arena::CreateMessage<Message>(&arena);
    }

    /** Frees every message of the arena and makes the buffer free again. */
    void reset();

    google::protobuf::Arena& getArena() { return arena; }

private:
    static google::protobuf::ArenaOptions makeOptions(char* buffer);

    alignas(std::max_align_t) char buffer[bufferSize];
    google::protobuf::Arena arena;
};

} // namespace Calypter
