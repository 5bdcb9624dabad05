/*
 * gen_err.h - the error catalog, extended error text and the error sound.
 *
 * The module owns three pieces of process-wide state:
 *   - the error catalog: the module names and texts of status codes, read
 *     from errors files (English and translated) by gen__err_read;
 *   - the extended error text: one formatted explanation left behind by the
 *     operation that failed, tied to the status code it returned;
 *   - the error sound: the switch, the sound file path and the audio path
 *     (set from the host's variable table) behind the audible signal that
 *     every internal-error report makes.
 *
 * Errors files.  An errors file is read line by line; each line (at most
 * 498 characters: the rest of a longer line is dropped, a carriage return
 * before the line feed and NUL bytes are ignored) is stripped of leading
 * and trailing blanks and tabs, and a line that is then empty or begins
 * with "#" is skipped.
 *   - Module file: its name without directory and extension is the module
 *     name.  "$<number>" starts an entry for that status code (an optional
 *     sign, then decimal digits that fit 32 bits); its text is the rest of
 *     the line after the first blank or tab (none when there is no blank).
 *     Following lines are appended, each with its line feed.
 *   - Combined file "ALL_ERRS": "$<module> $<number> <text>" per entry
 *     (module names of 1 to 99 characters); other lines are appended.
 * A text keeps at most 499 characters; when the entry ends its final line
 * feed (and carriage returns before it) is removed.  Lines before the first
 * entry are ignored.  A code seen twice keeps its first registration (a
 * translated text of the same module completes the entry); with
 * GEN_ERR_REPORT_DUPLICATES set (not "NO") each dropped duplicate is logged.
 *
 * Thread safety: none.  The catalog is meant to be read once at start-up
 * and only looked up afterwards; the extended text is one per process.
 * gen__err_sound may be called from any thread (a report made while the
 * sound is being played does not sound again on that thread).
 */
#ifndef GEN_ERR_H
#define GEN_ERR_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN


/* Longest text of one catalog entry, in characters. */
#define GEN_ERR_TEXT_MAX   499
/* Room gen__err_mess needs: module name (99), "-", code, "-", text. */
#define GEN_ERR_MESS_SIZE  640
/* Capacity of the extended error text, terminator included. */
#define GEN_ERR_EXT_SIZE   10000

/* One entry of a host variable table (also given to gen__fs_set_vars). */
typedef struct gen_var {
    const char *name;
    const char *val;
} gen_var;

/* ------------------------------------------------------------------------
 * Error catalog.
 * ------------------------------------------------------------------------ */

/* Reads the errors directory path: its "ALL_ERRS" file when that exists,
 * else every file matching wild (a gen__fs_dir pattern, e.g. "*.err").
 * When the language is not English, the translated errors directory is read
 * the same way afterwards (its failures are reported, never returned).
 * May be called again: new codes are added, known ones kept.
 * Returns 0; -1 for a null argument (after the report) or when the English
 * "ALL_ERRS" cannot be read or memory runs out (the catalog is then
 * emptied).  Module files that cannot be read are reported ("error while
 * reading errors file - <path>") and skipped; a directory that cannot be
 * listed is traced and gives an empty catalog. */
GEN_API int gen__err_read(const char *path, const char *wild);

/* The text of status code err_num: the translation when the language is not
 * English and one exists, else the English text; "OK" for 0; "Undefined
 * error" for an entry without a usable text; null (after the reports
 * "found == 1 && ..." and "Error number not found: <code>") for a code not
 * in the catalog.  When module_p passes the pointer check it is first set to
 * null, then to the entry's module name.  The texts belong to the catalog
 * and stay valid until the next gen__err_read or gen__err_free. */
GEN_API const char *gen__err_get(int err_num, const char **module_p);

/* Writes "<module>-<code>-<text>" into mess_p (at least GEN_ERR_MESS_SIZE
 * bytes; the module is empty for code 0), or the text of message 631
 * "Error status = <code>" for a code without text.  Returns the number of
 * characters written; 0 and nothing written when mess_p fails the pointer
 * check. */
GEN_API int gen__err_mess(int err_num, char *mess_p);

/* Releases the catalog (module list, entries, texts and the code index);
 * a later gen__err_read starts afresh.  The sound settings and the extended
 * text are kept. */
GEN_API void gen__err_free(void);

/* The translated errors directory that gen__err_read reads when the
 * language is not English (at most 1023 characters; a longer one is cut
 * after a report; null or "" for none).  Stands in for the language
 * module's own errors path until that is available. */
GEN_API void gen__err_set_trans_dir(const char *dir);

/* ------------------------------------------------------------------------
 * Extended error text.
 * ------------------------------------------------------------------------ */

/* Formats fmt (text or message key, resolved to the current language) with
 * the arguments, at most GEN_ERR_EXT_SIZE - 1 characters, and keeps it as
 * the extended text of status err_num, replacing the previous text.  A fmt
 * that fails the pointer check is reported and nothing changes. */
GEN_API void gen__err_ext(int err_num, const char *fmt, ...) GEN_PRINTF(2, 3);

/* As gen__err_ext, but a present non-empty text is kept and the new one is
 * joined to it after a line feed (the whole kept to GEN_ERR_EXT_SIZE - 1
 * characters).  err_num -1 keeps the code already remembered. */
GEN_API void gen__err_ext_add(int err_num, const char *fmt, ...) GEN_PRINTF(2, 3);

/* The extended text when it belongs to err_num, else null.  The text
 * belongs to the module (valid until the next gen__err_ext/_add). */
GEN_API const char *gen__err_ext_get(int err_num);

/* Forgets the code and empties the text. */
GEN_API void gen__err_ext_reset(void);

/* ------------------------------------------------------------------------
 * System-error text and the error sound.
 * ------------------------------------------------------------------------ */

/* Text of the C runtime for the current errno (owned by the runtime). */
GEN_API const char *gen__err_unix(void);

/* Sounds the error signal: when the switch is on, the configuration
 * parameter "error_sound_enable" is not false (a parameter that is not
 * declared, or not declared as a boolean, counts as on; a failed read is
 * traced and makes no sound) and the sound path names a readable file, the file is played and
 * the call returns when it has played.  The player is the first of
 * "pw-play", "paplay" and "aplay" found in the directories of PATH (each
 * directory in turn, empty entries skipped); its input and output go to
 * /dev/null.  No player, no file or a failing player means silence; the
 * call never fails. */
GEN_API void gen__err_sound(void);

/* Sets the switch of the error sound (on initially). */
GEN_API void gen__err_sound_enable(unsigned char on);

/* Flips "error_sound_enable" in the user layer ("no" when it is true,
 * "yes" when it is false) when the parameter exists; failures are traced. */
GEN_API void gen__err_toggle_sound_param(void);

/* Takes the sound settings from the host's variable table: a pair named
 * "Gen_fsNsoundPath" (letter case ignored) sets the sound file path,
 * "Gen_fsNaudioPath" the audio path (at most 511 characters each, a longer
 * value is cut after a report; null sets ""); other names are ignored.
 * Returns 0; -1 after a report for null args or a negative count. */
GEN_API int gen__err_set_vars(const gen_var *args, int num_args);

/* Kept for the hosts that call it: does nothing. */
GEN_API void gen__err_enable(void);

GEN_EXTERN_C_END

#endif
