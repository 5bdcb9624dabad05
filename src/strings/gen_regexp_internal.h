// Private to the regular-expression module and its tests.
#pragma once

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN
/* Texts whose marks (program states x (text length + 1) bits) fit bits are
 * matched by backtracking with marks, longer ones by the breadth-first
 * matcher; both give the same results.  Returns the previous limit. */
GEN_API size_t gen_regexp_backtrack_limit(size_t bits);
/* Turns the fast paths (an automaton that decides whether a single-byte
 * text matches and where, before the matchers that track groups) on or
 * off; results are the same either way.  Returns the previous setting. */
GEN_API int gen_regexp_fast_paths(int on);
GEN_EXTERN_C_END
