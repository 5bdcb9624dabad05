/*
 * gen_sort.h - hash tables, keyed tables and index lists.
 */
#ifndef GEN_SORT_H
#define GEN_SORT_H

#include "gen.h"

GEN_EXTERN_C_BEGIN



GEN_EXTERN_C_END

#endif
