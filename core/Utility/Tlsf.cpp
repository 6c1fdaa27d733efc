/*
 * Allocates memory from caller-supplied pools with a two-level segregated fit, finding a free
 * block by bitmap lookups instead of a search through lists. The control structure holds the
 * bitmaps and list heads; block headers lie inside the pools, chained by size to the next block
 * and, when the previous one is free, back to it. Allocation rounds the request up to a size
 * class, unlinks a block from its list and returns the unused tail to a list. Freeing merges the
 * block with free neighbours before listing it again, so two free blocks do not stay side by side.
 * tlsf_create must run first, and a pool must be added before an allocation can succeed. No lock
 * is taken, so calls on one allocator must not overlap.
 */
#include "Utility/Tlsf.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Calypter
{
namespace
{

constexpr size_t alignSize = 8;
// Each power-of-two range of sizes is divided into 32 equal classes.
constexpr int secondLevelLog2 = 5;
constexpr int secondLevelCount = 1 << secondLevelLog2; // 32
// Below 256 bytes the 32 classes are 8 bytes apart, which equals the alignment, so a finer
// division would gain nothing.
constexpr int firstLevelShift = secondLevelLog2 + 3;   // 8
constexpr int firstLevelMax = 32;
// One first-level class for the sizes under 256 and one for each highest bit from 8 to 31.
constexpr int firstLevelCount = firstLevelMax - firstLevelShift + 1; // 25
constexpr size_t smallBlockSize = size_t{1} << firstLevelShift;      // 256

// Block sizes are multiples of 8, which leaves the low bits of the size word free for these two
// flags.
constexpr size_t freeBit = 1;
constexpr size_t previousFreeBit = 2;

/** A block's header. prevPhysical lies in the last word of the previous
    block and is valid only while that block is free; the free links exist
    only in free blocks. A used block's payload starts after size. */
struct Block
{
    Block* prevPhysical;
    // Payload bytes, with the two flags in the low bits; read it through blockSize to get the
    // number alone.
    size_t size;
    // The links occupy the first 16 payload bytes, so they are lost as soon as the user writes to
    // the block.
    Block* nextFree;
    Block* previousFree;
};

// A used block costs its size word alone, since prevPhysical overlaps the payload of the block
// before.
constexpr size_t headerOverhead = sizeof(size_t);                            // 8
constexpr size_t payloadOffset = offsetof(Block, size) + sizeof(size_t);     // 16
// Room for the two free links and, behind them, the next block's prevPhysical word.
constexpr size_t blockSizeMin = sizeof(Block) - sizeof(Block*);              // 24
constexpr size_t blockSizeMax = size_t{1} << firstLevelMax;                  // 2^32
// The size word of the first block and that of the end sentinel.
constexpr size_t poolOverhead = 2 * headerOverhead;                          // 16
/** A split leaves a remainder of at least a whole header. */
constexpr size_t splitMinimum = sizeof(Block);                               // 32

// The state of one allocator, placed at the start of the caller's memory. A first-level bit is set
// exactly when its second-level word is not 0, and a second-level bit exactly when its list holds
// a block; insertFree and removeFree keep this true.
struct Control
{
    /** The end marker of every free list. */
    Block nullBlock;
    uint32_t firstLevelBitmap;
    uint32_t secondLevelBitmap[firstLevelCount];
    // An empty list points at nullBlock, not at null, so linking and unlinking need no null tests.
    Block* lists[firstLevelCount][secondLevelCount];
};

static_assert(sizeof(Block) == 32, "block header of four words");
// 32 bytes of null block, 4 and 100 of bitmaps, and 6400 of list heads. The sum is a multiple of
// 8, so a pool placed directly behind stays aligned.
static_assert(sizeof(Control) == 6536, "control structure size");

// The builtin has no defined result for 0, hence the separate answer -1.
int highestBit(size_t value)
{
    return value == 0 ? -1 : 63 - __builtin_clzll(static_cast<unsigned long long>(value));
}

int lowestBit(uint32_t value)
{
    return value == 0 ? -1 : __builtin_ctz(value);
}

// align must be a power of two, as the mask relies on it: 13 with align 8 becomes 20 and is masked
// to 16.
size_t alignUp(size_t value, size_t align)
{
    return (value + (align - 1)) & ~(align - 1);
}

size_t alignDown(size_t value, size_t align)
{
    return value - (value & (align - 1));
}

bool isAligned(const void* ptr, size_t align)
{
    return (reinterpret_cast<uintptr_t>(ptr) & (align - 1)) == 0;
}

// --- Blocks -------------------------------------------------------------------

size_t blockSize(const Block* block)
{
    return block->size & ~(freeBit | previousFreeBit);
}

void setBlockSize(Block* block, size_t size)
{
    // Keeps the flags already in the word, so on raw memory the word must be cleared or the flags
    // set afterwards.
    block->size = size | (block->size & (freeBit | previousFreeBit));
}

bool isLast(const Block* block)
{
    // Size 0 marks the sentinel at a pool's end; real blocks have at least 24 bytes.
    return blockSize(block) == 0;
}

bool isFree(const Block* block)
{
    return (block->size & freeBit) != 0;
}

void setFree(Block* block)
{
    // Changes this block's own flag alone. The next block's previous-free flag must be kept in
    // step, which markAsFree and markAsUsed do.
    block->size |= freeBit;
}

void setUsed(Block* block)
{
    block->size &= ~freeBit;
}

bool isPreviousFree(const Block* block)
{
    return (block->size & previousFreeBit) != 0;
}

void setPreviousFree(Block* block)
{
    block->size |= previousFreeBit;
}

void setPreviousUsed(Block* block)
{
    block->size &= ~previousFreeBit;
}

Block* fromPayload(const void* ptr)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(ptr)) - payloadOffset);
}

