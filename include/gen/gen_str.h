/*
 * gen_str.h - the string library.
 *
 * The string primitives of every module: bounded copies and concatenations
 * that always terminate, trimming, case conversion, character
 * classification, comparisons (exact, case-insensitive, bounded,
 * numeric-aware), searches, and text encodings (Base64, hexadecimal, the
 * special engineering letters, full-width characters) and checksums.
 *
 * All texts are zero-terminated byte strings in the active encoding.
 * Lengths and counts are signed 32-bit byte counts unless an operation says
 * otherwise.
 *
 * The module owns the single-byte mode flag, set when the library is
 * loaded, and the table of the special letters' native codes.
 * While it is set every operation works on bytes and folds case only for
 * bytes below 0x80.  While it is clear the operations step through the text
 * by whole characters (gen__i18n_mbLen), convert case and compare
 * characters with the multibyte primitives of gen_i18n, and the forwarders
 * call the gen_i18n counterparts instead of the C runtime.
 *
 * A pointer whose value is 1000 or less is invalid.  Operations that check
 * their arguments write the internal-error report and sound the error
 * signal before they return their failure value.  Operations documented as
 * unchecked return their neutral value, without a report, for such a
 * pointer.
 *
 * Status codes: 0 success, 1 (GEN_STR_INTERNAL) invalid argument,
 * 2 (GEN_STR_NOMEM) allocation failure.
 *
 * Thread safety: none of these operations takes a lock; the mode flag, the
 * special-letter table and the tokenizers' saved positions are process-wide.
 * Operations that only read their arguments may run concurrently while the
 * mode and the special-letter table do not change.
 */
#ifndef GEN_STR_H
#define GEN_STR_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* ========================================================================
 * Mode
 * ======================================================================== */

/* Sets the single-byte mode; returns the previous value. */
GEN_API int gen__str_set_eng(void);
/* Stores flag (1 single-byte, 0 multibyte); returns the previous value. */
GEN_API int gen__str_set_lang(int flag);
/* The current flag (1 single-byte, 0 multibyte). */
GEN_API int gen__str_get_lang(void);

/* ========================================================================
 * Copy and concatenation
 * ======================================================================== */

/* Copies at most n bytes of src into dst and always terminates: dst must
 * hold n + 1 bytes.  Multibyte mode copies whole characters only (a
 * character that would cross n is left out).  n <= 0 gives "".  Unchecked;
 * an invalid src gives "". */
GEN_API void gen__str_ncpy(char *dst, const char *src, int n);

/* Appends s2 to s1, whose capacity without the terminator is n, and writes a
 * terminator at s1[n].  When s2 does not fit, reports
 * "((s2)?(int)strlen(s2):0) <= n-len" and appends the part that fits (whole
 * characters in multibyte mode).  A null s2 appends nothing; when strlen(s1)
 * already exceeds n, reports "len <= n" and changes nothing.  Returns the
 * position in s1 where s2 was appended (s1 itself when s1 is invalid). */
GEN_API char *gen__str_ncat(char *s1, const char *s2, int n);

/* Appends s2 to the tracked heap text *buf_p whose allocated size is
 * *alloc_p (a null *buf_p with *alloc_p 0 is an empty buffer).  When the new
 * length is not below *alloc_p, the text moves to a new block of new length +
 * max(strlen(s2), min(2 * *alloc_p, 1000000)) bytes and both are updated.
 * Returns the new length; an empty or null s2 returns the current length.
 * Allocation failure: reports "((ullong)(_new_buf) > 1000)" and returns 2
 * with the buffer unchanged.  Invalid buf_p or alloc_p: report, 1.  The
 * caller frees *buf_p with GEN_FREE. */
GEN_API int gen__str_cat(char **buf_p, const char *s2, int *alloc_p);

/* Copies src lower-cased character by character (gen__str_tolower) and
 * terminates dst.  Unchecked. */
GEN_API void gen__str_cpy_lc(char *dst, const char *src);

/* A tracked copy of src allocated under the caller's file and line; null
 * for an invalid src or a failed allocation.  The caller frees it with
 * GEN_FREE. */
GEN_API char *gen__str_dup_fn(const char *src, const char *file, int line);
#define GEN_STR_DUP(src) gen__str_dup_fn((src), GEN_FILE, __LINE__)

/* ========================================================================
 * Case, trimming and line ends (in place; invalid pointers are left alone)
 * ======================================================================== */

/* Upper-case / lower-case every character; return s. */
GEN_API char *gen__str_upr(char *s);
GEN_API char *gen__str_lwr(char *s);
/* Remove leading and trailing blanks and tabs; return the new length. */
GEN_API int gen__str_trim(char *s);
/* Remove leading and trailing white space (gen__str_isspace). */
GEN_API int gen__str_trim_white(char *s);
/* Remove every white-space byte. */
GEN_API int gen__str_strip_white(char *s);
/* Remove leading and trailing blanks and collapse inner runs of blanks to
 * one (blank is 0x20 only; tabs stay). */
GEN_API int gen__str_trim_mid(char *s);
/* When s ends with a line feed, remove it and the carriage returns directly
 * before it; return s. */
GEN_API char *gen__str_rmnl(char *s);
/* Remove one trailing line feed; return s. */
GEN_API char *gen__str_rmnl_nl_only(char *s);
/* Remove the carriage returns before a trailing line feed (or the trailing
 * carriage returns when there is none), keeping the line feed: "ab\r\r\n"
 * becomes "ab\n".  Returns the new length. */
GEN_API int gen__str_rmcr(char *s);

/* ========================================================================
 * Comparison
 * ======================================================================== */

/* Exact comparison, -1, 0 or 1.  Multibyte mode collates with the locale.
 * Invalid pointers count as the empty text, without a report. */
