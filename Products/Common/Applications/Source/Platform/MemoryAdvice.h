#pragma once

#include <cstddef>
#include <functional>

namespace Calypter::Common
{

/** Advice to the system about a large block (an update image) that is about
    to be filled. Touching fresh memory page by page costs one page fault per
    small page; large pages, and making the pages present in one call, take
    most of that away. Only advice: where the system offers neither, or
    refuses, the block works the same, only slower. Blocks under a few
    megabytes are left alone. Any thread. */
class MemoryAdvice
{
public:
    /** The block will be filled piece by piece (a download): large pages
        where the system offers them. Nothing becomes resident by this. */
    static void preferLargePages(void* data, std::size_t size);

    /** The block is about to be written whole (a file read into it): large
        pages, and all of its pages made present now, by a few short-lived
        threads in parallel; it returns when they are done. */
    static void prepareForWholeWrite(void* data, std::size_t size);
    /** Calls piece(0) to piece(count - 1) at once: each from 1 on a
        short-lived thread of its own, piece 0 and those no thread could be
        made for on the calling thread. Returns when all are done. */
    static void runPieces(unsigned count, const std::function<void(unsigned)>& piece);
};

} // namespace Calypter::Common