void* toPayload(const Block* block)
{
    return const_cast<char*>(reinterpret_cast<const char*>(block)) + payloadOffset;
}

// The offset may be negative: a pool's first header starts 8 bytes before the pool.
Block* atOffset(const void* ptr, std::ptrdiff_t offset)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(ptr)) + offset);
}

Block* nextPhysical(const Block* block)
{
    // The next header begins in the last 8 bytes of this payload. A block at offset 0 with size 24
    // has its payload at 16 and its neighbour at 16 + 24 - 8 = 32. Not to be called on the
    // sentinel, which has no neighbour.
    return atOffset(toPayload(block), static_cast<std::ptrdiff_t>(blockSize(block) - headerOverhead));
}

/** Makes the next block point back at this one; returns the next block. */
Block* linkNext(Block* block)
{
    // The link is written into the last word of this block's payload, so the block must not hold
    // user data.
    Block* next = nextPhysical(block);
    next->prevPhysical = block;
    return next;
}

void markAsFree(Block* block)
{
    // The neighbour is found through the block's size, which must therefore be set already.
    Block* next = linkNext(block);
    setPreviousFree(next);
    setFree(block);
}

void markAsUsed(Block* block)
{
    setPreviousUsed(nextPhysical(block));
    setUsed(block);
}

bool canSplit(const Block* block, size_t size)
{
    // Guarantees a remainder of at least 24 bytes: a block of 96 cut to 64 leaves 96 - 64 - 8 =
    // 24.
    return blockSize(block) >= splitMinimum + size;
}

/** Cuts the block to size; the rest becomes a free block that is returned. */
Block* split(Block* block, size_t size)
{
    Block* remaining = atOffset(toPayload(block), static_cast<std::ptrdiff_t>(size - headerOverhead));
    // Read before the block is cut down; the remainder pays 8 bytes for its own header.
    const size_t remainingSize = blockSize(block) - (size + headerOverhead);
    // The remainder's header lies in old payload, so its previous-free flag is left over from
    // there; both callers set it right after the split.
    setBlockSize(remaining, remainingSize);
    setBlockSize(block, size);
    markAsFree(remaining);
    return remaining;
}

