/*
 * gen_compress.h - the compressed-buffer format and in-memory gzip members.
 */
#ifndef GEN_COMPRESS_H
#define GEN_COMPRESS_H

#include "gen.h"

GEN_EXTERN_C_BEGIN



GEN_EXTERN_C_END

#endif
