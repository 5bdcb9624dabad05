/*
 * gen_crypt.h - the encrypted-buffer format and string encryption.
 */
#ifndef GEN_CRYPT_H
#define GEN_CRYPT_H

#include "gen.h"

GEN_EXTERN_C_BEGIN



GEN_EXTERN_C_END

#endif