/** Joins block onto the physically previous block, which is returned. */
Block* absorb(Block* previous, Block* block)
{
    // The absorbed header turns into payload, hence the extra 8. Both terms are multiples of 8, so
    // the flags survive the addition.
    previous->size += blockSize(block) + headerOverhead;
    // Must follow the new size, which decides where the next block is.
    linkNext(previous);
    return previous;
}

// --- Size classes ---------------------------------------------------------------

void mapping(size_t size, int& first, int& second)
{
    if (size < smallBlockSize)
    {
        first = 0;
        // Steps of 8 bytes: size 40 gives class 5.
        second = static_cast<int>(size / (smallBlockSize / secondLevelCount));
        return;
    }
    const int top = highestBit(size);
    // Takes the five bits below the highest one. For 1000 the highest bit is 9: 1000 >> 4 is 62,
    // and removing 32 leaves second 30, with first 9 - 7 = 2.
    second = static_cast<int>(size >> (top - secondLevelLog2)) ^ secondLevelCount;
    first = top - (firstLevelShift - 1);
}

/** Rounds the size up to the next second-level boundary, so that any block
    of the found list fits, and maps it. */
void mappingSearch(size_t size, int& first, int& second)
{
    // For 1000 this adds 15, and 1015 maps to second 31, whose blocks start at 1008; class 30
    // starts at 992 and could hold one too small. Below 32 the shift would be negative, and there
    // each class holds a single aligned size.
    if (size >= static_cast<size_t>(secondLevelCount))
        size += (size_t{1} << (highestBit(size) - secondLevelLog2)) - 1;
    mapping(size, first, second);
}

/** The request rounded up to the alignment, at least the smallest block;
    0 when the size is 0 or no block can hold it. */
size_t adjustRequest(size_t size, size_t align)
{
    // The upper limit is tested before rounding, so the addition in alignUp cannot wrap.
    if (size == 0 || size > 0xFFFFFFFFu)
        return 0;
    const size_t aligned = alignUp(size, align);
    // A request of 1 becomes 8 and then 24; one of 25 becomes 32. A size that rounds up to 2^32
    // gives 0.
    return aligned < blockSizeMax ? std::max(aligned, blockSizeMin) : 0;
}

// --- Free lists -------------------------------------------------------------------

Control* control(tlsf_t tlsf)
{
    return static_cast<Control*>(tlsf);
}

// Unlinks a block from the list it is in; first and second must name that very list, or the head
// and bitmaps go wrong.
void removeFree(Control* c, Block* block, int first, int second)
{
    Block* previous = block->previousFree;
    Block* next = block->nextFree;
    // Either neighbour may be the null block, which simply takes the write.
    next->previousFree = previous;
    previous->nextFree = next;
    if (c->lists[first][second] == block)
    {
        c->lists[first][second] = next;
        if (next == &c->nullBlock)
        {
            c->secondLevelBitmap[first] &= ~(1u << second);
            // The first-level bit goes when the last list of its group has emptied.
            if (c->secondLevelBitmap[first] == 0)
                c->firstLevelBitmap &= ~(1u << first);
        }
    }
}

// Adds at the head, so the block freed last in a class is handed out first.
void insertFree(Control* c, Block* block, int first, int second)
{
    Block* current = c->lists[first][second];
    block->nextFree = current;
    block->previousFree = &c->nullBlock;
    current->previousFree = block;
    c->lists[first][second] = block;
    c->firstLevelBitmap |= 1u << first;
    c->secondLevelBitmap[first] |= 1u << second;
}

void removeBlock(Control* c, Block* block)
{
    int first = 0;
    int second = 0;
    // The list is worked out from the size, so a block must be removed before its size changes.
    mapping(blockSize(block), first, second);
    removeFree(c, block, first, second);
}

void insertBlock(Control* c, Block* block)
{
    int first = 0;
    int second = 0;
    mapping(blockSize(block), first, second);
    insertFree(c, block, first, second);
}

Block* mergeNext(Control* c, Block* block)
{
    Block* next = nextPhysical(block);
    // The sentinel is marked used, so merging stops at the pool's end.
    if (isFree(next))
    {
        removeBlock(c, next);
        block = absorb(block, next);
    }
    return block;
}

