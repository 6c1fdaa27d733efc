#include "Platform/MemoryAdvice.h"

#include "Platform/UsableCores.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Calypter::Common
{
namespace
{

constexpr std::size_t minimumBytes = std::size_t(4) << 20;
/** Pages are made present in pieces of at least this size (a multiple of
    the large page), by at most maxPopulateThreads threads at once. */
constexpr std::size_t populatePieceBytes = std::size_t(64) << 20;
constexpr unsigned maxPopulateThreads = 4;

#if defined(__linux__)
/** The whole pages inside the block; false when there are none worth advice. */
bool wholePages(void* data, std::size_t size, void*& begin, std::size_t& length)
{
    if (data == nullptr || size < minimumBytes)
        return false;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::uintptr_t>(pageSize > 0 ? pageSize : 4096);
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end <= start)
        return false;
    begin = reinterpret_cast<void*>(start);
    length = static_cast<std::size_t>(end - start);
    return true;
}
#endif

} // namespace

void MemoryAdvice::preferLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    void* begin = nullptr;
    std::size_t length = 0;
    if (wholePages(data, size, begin, length))
        ::madvise(begin, length, MADV_HUGEPAGE);
#endif
}

void MemoryAdvice::prepareForWholeWrite(void* data, std::size_t size)
{
    preferLargePages(data, size);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    void* begin = nullptr;
    std::size_t length = 0;
    if (! wholePages(data, size, begin, length))
        return;
    // Making a page present can cost far more than writing it (under a
    // hypervisor above all): the pieces go in parallel, this thread taking the
    // first, and those no helper thread could be started for.
    const unsigned threads = std::min(maxPopulateThreads, usableCores());
    const auto pieces =
        static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, length / populatePieceBytes)));
    const std::size_t pieceBytes = (length / pieces + populatePieceBytes - 1) / populatePieceBytes * populatePieceBytes;
    auto* const start = static_cast<char*>(begin);
    const auto populate = [start, length, pieceBytes](unsigned piece) {
        const std::size_t from = piece * pieceBytes;
        if (from < length)
            ::madvise(start + from, std::min(pieceBytes, length - from), MADV_POPULATE_WRITE);
    };
    runPieces(pieces, populate);
#endif
}

void MemoryAdvice::runPieces(unsigned count, const std::function<void(unsigned)>& piece)
{
    std::vector<std::thread> helpers;
    unsigned next = 1;
    try
    {
        helpers.reserve(count);
        for (; next < count; ++next)
            helpers.emplace_back(piece, next);
    }
    catch (const std::exception&)
    {
    }
    piece(0);
    for (; next < count; ++next)
        piece(next);
    for (auto& helper : helpers)
        helper.join();
}

} // namespace Calypter::Common
