#pragma once

#include <cstddef>

namespace Calypter
{

/** A two-level segregated fit allocator over memory that the caller gives:
    every allocation and release runs in constant time (two bitmap scans, no
    walk along a list).

    Blocks are multiples of 8 bytes, at least 24 and below 2^32 bytes; each
    used block costs 8 bytes of header, each pool 16. The control structure
    (tlsf_size bytes) lives in caller memory too. Misaligned memory and pool
    sizes out of range print a message to standard output and give none;
    failed allocations give none silently.

    No lock: the user serialises every call on one control structure. */
using tlsf_t = void*;
using pool_t = void*;

/** Called by tlsf_walk_pool for each block: payload address, size, used. */
using tlsf_walker = void (*)(void* ptr, size_t size, int used, void* user);

tlsf_t tlsf_create(void* mem);
tlsf_t tlsf_create_with_pool(void* mem, size_t bytes);
void tlsf_destroy(tlsf_t tlsf);
pool_t tlsf_get_pool(tlsf_t tlsf);

pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes);
/** Takes a wholly free pool out of the lists. */
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool);

void* tlsf_malloc(tlsf_t tlsf, size_t bytes);
/** align must be a power of two; others give none. */
void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t bytes);
void* tlsf_realloc(tlsf_t tlsf, void* ptr, size_t size);
void tlsf_free(tlsf_t tlsf, void* ptr);

/** The block's size without its flags; 0 for none. */
size_t tlsf_block_size(void* ptr);

size_t tlsf_size();
size_t tlsf_align_size();
size_t tlsf_block_size_min();
size_t tlsf_block_size_max();
size_t tlsf_pool_overhead();
size_t tlsf_alloc_overhead();

/** Every block from the pool's first to its end marker; without a walker
    each block is printed. */
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);
/** 0 when the bitmaps and free lists agree; negative otherwise. */
int tlsf_check(tlsf_t tlsf);
/** 0 when the pool's physical chain is consistent; negative otherwise. */
int tlsf_check_pool(pool_t pool);

} // namespace Calypter
