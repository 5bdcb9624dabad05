/*
 * gen_i18n.h - multibyte character primitives.
 *
 * Every character-level string primitive has two forms here: the plain
 * single-byte form of the C runtime and a multibyte form that steps through
 * the text by whole characters (the C runtime's mblen under the current
 * locale, at most MB_CUR_MAX bytes), so that a search or a cut never splits a
 * character and a trail byte is never taken for a character of its own.
 *
 * The module owns one flag, the single-byte flag, set by gen__i18n_init from
 * gen__nls_lang_english.  Until gen__i18n_init runs the flag is clear and the
 * multibyte forms run (under the "C" locale they behave like the single-byte
 * ones).  A character's length is mblen's answer; 0 (the terminator) and an
 * invalid sequence count as 1.
 *
 * Argument checks: the multibyte forms check their pointers and, on failure,
 * write the internal-error report and return their first text argument
 * unchanged (0 for counts and flags, 1 for comparisons).  The single-byte
 * forms make no report; handed a null or small-integer pointer they return
 * the same neutral value instead of calling the C runtime.
 *
 * Nothing here allocates.  Thread safety: none - the flag, mblen's state and
 * the tokenizer's saved position are process-wide and unguarded.
 */
#ifndef GEN_I18N_H
#define GEN_I18N_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------
 * Mode
 * ------------------------------------------------------------------------ */

/* Sets the single-byte flag from gen__nls_lang_english (the language is
 * English or the locale is single-byte) and returns it. */
GEN_API int gen__i18n_init(void);

/* ------------------------------------------------------------------------
 * Characters
 * ------------------------------------------------------------------------ */

/* Length in bytes of the character at s (1 in single-byte mode, and for the
 * terminator or an invalid sequence).  0 for a pointer that fails the check. */
GEN_API int gen__i18n_mbLen(const char *s);

/* The position n characters after s.  Single-byte mode: s + n.  Multibyte
 * mode: stops at the terminator when the text ends first. */
GEN_API char *gen__i18n_mbNcharNext(const char *s, int n);

/* The start of the character that precedes pc, found by stepping from
 * pStart; pStart - 1 when pStart is not before pc.  Single-byte mode:
 * pc - 1. */
GEN_API char *gen__i18n_mbCharPrev(const char *pStart, const char *pc);

/* Number of characters of s (its byte length in single-byte mode); 0 for a
 * null text. */
GEN_API int gen__i18n_mbStrLenChars(const char *s);

/* Copies the bytes of the first n characters of sSource to sTarget, plus the
 * terminator when the source ends within them; does nothing when both are
 * the same.  Single-byte mode: strncpy of n bytes.  Returns sTarget. */
GEN_API char *gen__i18n_mbStrNcpyChars(char *sTarget, const char *sSource, int n);

/* Appends the first n characters of sSource to sTarget and terminates it
 * (strncat of n bytes in single-byte mode).  Returns sTarget. */
GEN_API char *gen__i18n_mbStrNcatChars(char *sTarget, const char *sSource, int n);

/* Compares the first n characters pairwise with the locale's collation
 * (strcoll of each character), stopping at the first difference or at the
 * end of either text; returns strcoll's value (strncmp of n bytes in
 * single-byte mode). */
GEN_API int gen__i18n_mbStrNcmpChars(const char *sString1, const char *sString2, int n);

/* True when some character of s is longer than one byte (always false in
 * single-byte mode). */
GEN_API int gen__i18n_mbStringHasMbChars(const char *s);

/* Writes the character at src, lower-cased (upper-cased) when it is a
 * single byte and unchanged when it is a multibyte character, at dst (no
 * terminator; dst may equal src).  Returns dst. */
GEN_API char *gen__i18n_mbToLower(char *dst, const char *src);
GEN_API char *gen__i18n_mbToUpper(char *dst, const char *src);

/* Classification of the character at c: a multibyte character counts as
 * true for alpha, alnum, print and graph and as false for lower, upper and
 * cntrl; a single byte is classified by the C runtime.  Returns 0 or 1. */
GEN_API int gen__i18n_mbIsalpha(const char *c);
GEN_API int gen__i18n_mbIsalnum(const char *c);
GEN_API int gen__i18n_mbIsprint(const char *c);
GEN_API int gen__i18n_mbIsgraph(const char *c);
GEN_API int gen__i18n_mbIslower(const char *c);
GEN_API int gen__i18n_mbIsupper(const char *c);
GEN_API int gen__i18n_mbIscntrl(const char *c);

/* ------------------------------------------------------------------------
 * Counterparts of the C runtime's string functions (the multibyte forms
 * behind the gen__str_ forwarders).  Byte bounds n are byte counts; a
 * negative n counts as 0.
 * ------------------------------------------------------------------------ */

/* Appends whole characters of s2 while the appended byte count stays within
 * n; always terminates.  Returns s1. */
GEN_API char *gen__i18n_mbStrncat(char *s1, const char *s2, int n);
/* Copies whole characters while within n bytes and terminates s1 when fewer
 * than n bytes were filled (never writes more than n bytes; no padding).
 * Returns s1. */
GEN_API char *gen__i18n_mbStrncpy(char *s1, const char *s2, int n);
/* First occurrence of s2 at a character start of s1 (character comparison
 * by collation); s1 for an empty s2; null when there is none. */
GEN_API char *gen__i18n_mbStrstr(const char *s1, const char *s2);
/* First / last single-byte character equal to c (a multibyte character
 * never matches); c = 0 gives the terminator.  Null when there is none. */
GEN_API char *gen__i18n_mbStrchr(const char *s, int c);
GEN_API char *gen__i18n_mbStrrchr(const char *s, int c);
/* As strspn / strcspn / strpbrk, matching whole characters of cs against
 * whole characters of ct; the lengths are in bytes. */
GEN_API int gen__i18n_mbStrspn(const char *cs, const char *ct);
GEN_API int gen__i18n_mbStrcspn(const char *cs, const char *ct);
GEN_API char *gen__i18n_mbStrpbrk(const char *cs, const char *ct);
/* As strtok with whole-character delimiters; keeps its own saved position
 * (separate from the C runtime's).  A null s1 continues the previous text. */
GEN_API char *gen__i18n_mbStrtok(char *s1, const char *s2);
/* The locale's collation of the two texts (strcoll's value); the single-byte
 * form compares bytes as unsigned values and returns -1, 0 or 1. */
GEN_API int gen__i18n_mbStrcmp(const char *s1, const char *s2);
/* Bounded comparison that walks both texts at the same byte offset, one
 * character of s1 at a time, comparing characters by collation.  A character
 * that reaches beyond n on either side is compared by length only (the
 * longer gives -1, the shorter 1, equal lengths end as equal); when one text
 * ends first, the bytes at that offset decide as signed values (-1 or 1).
 * Single-byte form: strncmp. */
GEN_API int gen__i18n_mbStrncmp(const char *s1, const char *s2, int n);
/* As gen__i18n_mbStrncmp with single-byte characters upper-cased before
 * collation; the single-byte form is gen__str_ncmp_nc. */
GEN_API int gen__i18n_mbStrncasecmp(const char *s1, const char *s2, int n);

GEN_EXTERN_C_END

#endif