/** Splits the tail off a used block; the tail merges with a free neighbour. */
void trimUsed(Control* c, Block* block, size_t size)
{
    if (canSplit(block, size))
    {
        Block* remaining = split(block, size);
        // The block in front stays used, and split left this flag undetermined.
        setPreviousUsed(remaining);
        // When a block shrinks, the memory behind it may be free already, and two free blocks must
        // not touch.
        remaining = mergeNext(c, remaining);
        insertBlock(c, remaining);
    }
}

/** Gives up the leading gap of a free block as a free block of its own;
    returns the rest. */
Block* trimFreeLeading(Control* c, Block* block, size_t gap)
{
    Block* remaining = block;
    if (canSplit(block, gap))
    {
        // The front part keeps gap - 8 bytes, which puts the rest's payload exactly gap bytes
        // after the old payload.
        remaining = split(block, gap - headerOverhead);
        setPreviousFree(remaining);
        // split does not fill in the rest's back link, which is needed because the front part
        // stays free.
        linkNext(block);
        insertBlock(c, block);
    }
    return remaining;
}

Block* searchSuitable(Control* c, int& first, int& second)
{
    // Masks out the classes below second, whose blocks may be too small.
    uint32_t secondMap = c->secondLevelBitmap[first] & (~0u << second);
    if (secondMap == 0)
    {
        const uint32_t firstMap = first + 1 < 32 ? c->firstLevelBitmap & (~0u << (first + 1)) : 0u;
        if (firstMap == 0)
            return nullptr;
        // A block in a higher first-level class is larger than the request, so the lowest one set
        // is the closest fit.
        first = lowestBit(firstMap);
        secondMap = c->secondLevelBitmap[first];
    }
    second = lowestBit(secondMap);
    return c->lists[first][second];
}

Block* locateFree(Control* c, size_t size)
{
    if (size == 0)
        return nullptr;
    int first = 0;
    int second = 0;
    mappingSearch(size, first, second);
    // Sizes that round up to 2^32 have no class.
    if (first >= firstLevelCount)
        return nullptr;
    // first and second are passed by reference and come back naming the list where the block was
    // found, as removeFree needs.
    Block* block = searchSuitable(c, first, second);
    if (block != nullptr)
        removeFree(c, block, first, second);
    return block;
}

/** Hands out a free block taken from its list, its tail split off to a list
    when big enough. The tail's header is written whole, not read first: the
    tail usually lies on a line not touched since. */
void* prepareUsed(Control* c, Block* block, size_t size)
{
    // A failed search passes through here, so tlsf_malloc needs no test of its own.
    if (block == nullptr)
        return nullptr;
    // Found before the block is cut, while its size still leads to the old neighbour.
    Block* next = nextPhysical(block);
    if (canSplit(block, size))
    {
        Block* remaining = atOffset(toPayload(block), static_cast<std::ptrdiff_t>(size - headerOverhead));
        // The block was free, so next already has its previous-free bit.
        remaining->prevPhysical = block;
        // The previous-free flag stays clear, since the block in front is about to be used.
        remaining->size = (blockSize(block) - (size + headerOverhead)) | freeBit;
        next->prevPhysical = remaining;
        setBlockSize(block, size);
        insertBlock(c, remaining);
    }
    else
    {
        // Nothing is left free in front of the neighbour, so a later free of it must not follow
        // the back link.
        setPreviousUsed(next);
    }
    // Clears the free flag alone; a previous-free flag left by trimFreeLeading remains for the
    // later merge.
    setUsed(block);
    return toPayload(block);
}

} // namespace

// --- Control and pools ------------------------------------------------------------

