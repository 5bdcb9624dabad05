/*
 * gen_nls.h - message keys, the translation catalog and the language.
 *
 * The module owns:
 *   - the message keys: "@$@#" module "@$@#" category "@$@#" number "@$@#"
 *     English text (GEN_KEY of gen.h builds them), and their splitting into
 *     the part buffers (module, category and number each have one reused
 *     buffer; the English part goes to one of 100 buffers used in turn, so
 *     an English part stays valid until 100 further keys have been split),
 *   - the process's one message catalog: module records sorted by the
 *     checksum of their name, each with its string records sorted by the
 *     checksum of their English text; the English texts and the translations
 *     live in two pools addressed by offset.  It is built from string files
 *     by gen__nls_load_catalog,
 *   - the language and encoding numbers and the English-only display switch.
 *
 * String files.  A module's messages are in "<module>.str"; the translations
 * of a language are in a file of the same name in the language's strings
 * directory.  Everything outside entries is ignored; an entry is
 *     $@<number>,<category>,"<text>"
 * where the number is a positive decimal that follows "$@" directly, the
 * category runs from the first comma after the number to the next comma
 * (99 characters kept), and the text runs from the first double quote after
 * the number to the next double quote that is not escaped (a backslash
 * before a quote escapes it, unless that backslash itself follows a
 * backslash).  Texts may span lines; no other escape is interpreted.  English
 * texts are kept as written (escaped quotes included).  A translation pairs
 * with the first English entry of the same number in the same module; its
 * category is not used.  A file named like "name.h.str" is a header string
 * file: its entries also go to the module "main_hfname" under sequence
 * numbers, and lookups fall back to "main_hfname" and then to
 * "main_hfname_static".
 *
 * Statuses: 0, 7001 (GEN_NLS_INTERNAL: bad argument, missing or unreadable
 * file), 7002 (GEN_NLS_NOMEM: memory), and statuses of gen_fs passed up.
 *
 * Thread safety: none.  The catalog, the part buffers and the language
 * state belong to the one thread that uses the library.
 */
#ifndef GEN_NLS_H
#define GEN_NLS_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------
 * Lookups.  A returned text belongs to the module: a translation stays
 * valid while the catalog exists; an English part until 100 further keys
 * have been split; anything else is the caller's own input.
 * ------------------------------------------------------------------------ */

/* The text to show for in_str: the translation of a key, else the English
 * part of the key, or in_str itself when it is not a key.  A key is looked
 * up by its module, category and English text (its number plays no part),
 * then in "main_hfname" and "main_hfname_static"; the first translation
 * found is returned.  English language, English-only display and no
 * catalog give the English part.  A pointer that fails the check is reported
 * ("((ullong)(in_str) > 1000)") and returned; a text that starts with the
 * marker but lacks one of the four is reported ("status == 0" and the ERROR
 * line "Problems to cut string - %s") and returned.  A module missing from a
 * loaded catalog is reported as "f_p != ((void *)0)" (no echo, no sound);
 * records with the text's checksum none of which matches are reported as
 * "found".  Lookups never fail. */
GEN_API const char *gen__nls_nlst(const char *in_str);

/* gen__nls_nlst with English-only display on for the call: the English part
 * of a key, or the input. */
GEN_API const char *gen__nls_get_english_string(const char *in_str);

/* The translation of a plain text (not a key) in the module "prog" with the
 * empty category, whatever the language; the input when there is none, when
 * English-only display is on, and (after the report) for a bad pointer. */
GEN_API const char *gen__nls_nlst_jdb(const char *in_str);

/* True when text (may be null) begins with "@$@#". */
GEN_API int gen__nls_has_header(const char *text);

/* True when the catalog has no record of module file with category group
 * and English text str (compared as stored, escaped quotes included); true
 * for an empty catalog and, after the report, for bad pointers. */
GEN_API int gen__nls_is_new(const char *file, const char *group, const char *str);