GEN_API int gen__str_strcmp(const char *s1, const char *s2);
/* Byte comparison whatever the mode, null as empty, bytes as signed values:
 * -1, 0 or 1. */
GEN_API int gen__str_cmp_not_multibyte(const char *s1, const char *s2);
/* Byte equality.  Invalid pointers: report
 * "((ullong)(s1) > 1000) && ((ullong)(s2) > 1000)"; true only when both are
 * invalid. */
GEN_API int gen__str_eq(const char *s1, const char *s2);
/* Equality after folding every byte with tolower; invalid pointers as in
 * gen__str_eq. */
GEN_API int gen__str_eq_nc_not_multibyte(const char *s1, const char *s2);
/* Case-insensitive comparison, null as empty.  Single-byte mode folds bytes
 * below 0x80 (bytes 0x80-0xFF compare as signed values) and returns -1, 0
 * or 1; multibyte mode returns the one-character comparison's value. */
GEN_API int gen__str_cmp_nc(const char *s1, const char *s2);
/* As gen__str_cmp_nc over at most n bytes (of s1's characters).  Invalid
 * pointers: report, and (s1 valid) - (s2 valid). */
GEN_API int gen__str_ncmp_nc(const char *s1, const char *s2, int n);
/* gen__str_ncmp_nc in single-byte mode, gen__i18n_mbStrncasecmp otherwise. */
GEN_API int gen__str_strncasecmp(const char *s1, const char *s2, int n);
/* Comparison with digit runs compared by value: "file2" < "file10",
 * "a10b" == "a010b".  Negative, 0 or positive. */
GEN_API int gen__str_numeric_compare(const char *s1, const char *s2);
/* As gen__str_numeric_compare, with text that continues with a digit after
 * text that continues with a letter ("abc" < "5abc"). */
GEN_API int gen__str_numeric_compare_numbers_last(const char *s1, const char *s2);
/* qsort comparators over an array of text pointers (each argument points to
 * an element): gen__str_strcmp / gen__str_cmp_nc of the elements. */
GEN_API int gen__str_qsort(const void *a, const void *b);
GEN_API int gen__str_qsort_nc(const void *a, const void *b);

/* ========================================================================
 * Search (results point into the searched text)
 * ======================================================================== */

/* First occurrence of s2 in s1 by bytes; s1 for an empty s2; null for an
 * empty s1 or no occurrence.  Invalid pointers: report, null. */
GEN_API char *gen__str_str(const char *s1, const char *s2);
/* Last occurrence of s2 in s1; an empty s2 gives s1's terminator. */
GEN_API char *gen__str_rstr(const char *s1, const char *s2);
/* First occurrence of s2 in s1, case-insensitive, at character starts. */
GEN_API char *gen__str_str_nc(const char *s1, const char *s2);
/* Note the order: needle first.  Case-insensitive search (gen__str_ncmp_nc
 * over the needle's bytes) at every byte position of haystack; null for an
 * empty haystack. */
GEN_API char *gen__str_strstr_nc(const char *needle, const char *haystack);
/* strstr whatever the mode (null for invalid pointers). */
GEN_API char *gen__str_strstr_not_multibyte(const char *s1, const char *s2);
/* First character starting with the byte c within the first len bytes of s
 * (the search stops at the terminator).  Invalid s or negative len: report
 * "((ullong)(s) > 1000) && len >= 0", null.  len 0: null. */
GEN_API char *gen__str_nchr(const char *s, int c, int len);

/* ========================================================================
 * Forwarders: the C runtime function in single-byte mode, the gen_i18n
 * counterpart in multibyte mode.  Byte bounds are ints (negative as 0).
 * ======================================================================== */

/* Appends at most n bytes of s2 to s1 and terminates it, as strncat; in
 * multibyte mode whole characters only. */
GEN_API char *gen__str_strncat(char *s1, const char *s2, int n);
/* Single-byte mode: strncpy (no terminator when src fills n; the rest of n
 * is zero-filled).  Multibyte mode: whole characters, terminated when fewer
 * than n bytes were filled. */
GEN_API char *gen__str_strncpy(char *s1, const char *s2, int n);
GEN_API char *gen__str_strchr(const char *s, int c);
GEN_API char *gen__str_strrchr(const char *s, int c);
GEN_API int   gen__str_strspn(const char *cs, const char *ct);
GEN_API int   gen__str_strcspn(const char *cs, const char *ct);
GEN_API char *gen__str_strpbrk(const char *cs, const char *ct);
GEN_API char *gen__str_strstr(const char *s1, const char *s2);
GEN_API int   gen__str_strncmp(const char *s1, const char *s2, int n);
/* Single-byte mode: strtok (its saved position); an invalid delimiter
 * pointer reports "((ullong)(s2) > 1000)" and returns null. */
GEN_API char *gen__str_strtok(char *s1, const char *s2);

/* ========================================================================
 * Characters and classification (unchecked; an invalid pointer gives 0)
 * ======================================================================== */

/* Writes the character at src lower-cased / upper-cased at dst (no
 * terminator).  Single-byte mode: one byte, bytes at or above 0x80 copied
 * unchanged.  Multibyte mode: the whole character.  Returns the number of
 * bytes written. */
GEN_API int gen__str_tolower(char *dst, const char *src);
GEN_API int gen__str_toupper(char *dst, const char *src);
/* The C runtime's conversion of one int. */
GEN_API int gen__str_tolower2(int c);
GEN_API int gen__str_toupper2(int c);
/* Classification of the character at c (0 or 1). */
GEN_API int gen__str_isalpha(const char *c);
GEN_API int gen__str_isalnum(const char *c);
GEN_API int gen__str_iscntrl(const char *c);
GEN_API int gen__str_isprint(const char *c);
GEN_API int gen__str_isgraph(const char *c);
GEN_API int gen__str_isupper(const char *c);
GEN_API int gen__str_islower(const char *c);
/* Single-byte mode: c > 0 and white space for the C runtime; multibyte
 * mode: 0x20 and 0x09-0x0D only. */
