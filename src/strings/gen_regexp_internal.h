// Private to the regular-expression module and its tests.
#pragma once

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN
/* Texts whose marks (program states x (text length + 1) bits) fit bits are
 * matched by backtracking with marks, longer ones by the breadth-first
 * matcher; both give the same results.  Returns the previous limit. */
GEN_API size_t gen_regexp_backtrack_limit(size_t bits);
GEN_EXTERN_C_END