tlsf_t tlsf_create(void* mem)
{
    if (!isAligned(mem, alignSize))
    {
        std::printf("tlsf_create: Memory must be aligned to %u bytes.\n", static_cast<unsigned>(alignSize));
        return nullptr;
    }
    // The structure is built in place and the returned handle is mem itself, which must offer
    // tlsf_size() bytes and outlive the allocator.
    Control* c = static_cast<Control*>(mem);
    c->nullBlock.prevPhysical = nullptr;
    c->nullBlock.size = 0;
    // Linked to itself, as the end of every list.
    c->nullBlock.nextFree = &c->nullBlock;
    c->nullBlock.previousFree = &c->nullBlock;
    c->firstLevelBitmap = 0;
    for (int i = 0; i < firstLevelCount; ++i)
    {
        c->secondLevelBitmap[i] = 0;
        for (int j = 0; j < secondLevelCount; ++j)
            c->lists[i][j] = &c->nullBlock;
    }
    return c;
}

tlsf_t tlsf_create_with_pool(void* mem, size_t bytes)
{
    tlsf_t tlsf = tlsf_create(mem);
    // A byte count below tlsf_size() wraps to a huge value, which tlsf_add_pool refuses. The
    // allocator is returned even when its pool was refused.
    if (tlsf != nullptr)
        tlsf_add_pool(tlsf, static_cast<char*>(mem) + tlsf_size(), bytes - tlsf_size());
    return tlsf;
}

// Nothing to release: the control structure and the pools lie in memory the caller owns.
void tlsf_destroy(tlsf_t)
{
}

pool_t tlsf_get_pool(tlsf_t tlsf)
{
    // Meaningful for an allocator made by tlsf_create_with_pool, where the pool directly follows
    // the control structure.
    return static_cast<char*>(tlsf) + tlsf_size();
}

pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes)
{
    if (!isAligned(mem, alignSize))
    {
        std::printf("tlsf_add_pool: Memory must be aligned by %u bytes.\n", static_cast<unsigned>(alignSize));
        return nullptr;
    }
    // The test keeps the subtraction from wrapping. A pool of 1003 bytes gives 987, rounded down
    // to 984.
    const size_t usable = bytes > poolOverhead ? alignDown(bytes - poolOverhead, alignSize) : 0;
    // A usable size of 2^32 would map past the last first-level class.
    if (usable < blockSizeMin || usable >= blockSizeMax)
    {
        std::printf("tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n",
                    static_cast<unsigned>(poolOverhead + blockSizeMin), static_cast<unsigned>(blockSizeMax / 256));
        return nullptr;
    }
    // The header starts one word before the pool: its previous-block word is never used.
    Block* block = atOffset(mem, -static_cast<std::ptrdiff_t>(headerOverhead));
    // Cleared first, because setBlockSize would keep flag bits found in the raw memory.
    block->size = 0;
    setBlockSize(block, usable);
    setFree(block);
    // There is no block before the first one; with this flag set, tlsf_free would follow a link
    // outside the pool.
    setPreviousUsed(block);
    insertBlock(control(tlsf), block);

    // An empty block at the end that counts as used. It stops merges and walks, and carries the
    // previous-free flag for the last real block.
    Block* sentinel = linkNext(block);
    sentinel->size = 0;
    setUsed(sentinel);
    setPreviousFree(sentinel);
    return mem;
}

void tlsf_remove_pool(tlsf_t tlsf, pool_t pool)
{
    Block* block = atOffset(pool, -static_cast<std::ptrdiff_t>(headerOverhead));
    // A pool is taken out when it is one free block followed by the sentinel; with any block in
    // use, nothing changes.
    if (!isFree(block) || !isLast(nextPhysical(block)))
        return;
    removeBlock(control(tlsf), block);
}

// --- Allocation ---------------------------------------------------------------------

void* tlsf_malloc(tlsf_t tlsf, size_t size)
{
    Control* c = control(tlsf);
    // The same adjusted size serves the search and the cut, so the tail is measured from what the
    // block really keeps.
    const size_t adjusted = adjustRequest(size, alignSize);
    if (adjusted == 0)
        return nullptr;
    return prepareUsed(c, locateFree(c, adjusted), adjusted);
}