GEN_API int gen__str_isspace(int c);
/* Multibyte mode: '0'-'9'; single-byte mode: the C runtime on the low byte. */
GEN_API int gen__str_isdigit(int c);
/* The full-width space of the active encoding (multibyte mode only). */
GEN_API int gen__str_iskanjispace(const char *c);
/* The value 0-9 of a full-width digit of the active encoding, else -1
 * (always -1 in single-byte mode). */
GEN_API int gen__str_iskanjidigit(const char *c);
/* True when text holds an EUC or Shift-JIS double-byte character (only the
 * first byte above 0x7E is examined); ignores the mode. */
GEN_API int gen__str_is_multibyte(const char *text);
/* True when some byte is white space by gen__str_isspace. */
GEN_API int gen__str_contains_spaces(const char *text);

/* ========================================================================
 * Text encodings and checksums
 *
 * Base64 is the standard alphabet with '=' padding and no line breaks;
 * hexadecimal is lower-case, two digits per byte, high half first.
 * ======================================================================== */

/* Encodes len bytes of buf into a new tracked, terminated text of
 * 2 * len + 5 bytes stored in *out_p.  Status 0; 1 for invalid arguments;
 * 2 when the text cannot be allocated ("(out_buf) != ((void *)0)").  The
 * caller frees *out_p with GEN_FREE; *out_p is untouched on failure. */
GEN_API int gen__str_encode64(const char *buf, char **out_p, int len);

/* Decodes len characters of in_buf (a multiple of 4) into a new tracked
 * buffer of len + 5 zero-filled bytes stored in *out_buf_p, with the byte
 * count in *out_len_p (optional).  Decoding ends after a group with padding
 * or at a terminator at the start of a group.  Status 1, with the buffer
 * freed and the out-parameters untouched: a character outside the alphabet
 * (an "ERROR" log line "Illegal character '%c' in input buf."), a group cut
 * short by a terminator or by len ("i == 0"), invalid pointers.  2 when the
 * buffer cannot be allocated.  The caller frees *out_buf_p with GEN_FREE. */
GEN_API int gen__str_decode64(const char *in_buf, char **out_buf_p, int len, int *out_len_p);

/* Writes two hexadecimal digits per byte of text and a terminator into out;
 * returns 1.  Returns 0 for a null or empty text or a null out, and when
 * 2 * strlen(text) + 1 is not below out_size; out is then "" when it can
 * hold that. */
GEN_API int gen__str_to_hex(const char *text, char *out, int out_size);

/* Converts pairs of lower-case hexadecimal digits to bytes up to the first
 * pair that is not two such digits, terminates out and returns 1.  Returns
 * 0 for a null or empty text or a null out, and, leaving out "", when
 * strlen(hex) / 2 + 2 is not below out_size. */
GEN_API int gen__str_from_hex(const char *hex, char *out, int out_size);

/* The special engineering letters: 0 ohm, 1 diameter, 2 times, 3 micro,
 * 4 plus-minus.  Each has a portable escape text ("[:", "[{", "[}", "[<",
 * "[>") and a native code of one or two bytes that depends on the mode and
 * the encoding number (gen__nls_encoding); under encodings without such
 * letters the native code is the escape itself. */
#define GEN_STR_SPECIAL_LETTERS 5

/* Fills the native codes from the current mode and encoding number (the
 * language initialisation calls it; the translations call it on first use
 * when nobody has).  Returns 0 or the setter's status. */
GEN_API int gen__str_init_special_letters(void);
/* Sets the native code (one or two bytes of code) of letter i.  An i outside
 * the table reports "i < special_char_ttab_len" and returns 1. */
GEN_API int gen__str_set_special_letter(int i, const char *code);

/* Copies in_str to out_str (which holds 2 * strlen(in_str) + 1 bytes),
 * replacing each special letter's native code by its escape text.  Status
 * 0; invalid pointers: 1 with
 * "((ullong)(in_str) > 1000) && ((ullong)(out_str) > 1000)". */
GEN_API int gen__str_translate_special_letters(const char *in_str, char *out_str);
/* The reverse: each escape text becomes the native code. */
GEN_API int gen__str_reverse_special_letters(const char *in_str, char *out_str);
/* Translates, then (multibyte mode) converts full-width characters with
 * gen__str_kanji2ascii and replaces every other multibyte character by one
 * '?', so that out_str is plain ASCII. */
GEN_API int gen__str_translate_replace_special_letters(const char *in_str, char *out_str);

/* Multibyte mode: in place, full-width digits become ASCII digits, full-
 * width Latin letters ASCII capitals and the full-width space a blank;
 * *len_p (optional) receives the new length.  Single-byte mode: returns 0
 * and changes nothing.  Invalid str: 1 with "((ullong)(str) > 1000)". */
GEN_API int gen__str_kanji2ascii(char *str, int *len_p);

/* Removes / replaces by a blank every non-breaking space byte 0xA0, in
 * place (a text of nothing but 0xA0 becomes empty).  In multibyte mode only
 * a 0xA0 that is a character of its own counts, never a byte inside a
 * multibyte character.  Return text (null for null). */
GEN_API char *gen__str_remove_nbsp(char *text);
GEN_API char *gen__str_replace_nbsp(char *text);

/* Replaces, in place, each character that is neither printable
 * (gen__str_isprint) nor a line feed by a blank (one byte).  Status 0;
 * invalid buf: 1 with "((ullong)(buf) > 1000)". */
