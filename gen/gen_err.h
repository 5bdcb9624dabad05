/*
 * gen_err.h - the error catalog, extended error text and the error sound.

 * Minimal for now: the system-error text and the (silent) error signal.
 */
#ifndef GEN_ERR_H
#define GEN_ERR_H

#include "gen.h"

GEN_EXTERN_C_BEGIN

/* Text of the C runtime for the current errno (owned by the runtime). */
GEN_API const char *gen__err_unix(void);
/* Sounds the error signal when enabled. */
GEN_API void gen__err_sound(void);
GEN_API void gen__err_sound_enable(unsigned char on);

GEN_EXTERN_C_END

#endif
