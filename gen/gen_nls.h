/*
 * gen_nls.h - message keys, the translation catalog and the language.
 */
#ifndef GEN_NLS_H
#define GEN_NLS_H

#include "gen.h"

GEN_EXTERN_C_BEGIN

/* The text to show for in_str: the translation, the English part of a key,
 * or in_str itself when it is not a key.  The result is owned by the module
 * (or is in_str). */
GEN_API const char *gen__nls_nlst(const char *in_str);
/* True when the language is English (single-byte string handling). */
GEN_API int gen__nls_lang_english(void);

GEN_EXTERN_C_END

#endif