GEN_API int gen__str_nonprint2space(char *buf);
/* As gen__str_nonprint2space with c, keeping white space too. */
GEN_API int gen__str_nonprint2char(char *buf, char c);

/* Copies in_str to out_str without its first '&' (the mnemonic marker of a
 * label; "&&" becomes "&").  strlen(in_str) must be below out_len, else
 * "len < out_len" and status 1; invalid pointers: status 1. */
GEN_API int gen__str_adjust_qt_tip(const char *in_str, char *out_str, int out_len);

/* A new tracked text with the copyright sign: the byte 0xA9 in single-byte
 * mode, "(c)" in multibyte mode; stored in *sign_p and returned.  Null (and
 * *sign_p untouched) for an invalid sign_p or a failed allocation.  The
 * caller frees it with GEN_FREE. */
GEN_API char *gen__str_get_copyright_sign(char **sign_p);

/* Sum of the bytes of text as signed chars (32-bit wrap-around); 0 for an
 * invalid text. */
GEN_API int gen__str_checksum_buf(const char *text);
/* The same sum over the bytes lower-cased by the C runtime's tolower. */
GEN_API int gen__str_checksum_lc(const char *text);
/* *cs_p = sum of (byte i as signed char) * weight[i mod 10] with the weights
 * 7, 331, 551, 747, 991, 2121, 3331, 7701, 8701, 9703 (32-bit wrap-around).
 * Status 0; invalid pointers: 1. */
GEN_API int gen__str_checksum(const char *buf, int *cs_p);

/* ========================================================================
 * Growing string builder
 *
 * One caller-owned record serves two tools: the formatted-text accumulator
 * (printf-style pieces appended to one growing text) and the string pool
 * (terminated strings appended to one buffer, each named by its byte
 * offset; equal short strings may be stored once).  A zeroed record is the
 * empty state of both; the library owns the buffer (a tracked block) and
 * the pool's keyed table, both released by gen__str_free_sprintf.
 *
 * Accumulator: line holds the text, len its length, alloc the bytes
 * allocated; line stays valid until the next append or the release.  A
 * full buffer grows to need + max(need + 10000, min(2 * alloc, 1000000))
 * bytes, need being len + 1 + the piece's length.
 * Pool: offset 0 is the empty string; len counts the bytes used, the
 * terminators included.  Offsets stay valid across growth, pointers into
 * line do not.
 *
 * Status codes: 0, 1 (invalid record or argument), 2 (allocation failure);
 * the pool also passes on the statuses of its keyed table (12001, 12002).
 * Thread safety: a record belongs to one caller at a time; pieces whose
 * declared maximum exceeds 20000 bytes are formatted in one scratch buffer
 * shared by the process, so such appends must not run concurrently.
 * ======================================================================== */


/* Largest piece gen__str_add_sprintf is meant for; larger pieces go through
 * gen__str_add_sprintf_dynamic. */
#define GEN_STR_SPRINTF_MAX 20000

typedef struct gen_str_sprintf {
    int32_t table;       /* pool: keyed table of the shared strings, 0 for none */
    int32_t pooled_max;  /* pool: strings of up to this many bytes are shared (0: none);
                            set before the first gen__str_add_str, which adds 1 to it
                            when it creates the table */
    char   *line;        /* the text, or the pooled strings */
    int32_t len;         /* accumulator: text length; pool: bytes used */
    int32_t alloc;       /* bytes allocated for line */
} gen_str_sprintf;

/* Zeroes the record (whatever it held is not released).  Returns 0, or 1
 * after the report "((ullong)(str_sprintf) > 1000)". */
GEN_API int gen__str_init_sprintf(gen_str_sprintf *str_sprintf);

/* Empties the text and keeps the allocation (line[0] = 0, len = 0); a
 * record without a valid buffer is zeroed as by gen__str_init_sprintf.
 * Returns 0, or 1 for an invalid record. */
GEN_API int gen__str_reinit_sprintf(gen_str_sprintf *str_sprintf);

/* Appends the formatted piece, meant to be at most 20000 bytes (a longer
 * one is still appended whole).  Returns 0; 1 when the record is invalid or
 * len exceeds alloc ("((ullong)(str_sprintf) > 1000) &&
 * str_sprintf->len <= str_sprintf->alloc") or the format is invalid;
 * 2 when the buffer cannot grow ("((ullong)(_new_buf) > 1000)"): the
 * record is then released and zeroed, so the text built so far is lost. */
GEN_API int gen__str_add_sprintf(gen_str_sprintf *str_sprintf, const char *format, ...)
    GEN_PRINTF(2, 3);

/* As gen__str_add_sprintf for a piece of at most max_len bytes (max_len
 * >= 0; 1 otherwise).  A max_len above 20000 formats in the shared scratch
 * buffer, which grows, when max_len is not below its size, to max_len +
 * max(2 * max_len, min(2 * size, 1000000)) bytes; when that fails (status
 * 2) the scratch buffer is released and the record is unchanged. */
GEN_API int gen__str_add_sprintf_dynamic(gen_str_sprintf *str_sprintf, int max_len,
                                         const char *format, ...) GEN_PRINTF(3, 4);

/* Adds text (an invalid text counts as "") to the pool and stores its
 * offset in *str_ix; "" always has offset 0.  When pooled_max is above 0
 * the first use creates the keyed table "Strings" (1000 buckets, case-
 * sensitive) and texts of up to the caller's pooled_max bytes are stored
 * once.  Returns 0; 1 for an invalid record or str_ix ("((ullong)(strings)
 * > 1000) && ((ullong)(str_ix) > 1000)"); 2 when the buffer cannot be had
 * ("(strings->line) != ((void *)0)" on first use, "((ullong)(_new_buf) >
 * 1000)" when it grows); the keyed table's status.  A failure keeps the
 * strings stored before and leaves *str_ix untouched. */