void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t size)
{
    // The alignment must be a power of two for the masks below to work.
    if (align == 0 || (align & (align - 1)) != 0)
        return nullptr;
    // Payloads are 8-byte aligned already, because pools start aligned and block sizes are
    // multiples of 8.
    if (align <= alignSize)
        return tlsf_malloc(tlsf, size);
    Control* c = control(tlsf);
    const size_t adjusted = adjustRequest(size, alignSize);
    if (adjusted == 0)
        return nullptr;
    if (align > blockSizeMax)
        return nullptr;
    // Room for the block, the alignment and a leading gap big enough to become a free block.
    const size_t wanted = adjustRequest(adjusted + align + splitMinimum, align);
    if (wanted == 0)
        return nullptr;
    Block* block = locateFree(c, wanted);
    if (block == nullptr)
        return nullptr;

    char* ptr = static_cast<char*>(toPayload(block));
    char* aligned = reinterpret_cast<char*>(alignUp(reinterpret_cast<uintptr_t>(ptr), align));
    size_t gap = static_cast<size_t>(aligned - ptr);
    // A gap under 32 bytes cannot become a free block, so a later boundary is chosen. With align
    // 16 and a gap of 8, the offset is 24, the boundary moves on by 32 and the gap becomes 40.
    if (gap != 0 && gap < splitMinimum)
    {
        const size_t offset = std::max(splitMinimum - gap, align);
        aligned = reinterpret_cast<char*>(alignUp(reinterpret_cast<uintptr_t>(aligned + offset), align));
        gap = static_cast<size_t>(aligned - ptr);
    }
    if (gap != 0)
        block = trimFreeLeading(c, block, gap);
    // Also cuts off the tail, so the extra room asked for returns to the free lists.
    return prepareUsed(c, block, adjusted);
}

void tlsf_free(tlsf_t tlsf, void* ptr)
{
    if (ptr == nullptr)
        return;
    Control* c = control(tlsf);
    // ptr must be a payload handed out by this allocator and not freed since; the header is read
    // without a check.
    Block* block = fromPayload(ptr);
    // The merged block's size first, its header and the next block's back
    // link written once.
    size_t size = blockSize(block);
    Block* next = nextPhysical(block);
    if (isFree(next))
    {
        removeBlock(c, next);
        // Each merge also gains the 8 bytes of a header. Freeing 64 bytes between free blocks of
        // 24 and 40 gives 64 + 32 + 48 = 144.
        size += blockSize(next) + headerOverhead;
        next = nextPhysical(next);
    }
    if (isPreviousFree(block))
    {
        // The back link may be read because the flag says the previous block is free.
        Block* previous = block->prevPhysical;
        removeBlock(c, previous);
        size += blockSize(previous) + headerOverhead;
        block = previous;
    }
    // Two free blocks never lie side by side: block's previous is used.
    block->size = size | freeBit;
    next->prevPhysical = block;
    setPreviousFree(next);
    // Listed last, when the merged size that selects the list is final.
    insertBlock(c, block);
}

