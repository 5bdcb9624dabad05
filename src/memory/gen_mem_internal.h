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
