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
/* True when the language's texts are single-byte: English and the Western
 * languages (5 to 10).  Decided by the language, not by the locale, so a
 * machine without the Japanese locale still handles Japanese texts as
 * multibyte. */
GEN_API int gen__nls_lang_english(void);
/* English-only display (off initially; the language initialisation turns it
 * on when PERIDOT_LANG_SUPPORT is set): keys resolve to their English
 * parts whatever the catalog holds. */
GEN_API void gen__nls_set_english_only(int on);
GEN_API int gen__nls_english_only(void);

/* ------------------------------------------------------------------------
 * Languages, encodings and resource paths.
 *
 * Languages (number: directory name, locale name): 0 "C" "english", 1 "ja"
 * "jpn", 2 "tw" "taiwan", 3 "gb" "chinese-simplified", 4 "ko" "kor", 5 "gr"
 * "deu", 6 "fr" "fra", 7 "it" "ita", 8 "sp" "esp", 9 "du" "nld", 10 "sw"
 * "sve", 11 "big5" "chinese-traditional".  The runtime locale set for a
 * language is the glibc locale of its encoding (ja_JP.SJIS, zh_TW.BIG5,
 * zh_CN.GBK, ko_KR.EUC-KR, the Western languages in ISO-8859-1), never a
 * UTF-8 one; LC_NUMERIC stays "C".
 *
 * Resource paths live under "<installation>/all/lang/<directory name>/";
 * each path operation formats into a buffer of its own (511 characters)
 * that its next call overwrites, and gives null after a report when the
 * path does not fit.
 * ------------------------------------------------------------------------ */

/* Decides the language from PERIDOT_LANG (a directory name, any case; the
 * language's directory must exist under the installation, else English),
 * the encoding from LANG, loads the message catalog (not for English unless
 * in build mode), sets the runtime locale, the string module's single-byte
 * mode, the multibyte primitives and special letters, and reads the
 * system-attribute map.  English-only display follows PERIDOT_LANG_SUPPORT;
 * missing translations are reported only with OMBRA_NLS_MSG set.  Returns 0
 * or the status of a failed step (traced).  Call once, early, from the
 * thread that uses the library. */
GEN_API int gen__nls_init(void);
/* Build mode: stores the installation path (511 characters), loads the
 * catalog even for English, and runs gen__nls_init.  7001 for a null or
 * empty path ("!((edir_path_input) ? (edir_path_input)[0]=='\\0' : 1)"). */
GEN_API int gen__nls_init_for_build_nls(const char *edir_path_input);

/* False only when the encoding is 2 (Japanese) and the language 1: the
 * installation's Japanese files are EUC-JP ("global") and the process works
 * in Shift_JIS ("native"), so texts read are converted. */
GEN_API int gen__nls_native_encoding(void);
/* *name_p receives the XML name of the language's encoding ("ISO-8859-1",
 * "Shift_JIS", "Big5", "GB2312", "EUC-KR"; kept by the library, chosen anew
 * after gen__nls_init).  Returns 0, or 7001 ("nls_lang & 0") for a
 * language outside the table. */
GEN_API int gen__nls_encoding_xml(const char **name_p);
/* *flag is 1 when text is the current language's directory or locale name
 * (case matters), else 0.  Returns 0; 7001 for bad pointers. */
GEN_API int gen__nls_is_lang_text_valid(const char *text, int *flag);
/* The directory name of a language (-1: the current one); "" after a
 * report for a number outside the table.  Static text. */
GEN_API const char *gen__nls_get_lang_text(int lang);
/* The number of the language whose directory or locale name equals text
 * (any case), or -1. */
GEN_API int gen__nls_get_lang_by_text(const char *text);

/* Resource paths (see above).  gen__nls_str_path with english set gives
 * the English strings directory whatever the language. */
GEN_API const char *gen__nls_str_path(int english);
GEN_API const char *gen__nls_tips_path(void);
GEN_API const char *gen__nls_err_path(void);
GEN_API const char *gen__nls_flows_path(void);
GEN_API const char *gen__nls_flow_path(const char *lang_dir);
/* The Qt translation file of Japanese, simplified or traditional Chinese;
 * null for every other language. */
GEN_API const char *gen__nls_qttrans_path(void);
/* The messages file of the categories; *default_p 1 for the default
 * (".properties") file, 0 for a language's own (".txt"). */
GEN_API const char *gen__nls_categories_desc_path(int *default_p);

/* The prompt to show for an attribute: the system-attribute map's value
 * for attr_name when there is one, else native_prompt (attr_name when the
 * prompt is empty and there is no map); null after a report for bad
 * pointers.  The text belongs to the map or the caller. */
GEN_API const char *gen__nls_nlsa_get_att_prompt(const char *attr_name, const char *native_prompt);
/* The attribute whose prompt is attr_prompt (the map's reverse lookup), or
 * null. */
GEN_API const char *gen__nls_nlsa_get_att_name(const char *attr_prompt);

/* Copies src into dst unchanged (gen__secure_decrypt: at most 64
 * characters, terminated).  They do NOT encrypt: the names are kept for
 * hosts whose stored texts pass through them.  dst must hold the text.
 * The first argument is ignored.  Return 0. */
GEN_API int gen__secure_encrypt(int unused, const char *src, char *dst);
GEN_API int gen__secure_decrypt(int unused, const char *src, char *dst);

/* ------------------------------------------------------------------------
 * Encoding conversion between EUC-JP ("global", the installation's files)
 * and Shift_JIS ("native", the Japanese process): JIS X 0208 characters by
 * the standard arithmetic mapping and half-width katakana; no table.
 * Results are new tracked texts the caller frees with gen__mem_free; a
 * null text gives an empty one; on failure *out_str_p is untouched.
 * Thread-safe.
 * ------------------------------------------------------------------------ */

/* EUC-JP to Shift_JIS; 7001 when the process encoding is native
 * ("!gen__nls_native_encoding()"), for bad pointers or memory. */
GEN_API int gen__nls_global2native(const char *in_str, char **out_str_p);
/* Shift_JIS to EUC-JP; as gen__nls_global2native. */
GEN_API int gen__nls_native2global(const char *in_str, char **out_str_p);
/* EUC-JP to Shift_JIS whatever the language.  0 or 7001. */
GEN_API int gen__nls_euc2sjis(const char *in_str, char **out_str_p);

GEN_EXTERN_C_END

#endif