void* tlsf_realloc(tlsf_t tlsf, void* ptr, size_t size)
{
    if (ptr != nullptr && size == 0)
    {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    if (ptr == nullptr)
        return tlsf_malloc(tlsf, size);

    Control* c = control(tlsf);
    const size_t adjusted = adjustRequest(size, alignSize);
    // Too large for any block: the old block stays as it was.
    if (adjusted == 0)
        return nullptr;
    Block* block = fromPayload(ptr);
    Block* next = nextPhysical(block);
    const size_t current = blockSize(block);
    // Has a meaning when the next block is free, which the test below checks first.
    const size_t combined = current + blockSize(next) + headerOverhead;

    if (adjusted > current && (!isFree(next) || adjusted > combined))
    {
        // The new block is taken before the old one is given up, so on failure the old block and
        // its contents remain.
        void* moved = tlsf_malloc(tlsf, size);
        if (moved != nullptr)
        {
            std::memcpy(moved, ptr, std::min(current, size));
            tlsf_free(tlsf, ptr);
        }
        return moved;
    }
    if (adjusted > current)
    {
        // The block stays in front and keeps its address, so the result of mergeNext is not needed
        // and ptr remains valid.
        mergeNext(c, block);
        // The neighbour behind the absorbed block still says its previous block is free; this
        // clears it.
        markAsUsed(block);
    }
    // Serves growing and shrinking. Cutting 200 bytes to a request of 100 keeps 104 and frees 88;
    // a tail too small to stand alone stays with the block.
    trimUsed(c, block, adjusted);
    return ptr;
}

size_t tlsf_block_size(void* ptr)
{
    // The usable size, which may exceed the request: an allocation of 1 byte reports at least 24.
    return ptr != nullptr ? blockSize(fromPayload(ptr)) : 0;
}

size_t tlsf_size()
{
    return sizeof(Control);
}

size_t tlsf_align_size()
{
    return alignSize;
}

size_t tlsf_block_size_min()
{
    return blockSizeMin;
}

size_t tlsf_block_size_max()
{
    return blockSizeMax;
}

size_t tlsf_pool_overhead()
{
    return poolOverhead;
}

size_t tlsf_alloc_overhead()
{
    return headerOverhead;
}

// --- Inspection ---------------------------------------------------------------------

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user)
{
    Block* block = atOffset(pool, -static_cast<std::ptrdiff_t>(headerOverhead));
    while (block != nullptr && !isLast(block))
    {
        if (walker != nullptr)
            walker(toPayload(block), blockSize(block), isFree(block) ? 0 : 1, user);
        else
            std::printf("\t%p %s size: %x (%p)\n", toPayload(block), isFree(block) ? "free" : "used",
                        static_cast<unsigned>(blockSize(block)), static_cast<void*>(block));
        // The size is read after the walker has returned, so the walker must not free or resize
        // blocks.
        block = nextPhysical(block);
    }
}

// Checks that bitmaps, lists and block headers agree. 0 means consistent; each mismatch lowers the
// result by 1.
int tlsf_check(tlsf_t tlsf)
{
    Control* c = control(tlsf);
    int status = 0;
    for (int i = 0; i < firstLevelCount; ++i)
    {
        for (int j = 0; j < secondLevelCount; ++j)
        {
            const bool firstSet = (c->firstLevelBitmap & (1u << i)) != 0;
            const bool secondSet = (c->secondLevelBitmap[i] & (1u << j)) != 0;
            Block* block = c->lists[i][j];
            // Tested inside the inner loop, so one wrong first-level bit counts 32 times.
            if (!firstSet && c->secondLevelBitmap[i] != 0)
                --status;
            if (firstSet && c->secondLevelBitmap[i] == 0)
                --status;
            if (!secondSet)
            {
                if (block != &c->nullBlock)
                    --status;
                continue;
            }
            if (block == &c->nullBlock)
                --status;
            while (block != &c->nullBlock)
            {
                if (!isFree(block))
                    --status;
                if (isPreviousFree(block))
                    --status; // neighbours should have merged
                Block* next = nextPhysical(block);
                // The block after a free one must be used and must carry the previous-free flag.
                if (isFree(next) || !isPreviousFree(next))
                    --status;
                if (blockSize(block) < blockSizeMin)
                    --status;
                int first = 0;
                int second = 0;
                mapping(blockSize(block), first, second);
                // A block in the wrong list would be missed by removeBlock, which works the list
                // out from the size.
                if (first != i || second != j)
                    --status;
                block = block->nextFree;
            }
        }
    }
    return status;
}

int tlsf_check_pool(pool_t pool)
{
    int status = 0;
    bool previousFree = false;
    Block* block = atOffset(pool, -static_cast<std::ptrdiff_t>(headerOverhead));
    while (true)
    {
        // Compared before the end test, so the sentinel's flag is checked too.
        if (isPreviousFree(block) != previousFree)
            --status;
        if (isLast(block))
            break;
        if (isFree(block) && previousFree)
            --status; // two free neighbours
        if (previousFree && block->prevPhysical == nullptr)
            --status;
        previousFree = isFree(block);
        block = nextPhysical(block);
    }
    return status;
}

} // namespace Calypter
