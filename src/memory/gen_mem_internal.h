// gen_mem_internal.h - what the library's modules share about allocation
// beyond the public interface (not installed).
#pragma once

#include "gen/gen_mem.h"

/* The growth rule of the library's growable arrays: an array of capacity
 * cap that is full grows by max(min_step, min(2 x cap, 1000000)) elements.
 * Returns that step. */
#define GEN_GROWTH_MAX_STEP 1000000
static inline int64_t gen_mem_growth_step(int64_t cap, int64_t min_step)
{
    int64_t step = 2 * cap < GEN_GROWTH_MAX_STEP ? 2 * cap : GEN_GROWTH_MAX_STEP;
    return step > min_step ? step : min_step;
}

// ---- the table for the memory reports ------------------------------------

// One entry of the allocation table as the reports see it; block is null
// for a free entry.  A marked block's serial s reads -s-1.
struct gen_mem_entry_view {
    int64_t index;
    const char *block;   // the block's first byte (its start guard)
    const char *file;
    int line;
    int32_t serial;
    int moves;
};

// Calls visit for every entry of the table, in index order, holding the
// allocator's lock: the table neither grows nor moves entries between the
// threads' caches meanwhile.  Entries that other threads fill or clear at
// the same moment may be seen before or after the change, so hosts list
// while no other thread allocates.
void gen_mem_visit_entries(void (*visit)(const gen_mem_entry_view &, void *), void *ctx);
// Unmarks every block, then marks them all when mark.
void gen_mem_mark_entries(bool mark);
// The size field of a block (overhead included), and whether a size can
// belong to a block of the manager.
int64_t gen_mem_block_size(const char *block);
bool gen_mem_size_plausible(int64_t bsize);
// Gives the table back to the heap: afterwards it is empty, and blocks
// registered before can no longer be released through it.
void gen_mem_release_table();