GEN_API int gen__str_add_str(gen_str_sprintf *strings, const char *text, int *str_ix);

/* Frees the buffer, destroys the pool's table (gen__sort_tdestroy2) and
 * zeroes the record.  An invalid record is left alone. */
GEN_API void gen__str_free_sprintf(gen_str_sprintf *str_sprintf);

/* ========================================================================
 * Tokens, groups and lists
 *
 * A string list is an array of pointers to separately allocated texts with
 * a count.  The lists of gen__str_list_text, gen__str_list_text_full,
 * gen__str_list_complete_text and gen__str_add_to_list are tracked blocks
 * the caller releases with gen__str_list_text_free.  The array block is
 * 16-byte aligned like every tracked block.
 *
 * Status codes: 0; 1 invalid argument or failed internal check; 2
 * allocation failure; 3 for the word readers (gen__str_get_string,
 * gen__str_get_string_quote, gen__str_skip_spaces) on invalid arguments or
 * a full output buffer.  Failures write the internal-error report.
 *
 * Thread safety: gen__str_tok (its saved position),
 * gen__str_list_complete_text_noalloc (the shared fixed list) and
 * gen__str_replace_subst (its builder) use module state and must not run
 * concurrently.  The list_text family tokenizes with gen__str_strtok, so do
 * not call it in the middle of your own gen__str_strtok scan.
 * ======================================================================== */

/* Splits text in place: every delim byte becomes a terminator and *list
 * points to the start of every field, empty and last ones included ("a,b,"
 * gives "a", "b", ""; "" gives one empty field).  Only the pointer array is
 * allocated (10 entries, growing by max(10, min(2 x size, 1000000))); the
 * caller frees it with gen__mem_free, not the strings.  An invalid text
 * gives an empty list (null, 0).  Returns 0; 1 ("((ullong)(list) > 1000) &&
 * ((ullong)(num_list) > 1000)"); 2. */
GEN_API int gen__str_str2list(char *text, char delim, char ***list, int *num_list);

/* Joins num strings with sep between them (sep 0: none) into a new tracked
 * text in *str_p, freed by the caller with gen__mem_free.  num below 1:
 * *str_p null.  Returns 0; 1 for an invalid str_p, list or element; 2
 * ("(str) != ((void *)0)"). */
GEN_API int gen__str_list2str(char **list, int num, char sep, char **str_p);

/* Cuts text (left unchanged) into tokens at runs of the delims bytes,
 * trims each of blanks and tabs and returns copies of the non-empty ones.
 * A null or empty text gives an empty list (null, 0).  Returns 0; 1 for
 * invalid out-pointers or delims, or a failed token copy ("((ullong)
 * (l[num_l]) > 1000)"); 2.  On failure the list is empty (null, 0). */
GEN_API int gen__str_list_text(const char *text, const char *delims, char ***list, int *num_list);
/* As gen__str_list_text, keeping the tokens that trim to "". */
GEN_API int gen__str_list_text_full(const char *text, const char *delims, char ***list,
                                    int *num_list);
/* As gen__str_list_text_full with empty fields kept: ",a,,b" gives "", "a",
 * "", "b"; a delimiter at the very end adds no field. */
GEN_API int gen__str_list_complete_text(const char *text, const char *delims, char ***list,
                                        int *num_list);

/* As gen__str_list_complete_text, but *list is the module's shared fixed
 * list (50 slots of 1400 bytes unless gen__str_list_complete_text_init set
 * others), overwritten by the next call and never freed by the caller.
 * Returns 0; 1 for a text of 5000 bytes or more ("len*2 <
 * sizeof(temp_str2)") or more tokens than slots ("num_l <
 * global_num_str_list"); 2 when the list cannot be made.  A token longer
 * than a slot is reported ("((p)?(int)strlen(p):0) <=
 * (global_len_str_list)") and cut. */
GEN_API int gen__str_list_complete_text_noalloc(const char *text, const char *delims, char ***list,
                                                int *num_list);
/* Frees the shared fixed list and makes num slots of max_str_len + 1
 * bytes (num below 1: no slots).  Returns 0; 1 ("max_str_len > 0", the old
 * list then stays); 2 (no list then; the next use makes the default one). */
GEN_API int gen__str_list_complete_text_init(int num, int max_str_len);

/* Frees each non-null element (setting it to null) and then the array;
 * num below 1 frees only the array; an invalid list is left alone.
 * Returns 0. */
GEN_API int gen__str_list_text_free(char **list, int num);

/* Appends a copy of str to the list (*list_p with *num_p strings and room
 * for *alloc_p; null, 0, 0 to start) unless it holds a string equal to it
 * ignoring case (gen__str_cmp_nc).  A full list grows by max(add_alloc,
 * min(2 x *alloc_p, 1000000)) entries.  Returns 0; 1 for an invalid
 * argument; 2 ("((ullong)(_new_buf) > 1000)", or "list_sz < alloc_sz" when
 * growing left no room); the list is unchanged on failure. */
GEN_API int gen__str_add_to_list(const char *str, char ***list_p, int *num_p, int *alloc_p,
                                 int add_alloc);

/* Reads up to max_int integers ("%d" each) separated by runs of the bytes
 * " ;,:." into int_array and their count into *num_int.  An invalid or
 * empty text or a max_int below 1 gives 0 integers.  Returns 0; 1 for an
 * invalid num_int or int_array, or a token that is not an integer (then
 * *num_int is untouched). */
