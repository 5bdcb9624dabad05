// gen_sort_internal.h - what the table sources share (not installed).
#pragma once

#include "gen/gen_sort.h"

/* ------------------------------------------------------------------------
 * Shared by the module's own sources only (not exported).  Every table
 * descriptor starts with its busy byte, which lets one slot allocator serve
 * every family.
 * ------------------------------------------------------------------------ */

/* Index of handle h in the family with base `base` (a macro so that checks
 * report their source text, e.g. "((((hd) - 20000)) >= 0 && ...)").  Give
 * it a handle widened to 64 bits, so that no handle value can overflow. */
#define GEN_SORT_SLOT(h, base)      ((h) - base)
#define GEN_SORT_IN_RANGE(i, num)   ((i) >= 0 && (i) < (num))

/* Grows the array *buf (a tracked block, or null) of *allocated elements of
 * elsize bytes by max(min_step, min(2 x *allocated, 1000000)) elements,
 * keeping its contents; the block is 16-byte aligned like every tracked
 * block.  On failure (report "((ullong)(_new_buf) > 1000)", 12002) the
 * array and *allocated are unchanged. */
int gen_sort_grow(void **buf, int32_t *allocated, int32_t min_step, size_t elsize);

/* Finds the first descriptor that is not busy among the *num in use, or
 * appends a zeroed one (growing the array by min_step as above).  The
 * descriptor array is aligned for any field and lives as long as the
 * library: it is never released, nor grown other than through this call.  *slot_p
 * receives its index; the caller marks it busy.  Returns 0 or 12002. */
int gen_sort_take_slot(void **descs, int32_t *num, int32_t *allocated, int32_t min_step,
                        size_t elsize, int32_t *slot_p);

/* Typed form of gen_sort_grow for the module's C++ sources. */
template <typename T>
inline int gen_sort_grow_array(T *&array, int32_t &allocated, int32_t min_step)
{
    void *buf = array;
    int st = gen_sort_grow(&buf, &allocated, min_step, sizeof(T));
    array = static_cast<T *>(buf);
    return st;
}

// Counts text in the keyed table handle with one lookup: with add, its
// value goes up by one (a new key starts at 1); *count_p receives the value
// (0 for an absent key without add).  0, or the statuses of gen__sort_tadd.
int gen_sort_tcount(int handle, const char *text, bool add, int *count_p);
