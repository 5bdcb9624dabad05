/*
 * gen_str.h - the string library.
 */
#ifndef GEN_STR_H
#define GEN_STR_H

#include "gen.h"

GEN_EXTERN_C_BEGIN



GEN_EXTERN_C_END

#endif