GEN_API int gen__str_list_int(const char *str, int max_int, int *int_array, int *num_int);

/* Tokenizer with quotes.  A valid text starts a new scan; null continues
 * the last one.  Single quotes outside double quotes and double quotes
 * outside single quotes open and close a quoted run and are removed from
 * the text; a delim byte outside quotes ends the token and becomes its
 * terminator.  Returns the token, which lies in the text; after the token
 * that ends the text, and with no scan, it returns null.  A quote left open
 * runs to the end of the text. */
GEN_API char *gen__str_tok(char *text, char delim);

/* The index of the first of keywords (ended by a null or empty entry) that
 * matches text, or -1 (also, after a report, for invalid pointers).  flags
 * 1: word mode, the keyword must equal text's first word (up to the first
 * blank); otherwise it must be a prefix of text.  flags 2: case-sensitive;
 * otherwise case-insensitive (gen__str_ncmp_nc).  On a match *rest_p
 * (optional) points after the matched text, in word mode also past the
 * blank after it. */
GEN_API int gen__str_find_keyword(const char *const *keywords, const char *text, int flags,
                                  const char **rest_p);

/* Skips white space and stores the next byte in *c_p (0 at the end, a
 * blank for a null text) and the position after its character in *rest_p
 * (null at the end).  A multibyte character is stepped over whole after
 * the report "len==1".  Returns 0, or 1 for invalid c_p or rest_p. */
GEN_API int gen__str_get_char(const char *text, char *c_p, const char **rest_p);

/* Skips white space and copies the next word (up to white space) into ostr
 * (ostr_len + 1 bytes); *rest_p (optional) points after the word.  At the
 * end of the text the word is "".  Returns 0; 3 for a word longer than
 * ostr_len (ostr and *rest_p untouched) or for invalid arguments ("str !=
 * ((void *)0) && ostr != ((void *)0) && ostr_len > 0"). */
GEN_API int gen__str_get_string(const char *str, char *ostr, int ostr_len, const char **rest_p);
/* As gen__str_get_string for a word in single quotes: leading single
 * quotes are skipped, the word runs to the next single quote (or the end
 * of the text, when the quote is not closed) and *rest_p points after
 * that quote.  White space is not skipped. */
GEN_API int gen__str_get_string_quote(const char *str, char *ostr, int ostr_len,
                                      const char **rest_p);
/* *rest_p points at the first byte of str that is not white space.
 * Returns 0, or 3 for an invalid str ("str != ((void *)0)") or rest_p. */
GEN_API int gen__str_skip_spaces(const char *str, const char **rest_p);

/* Copies str up to its first line feed or its end into line and
 * terminates it; *next_p points after the line feed when text follows it,
 * else null.  Returns 0; 1 for invalid arguments, or for a line of
 * max_line_len bytes or more ("i < max_line_len"; line then holds its first
 * max_line_len - 1 bytes, *next_p is untouched). */
GEN_API int gen__str_get_line_from_string(const char *str, char *line, int max_line_len,
                                          const char **next_p);

/* Reads one group "( name = value )" at *p: the name (trimmed, at most
 * name_len bytes, buffer name_len + 1) runs to '=', the value (at most
 * value_len bytes) to the ')' that closes the group, parentheses of
 * open_set / close_set nesting inside it and double-quoted runs left whole;
 * blanks before the closing ')' stay in the value.  "(size = (3 4) )rest"
 * gives "size", "(3 4) " and *p at "rest".  Returns 0 when a group was read
 * (*p after it), when only blanks are left (*p unchanged), or when the text
 * ends after the name (*p at the end); 1 when the text is malformed: no
 * '(' , a name too long, no closing ')', a value too long (*p unchanged),
 * or after a report for invalid arguments. */
GEN_API int gen__str_parse_group_paren(const char **p, const char *open_set, const char *close_set,
                                       char *name, int name_len, char *value, int value_len);
/* gen__str_parse_group_paren with the sets "(" and ")". */
GEN_API int gen__str_parse_group(const char **p, char *name, int name_len, char *value,
                                 int value_len);

/* Converts quotes in place: each q that is not escaped by esc becomes
 * q_new, and between such an opening and closing q every q_new that stood
 * in the text becomes inner.  With q different from esc the escape has no
 * effect.  A null text is left alone.  Returns 0. */
GEN_API int gen__str_process_quote(char *text, char q, char q_new, char inner, char esc);

/* Writes src in double quotes, with a backslash before each double quote
 * in it, to dst (2 * strlen(src) + 3 bytes).  Returns the position of the
 * closing quote (the result's length minus one), or -1 after a report for
 * invalid pointers. */
GEN_API int gen__str_add_quotes(const char *src, char *dst);

/* A new tracked copy of text in *new_str without its first byte when that
 * is braces[0] and without its last byte when that is braces[1] (null or
 * "" braces: two double quotes).  A null text gives null.  Returns 0; 1 for
 * an invalid new_str; 2 ("*new_str != ((void *)0)").  The caller frees it
 * with gen__mem_free. */
GEN_API int gen__str_remove_braces(const char *text, char **new_str, const char *braces);

/* Replaces in place every single-byte character from by to (bytes inside
 * multibyte characters are left alone).  Returns text. */
GEN_API char *gen__str_subst(char *text, char from, char to);

/* A new tracked text in *updated_p: the first index bytes of source,
 * insert, then the rest of source.  Returns 0; 1 for invalid pointers or
 * an index outside 0 ... strlen(source); 2.  The caller frees it with
 * gen__mem_free. */
GEN_API int gen__str_insert(const char *source, int index, const char *insert, char **updated_p);

