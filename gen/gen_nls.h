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
/* The language number (0 English). */
GEN_API int gen__nls_lang(void);
/* Selects the language number directly; the language initialisation
 * normally chooses it from the environment. */
GEN_API void gen__nls_set_lang(int lang);
/* The text encoding number (0 initially and for single-byte locales; 2
 * Japanese, 3 Korean, 4 EUC-TW, 5 GB2312, 6 Big5). */
GEN_API int gen__nls_encoding(void);
/* Selects the encoding number directly; the language initialisation
 * normally derives it from LANG. */
GEN_API void gen__nls_set_encoding(int encoding);
/* True when the language is 0 or the C runtime's multibyte maximum is 1
 * (single-byte string handling). */
GEN_API int gen__nls_lang_english(void);

GEN_EXTERN_C_END

#endif