/* The English text (as stored) of the record whose translation is the
 * longest case-insensitive prefix of in_str; in_str when none is, when no
 * catalog is loaded, and (after the report) for a bad pointer. */
GEN_API const char *gen__nls_native2eng(const char *in_str);

/* ------------------------------------------------------------------------
 * Building the catalog.
 * ------------------------------------------------------------------------ */

/* Loads the catalog, replacing any catalog there is: every "*.str" file of
 * the English strings directory eng_dir (in ascending byte order of the
 * names) becomes a module named after the file without ".str", plus the
 * module "main_hfname"; each English file is read and then, when trans_dir
 * is given (null: English only), the translation file of the same name in
 * trans_dir.  An English directory without string files leaves no catalog
 * and returns 0.
 * English file: missing - ERROR "Unable to find file - %s", 7001; open
 * failure - ERROR "Unable to open strings file - %s" after the fopen report,
 * 7001; short read - "actual == file_size", 7001.  Any such failure writes
 * "Error reading string file - %s" (level NONE), discards the catalog and
 * returns the status.
 * Translation file: missing - silent unless OMBRA_NLS_MSG is set (then as
 * for an English file); any failure writes "Error reading translation file
 * - %s" and loading goes on.  An empty file is no error ("File %s is empty"
 * with OMBRA_NLS_MSG set).
 * Parsing stops quietly at a missing comma or quote, and with the report
 * "num > 0" at a number that is not positive (or does not fit 32 bits); the
 * entries before stay.  Translations whose conversions do not match the
 * English text are refused ("Wrong match of string fields in module - %s,
 * Line number - %d"), as are translations of numbers the module does not
 * have ("i < p->num", "Unable to locate source string  in file- %s. Number
 * is - %d") and empty translations (silently).
 * Returns 0; 7001 (bad arguments, file problems); 7002 (memory: the catalog
 * is then discarded); 2006 when eng_dir cannot be listed (traced). */
GEN_API int gen__nls_load_catalog(const char *eng_dir, const char *trans_dir);

/* Releases the whole catalog; keys then resolve to their English parts.
 * The part buffers stay (they are reused by later lookups). */
GEN_API void gen__nls_free_catalog(void);

/* Index of the module record named module (at most 99 characters kept,
 * after the length report), appended at the end of the table when there is
 * none.  -1 when the table cannot grow or module fails the pointer check. */
GEN_API int gen__nls_add_module(const char *module);

/* Adds one entry of string file path (used in messages; may be null) to the
 * module record mindex: number num, category (null as ""), text_len bytes of
 * text_in.  english non-zero: a new string record (entries with equal
 * numbers are all kept); an empty text adds nothing and returns 0.  english
 * zero: the translation of the module's first record of number num, with
 * escaped quotes made plain and leading blanks skipped; refused translations
 * (see gen__nls_load_catalog) return 0.  Returns 0; -1 for a bad text
 * ("text_in != ((void *)0)"); 7001 for an index without a record
 * ("((ullong)(p) > 1000)") or a negative length; 7002 for memory.
 * Records added after loading are found by lookups as well. */
GEN_API int gen__nls_add_str(const char *path, int mindex, int num, const char *category,
                             const char *text_in, int text_len, int english);

/* The string-record count of module mindex plus 1; -1 after the report for
 * a negative index ("mindex >= 0") or one past the table. */
GEN_API int gen__nls_last_id(int mindex);

/* ------------------------------------------------------------------------
 * Language state.
 * ------------------------------------------------------------------------ */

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
/* English-only display (off initially; the language initialisation turns it
 * on when PERIDOT_LANG_SUPPORT is set): keys resolve to their English
 * parts whatever the catalog holds. */
GEN_API void gen__nls_set_english_only(int on);
GEN_API int gen__nls_english_only(void);

GEN_EXTERN_C_END

#endif