/* A new tracked text in *new_str: source with every occurrence of s1
 * (left to right, not overlapping) replaced by s2; an empty s1 replaces
 * nothing.  Returns 0; 1 for invalid pointers; the builder's status.  The
 * caller frees it with gen__mem_free. */
GEN_API int gen__str_replace_subst(const char *source, const char *s1, const char *s2,
                                   char **new_str);

/* A new tracked text in *new_str in which each line feed of text becomes
 * a backslash and 'n'.  Returns 0; 1 for invalid pointers; 2.  The caller
 * frees it with gen__mem_free. */
GEN_API int gen__str_subst_nl(const char *text, char **new_str);

/* Breaks, in place, the lines of text longer than lmax characters: at the
 * last blank of the line when it has one (the blank becomes a line feed),
 * else with a hyphen and a line feed before the character that is one too
 * many; the buffer needs room for two more bytes per such break.  Returns
 * 0; 1 for lmax below 1 ("lmax > 0") or an invalid text, nothing changed. */
GEN_API int gen__str_break_long(char *text, int lmax);

/* ========================================================================
 * Wildcard and pattern comparison
 *
 * A pattern is text in which '*' stands for any run of characters, the
 * empty run included; there is no other wildcard and no escape.  Letters
 * compare without regard to case.  These operations keep their working
 * copies on the stack and do not disturb a caller's gen__str_strtok scan.
 * Thread safety: gen__str_cmp_w, gen__str_cmp_wl and gen__str_is_wild may
 * run concurrently; gen__str_cmp_reg keeps its expression cache in the
 * module, unguarded.
 * ======================================================================== */

/* True when text matches pattern.  The pattern is trimmed of blanks and
 * tabs; then a pattern without '*' must equal the trimmed text, otherwise
 * its pieces between stars must occur in order, the first at the start of
 * the text unless the pattern began with '*', the last at the end unless it
 * ended with '*'.  A pattern or text of 7000 bytes or more gives false after
 * the report "wild_len < sizeof(my_wild)" / "text_len < sizeof(my_text)". */
GEN_API int gen__str_cmp_w(const char *text, const char *pattern);

/* True when text matches one of the ';'-separated patterns of list
 * (gen__str_cmp_w); an empty list, or one of only ';', matches everything,
 * and an empty pattern between two ';' matches an empty or blank text.  A
 * list or text of 200 bytes or more gives false after the report
 * "list_len < sizeof(my_list)" / "text_len < sizeof(my_text)". */
GEN_API int gen__str_cmp_wl(const char *text, const char *list);

/* True when text matches pattern: a null or empty pattern and "*" match
 * everything; a pattern beginning with '~' is a regular expression (the
 * rest, gen_regexp) run case-sensitively on text, false when it does not
 * compile; a pattern without '*' compares equal ignoring case
 * (gen__str_cmp_nc); any other pattern goes to gen__str_cmp_w.  The last
 * expression that compiled (of at most 64 bytes) stays cached. */
GEN_API int gen__str_cmp_reg(const char *text, const char *pattern);

/* True for a null or empty pattern, one containing '*', or one beginning
 * with '~'. */
GEN_API int gen__str_is_wild(const char *pattern);

/* ========================================================================
 * Number and date conversion
 *
 * Every number conversion here is independent of the locale (the decimal
 * point is always '.').  Time values are signed 64-bit seconds since
 * 1970-01-01 UTC; the special values are 0 (no date: empty text), -6
 * (today: the translated word) and -1 (placeholder: text beginning with
 * '?', shown as "??????").
 *
 * Date layouts (gen__str_conv_date shows, gen__str_date2time_t reads):
 *   1 "%m/%d/%Y" month, day, year with any single byte between them
 *   2 "%d/%m/%Y" day, month, year
 *   3 "%d %b %Y" day, English month name (first three letters), year
 *   4 "%Y/%m/%d" year, month, day
 *   5 "%Y%m%d"   four-digit year, two-digit month and day
 *   6 the locale's date (shown only); other codes show "%d/%m/%Y".
 * With four_digit_year false the years are shown with two digits.  Month
 * names are always the English abbreviations.
 *
 * Status codes: 0; 1 (GEN_STR_INTERNAL) invalid argument or unconvertible
 * text; 3 (GEN_STR_FAILED) for the decimal readers when there is no
 * number.  Values are written only on success; *rest_p always tells where
 * reading stopped.
 *
 * Thread safety: the result buffers of the date and time formatters and
 * the integer text cache are module state without locking.
 * ======================================================================== */

/* Reads a decimal number (no exponent) at text: white space before it is
 * skipped, a '+' or '-' before any digit sets the sign, one '.' starts the
 * fraction; a second '.' gives 3; a sign or white space after something was
 * seen, or any other byte, ends the number.  *rest_p (optional) is where
 * reading stopped, null when the text ended.  ' -12.5x' gives -12.5 with
 * rest "x"; '3-4' gives 3 with rest "-4"; a lone '-' gives 0.  Returns 0, or
 * 3 when nothing was seen or for an invalid text or value_p. */
GEN_API int gen__str_get_double(const char *text, double *value_p, const char **rest_p);

/* Reads a floating-point number in the usual notation (optional sign,
 * digits, optional point and digits, optional exponent) after white space.
 * *rest_p is the end of the number (null at the end of the text), or the
 * start of text when there is no digit (status 3).  The text is not
 * modified.  Returns 0 or 3. */
GEN_API int gen__str_get_double_adv(const char *text, double *value_p, const char **rest_p);

/* *is_int_p is true and *value_p the value when every byte of text is one
 * of "-0123456789", text is not empty and the value of its leading
 * [-]digits (0 when there are none, so "--5" gives 0) fits an int;
 * otherwise *is_int_p is false and *value_p untouched.  Returns 0; 1 for
 * invalid pointers ("((ullong)(str) > 1000) && ((ullong)(i_p) > 1000) &&
 * ((ullong)(is_int_p) > 1000)"). */
GEN_API int gen__str_get_int(const char *text, int *value_p, int *is_int_p);

/* As gen__str_get_int for a 32-bit value; check text "((ullong)(str) >
 * 1000) && ((ullong)(l_p) > 1000) && ((ullong)(is_long_p) > 1000)". */
GEN_API int gen__str_get_long(const char *text, int32_t *value_p, int *is_long_p);

/* Reads the next word (gen__str_get_string, at most 19 bytes) and converts
 * it with gen__str_get_int.  Returns 0; the word reader's status; 1 after
 * the report "is_int" when the word is not an integer. */
GEN_API int gen__str_get_int_adv(const char *text, int *value_p, const char **rest_p);

/* Reads the next word (at most 19 bytes) as an unsigned decimal ("%u": a
 * leading '-' negates modulo 2^32).  Returns 0; 1 without a report when
 * the word holds no number or one above 4294967295. */
GEN_API int gen__str_get_uint_adv(const char *text, unsigned int *value_p, const char **rest_p);

/* True when text is a number: digits, an optional leading '+' or '-', and
 * (allow_point 1) at most one '.'; '5', '+5', '12', '1.5', '12.', '+1.5'
 * are numbers, '+', '.5', '5.', '+5.' are not. */
GEN_API int gen__str_check_num(const char *text, int allow_point);

/* Writes the decimal text of v ('-' for negatives) into out (12 bytes are
 * always enough) and, when len_p is valid, its length.  Returns 0. */
GEN_API int gen__str_int2str(int v, char *out, int *len_p);
/* The same for the absolute value of v, without sign (INT_MIN gives
 * "2147483648"). */
GEN_API int gen__str_int2str_abs(int v, char *out, int *len_p);

/* Fixed-decimals text of v: 0.0 gives "0"; decimals 0 truncates toward
 * zero; otherwise v is rounded half away from zero to decimals places
 * ("2.345", 2 gives "2.35"; -0.004, 2 gives "-0.00").  With strip set the
 * trailing zeros and then a trailing point are removed.  Integer parts up
 * to 2^63 - 1.  out needs 40 bytes.  Returns 0; 1 for an invalid out
 * ("((ullong)(str) > 1000)"), NaN, an infinity, an integer part beyond 64
 * bits or decimals outside 0-18 (out then holds ""). */
GEN_API int gen__str_double2str(double v, int decimals, int strip, char *out);

/* Formats v with format (one double conversion; "%.6f" when null) and
 * removes the trailing zeros after the decimal point, and the point when
 * only zeros followed it ("1.500000" gives "1.5").  out needs room for the
 * result.  Returns 0; 1 for an invalid out. */
GEN_API int gen__str_put_double(double v, const char *format, char *out);

/* The current local time as "%d%b%Y.%H%M" ("%d%b%y.%H%M"), such as
 * "19Dec2026.0943".  The result is a module buffer of 20 bytes overwritten
 * by the next call; "" when the time cannot be had. */
GEN_API const char *gen__str_cur_date(int four_digit_year);

/* Text of time value t in date layout (see above): 0 gives "", -6 the
 * translated "today" (cut to 19 bytes after a report), other negative
 * values "??????".  A module buffer of 20 bytes overwritten by the next
 * call; "" when the time cannot be converted. */
GEN_API const char *gen__str_conv_date(int64_t t, int layout, int four_digit_year);

/* Local time of t in time layout 1 "%I:%M %p", 3 "%I:%M:%S %p", 4
 * "%H:%M:%S", 5 "%H%M%S", 6 "%X", other "%H:%M".  A module buffer of 20
 * bytes overwritten by the next call; "" when the time cannot be
 * converted. */
GEN_API const char *gen__str_conv_time(int64_t t, int layout);

/* Reads a date of layout 1 to 5 into *t_p, the local midnight of that day.
 * "" gives 0, the translated "today" (ignoring case) -6, a text beginning
 * with '?' -1.  Years below 69 count from 2000, other two-digit years from
 * 1900.  Returns 0; 1 for invalid pointers, layouts 6 and others ("date_
 * format != date_format"), fewer than three numbers ("status == 3"), a
 * day, month or year out of range (those reports without the signal and
 * the echo), an unknown month name (extended text "Unrecognized month:
 * %s"), a day that the month does not have or a date before 1970
 * (extended text "Cannot convert date: %s"). */
GEN_API int gen__str_date2time_t(const char *text, int layout, int64_t *t_p);

/* Checks or snaps the character size (*xsize_p, *ysize_p) and stroke width
 * (*width_p) of text drawn into images to the standard table of 7 size rows
 * by 4 weight columns.  mode 0 checks: x and y close to each other and to a
 * standard size whose first cell has a width close to *width_p (sizes are
 * close when they differ by less than a tenth of the smaller, widths by
 * less than 0.1); mode 1 snaps by x, mode 2 by y, mode 3 by the width.  On
 * success the three values become the cell's, *ok_p is true and
 * *size_row_p (0-6) and *weight_p (1-4), when given, name the cell; a
 * failed check leaves *ok_p false with status 0.  Returns 0; 1 for invalid
 * pointers ("((ullong)(xsize_p) > 1000) && ((ullong)(ysize_p) > 1000) &&
 * ((ullong)(width_p) > 1000) && ((ullong)(is_ok) > 1000)") or a mode
 * outside 0-3 (report "0"). */
GEN_API int gen__str_img_text(double *xsize_p, double *ysize_p, double *width_p, int mode,
                              int *size_row_p, int *weight_p, int *ok_p);

GEN_EXTERN_C_END

#endif
