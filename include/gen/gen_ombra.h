/*
 * gen_ombra.h - the installation environment.
 *
 * Owns:
 *   - the environment start-up: the installation is located from the
 *     running program's file, published as OMBRA_EDIR and OMBRA_DIR, and the
 *     user's and the installation's env files are applied to the process
 *     environment;
 *   - the directory layout: root, executables directory, user, host, system
 *     and installation-layer directories, the temporary and shared
 *     directories, the design centers, and the file search through the
 *     layers (cached once per process, see below);
 *   - the current design center and checklist names, the temporary-directory
 *     override and the copper weight;
 *   - the unit table and unit conversion;
 *   - the entity-name rules.
 *
 * Status codes: 0; 12501 (GEN_OMBRA_INTERNAL) after the internal-error
 * report; 12504 (GEN_OMBRA_ILLEGAL_NAME); statuses of gen_unix, gen_str and
 * gen_fs are passed up with a trace.
 *
 * Environment variable names are case-sensitive on this platform
 * (OMBRA_DIR and ombra_dir are two variables).  Paths use "/".  Path lists
 * (OMBRA_HOME, HOME, PATH) are separated by ":".
 *
 * Threads: none of these operations takes a lock.  The directories, the
 * design center and the static result buffers are process-wide state of the
 * thread that uses the library; the environment operations are meant for
 * the start of the process, before other threads read the environment.  The
 * unit operations other than the copper-weight conversions (codes 30, 31)
 * and the entity-name test gen__ombra_val_name share no state and may run
 * on any thread.
 */
#ifndef GEN_OMBRA_H
#define GEN_OMBRA_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* ========================================================================
 * Environment variables and the env file
 *
 * Env file: text read line by line (lines of any length; "\r\n" and "\n"
 * both end a line; a NUL byte ends the line's text).  A line "NAME=VALUE"
 * (both trimmed of blanks and tabs) assigns VALUE with every %REF% replaced
 * by the current value of REF (nothing when unset) and "%%" by nothing; an
 * empty VALUE, or one that expands to nothing, removes NAME.  Lines without
 * "=", with an empty name, whose name begins with "#" or that begin with
 * "rem " (any case) change nothing.  A line with an unclosed "%" is not
 * applied: "Error detected in env file, see line: N." goes to standard
 * output.  An assigned name OMBRA_X (7 characters or more) also sets
 * PERIDOT_X.  Assignments copy the texts into the environment (setenv).
 * ======================================================================== */

/* Applies the env file named by OMBRA_ENV_FILE, when set.  A missing or
 * unreadable file is no error (logged at severity 2 when OMBRA_DEBUG_VALUES
 * holds "env_file" or "all").  A name of 512 characters or more is reported
 * and not opened.  Returns 0, or the failing assignment's status (lines
 * before it stay applied).  Not thread-safe. */
GEN_API int gen__ombra_init_env_vars(void);

/* Locates the installation from the running program (the nearest directory
 * above it, or its own, that holds "get" is the executables directory; the
 * nearest one from there up that holds "sys" is the root), sets OMBRA_EDIR
 * and OMBRA_DIR when both are found, applies the user's env file (the value
 * OMBRA_ENV_FILE had) and then "<executables dir>/env_file", and gives
 * OMBRA_ENV_FILE its old value back.  With OMBRA_DEBUG_ENV_FILE set it only
 * copies that value to OMBRA_ENV_FILE.  Returns 0, or the status of a
 * failed assignment.  Not thread-safe. */
GEN_API int gen__ombra_init_env_vars_smart(void);
/* The same without the user's env file; OMBRA_ENV_FILE is removed at the
 * end. */
GEN_API int gen__ombra_init_env_vars_no_env_file(void);
GEN_API int gen__ombra_init_env_vars_4lynx(void);

/* *dst receives a tracked copy of the variable's value trimmed of blanks
 * and tabs (the caller frees it with gen__mem_free), or null when it is
 * unset or blank.  Returns 0; 12501 for an empty name or a bad dst (dst
 * untouched); 2 when the copy cannot be allocated (*dst null). */
GEN_API int gen__ombra_get_env_var(const char *name, char **dst);

/* ========================================================================
 * Directories
 *
 * Every directory is computed on its first request from the environment
 * and kept for the life of the process.  Paths hold at most 511
 * characters: a longer one is reported; a getter returns it cut, but the
 * file search, the creation of directories and the design-center file treat
 * it as not existing.  The pointers returned belong to the module.
 * ======================================================================== */

/* Capacity of the path buffers of this module, terminator included. */
#define GEN_OMBRA_PATH_SIZE 513
/* Longest current design-center and checklist name kept. */
#define GEN_OMBRA_DC_NAME_MAX 63

/* Layer bits of the file search, tried from the highest down. */
#define GEN_OMBRA_LAYER_USER  0x10
#define GEN_OMBRA_LAYER_DC    0x08
#define GEN_OMBRA_LAYER_HOST  0x04
#define GEN_OMBRA_LAYER_SYS   0x02
#define GEN_OMBRA_LAYER_INST  0x01

/* The root: OMBRA_DIR when not empty, else PERIDOT_DIR when set, else
 * "/peridot", with "\" turned into "/".  With sub (not null), the root
 * followed directly by sub (no separator added) in one static buffer that
 * the next such call overwrites. */
GEN_API const char *gen__ombra_get_root(const char *sub);
/* The executables directory: OMBRA_EDIR when not empty, else PERIDOT_EDIR;
 * a value not beginning with "/" is taken under the root.  Neither set:
 * "$PERIDOT_EDIR is not defined" (ERROR) and the root followed by "/". */
GEN_API const char *gen__ombra_get_epath(void);
/* Sets PERIDOT_EDIR (effective only before the first gen__ombra_get_epath
 * and while OMBRA_EDIR is empty).  0; 12501 for a bad pointer; the status
 * of the assignment. */
GEN_API int gen__ombra_set_epath(const char *dir);
/* The temporary directory: the override of gen__ombra_set_tmp, else
 * PERIDOT_TMP, else the root's "tmp" when it exists, else the platform's
 * temporary directory (TMPDIR, else "/tmp"). */
GEN_API const char *gen__ombra_get_tmp(void);
/* Keeps a copy of dir as the override (null clears it).  0; 2 when the
 * copy cannot be allocated (the override is then cleared). */
GEN_API int gen__ombra_set_tmp(const char *dir);
/* The user directory "<home>/.peridot": the first entry of OMBRA_HOME
 * (else HOME, else the password database's home) whose ".peridot" exists,
 * else the first entry's, created with permission 0755.  "" when there is
 * no home at all (the user layer is then skipped). */
GEN_API const char *gen__ombra_get_user_dir(void);
/* PERIDOT_SHAREDIR, else the root's "share". */
GEN_API const char *gen__ombra_get_share_dir(void);
/* The root's "sys", created with permission 0755 when missing. */
GEN_API const char *gen__ombra_get_sys(void);
/* The machine's name up to its first "." (at most 99 characters) in a
 * static buffer that each call refills; "" when it cannot be obtained. */
GEN_API const char *gen__ombra_get_host_name(void);

/* Searches name (null or "" searches the layer directories themselves)
 * through the layers of mode: 16 user directory, 8 current design center
 * (when one is set), 4 "<root>/hosts/<host name>", 2 system directory,
 * 1 "<executables dir>/all".  The first existing candidate "<dir>/<name>"
 * wins (*found 1); when none exists *found stays 0, the file path is the
 * last candidate tried and the containing directory the installation
 * layer's.  gen__ombra_get_dir copies the file path to path,
 * gen__ombra_get_containing_dir the containing directory; path has room
 * for path_size bytes.  A candidate that does not fit is reported and
 * counts as not existing; a result that does not fit is reported, path is
 * made empty and the status is 12501.  Returns 0; 12501 for bad arguments
 * (nothing written).  found may be null. */
GEN_API int gen__ombra_get_dir(int mode, const char *name, char *path, int path_size,
                               unsigned char *found);
GEN_API int gen__ombra_get_containing_dir(int mode, const char *name, char *path, int path_size,
                                          unsigned char *found);
/* dst (GEN_OMBRA_PATH_SIZE bytes) receives "<layer dir>/adm" of the first
 * layer of mode that has it.  12501 when none has it ("dfm2 folder %s is
 * not defined", ERROR) or for bad arguments. */
GEN_API int gen__ombra_dfm2_dir(int mode, char *dst);
/* dst (GEN_OMBRA_PATH_SIZE bytes) and *found are cleared; when OMBRA_ADM_DIR
 * names an existing directory dst receives it and *found 1.  Returns 0;
 * 12501 when it names something that is no directory (logged) or for bad
 * pointers. */
GEN_API int gen__ombra_dfm2_supplier_dir(char *dst, unsigned char *found);
/* The fixed prefix "__ff". */
GEN_API extern const char gen__ombra_dfm2_prefix[];
GEN_API const char *gen__ombra_get_dfm2_prefix(void);

/* Design centers.  Destinations of names hold GEN_OMBRA_DC_NAME_MAX + 1
 * bytes, destinations of paths GEN_OMBRA_PATH_SIZE bytes. */
/* Copies the current design center's name ("" when none).  0; 12501 for a
 * bad pointer. */
GEN_API int gen__ombra_get_current_dc(char *dst);
/* Makes name current (cut to GEN_OMBRA_DC_NAME_MAX characters after a
 * report), sets DC to it (removes DC for ""), and writes it as the whole
 * content of "<user dir>/recent_dc" (nothing is written without a user
 * directory; a file that cannot be opened is ignored).  0; 12501 for a bad
 * pointer; the status of the assignment of DC. */
GEN_API int gen__ombra_set_current_dc(const char *name);
/* The design-center directory: OMBRA_DC_DIR, else
 * "<root>/sys/design_centers" (read anew on every call).  0 (a directory
 * that does not fit is reported and cut); 12501 for a bad pointer. */
GEN_API int gen__ombra_get_dc_dir(char *dst);
/* "<design-center directory>/<name>".  0; 12501 for bad pointers or a path
 * that does not fit (dst empty). */
GEN_API int gen__ombra_get_dc_path(const char *name, char *dst);
/* The sorted names of the subdirectories of the design-center directory
 * (the caller frees the list with gen__str_list_text_free); null and 0 when
 * the directory does not exist.  0; 12501 for bad pointers; the listing's
 * status. */
GEN_API int gen__ombra_get_dc_list(char ***list, int *count);
/* dst (at least 64 bytes) receives the first line of "<user dir>/recent_dc"
 * (at most 63 characters), "" when there is none.  0; 12501 for a bad
 * pointer. */
GEN_API int gen__ombra_get_last_current_dc(char *dst);
/* The checklist name: kept and copied back, nothing else.  0 (12501 for a
 * bad pointer). */
GEN_API int gen__ombra_get_current_chklist(char *dst);
GEN_API int gen__ombra_set_current_checklist(const char *name);
/* The copper weight: the configuration parameter "copper_weight" read on
 * the first call (1.35 when it is not registered), then kept. */
GEN_API double gen__ombra_get_cu_density(void);

/* ========================================================================
 * Units
 *
 * Unit codes: 0 inch, 1 mm, 2 mil, 3 micrometre, 4 tenth of a mil, 5 cm,
 * 6 internal length unit (1/10160000 inch, 400000 per mm); 10-15 areas;
 * 20-24 weights; 30 copper weight (oz/ft^2), 31 copper thickness (mu);
 * 40 F, 41 C, 42 K; 50-58 electrical; 70-72 time; 75-77 angles; -1 none.
 * The measuring system of a code below 50 is its parity (even imperial, odd
 * metric); 6 and -1 have none (-1), codes of 50 and up are 50.
 *
 * Kelvin (42) is even and so counts as imperial: converting it towards a
 * metric target gives degrees Fahrenheit (40), not Celsius.  Callers rely on
 * this; it is kept on purpose.
 *
 * Conversions are IEEE double arithmetic in a fixed order of operations, so
 * every host computes the same last bit.  None of these take a lock.
 * ======================================================================== */

#define GEN_OMBRA_UNIT_NONE  (-1)
#define GEN_OMBRA_UNIT_INCH  0
#define GEN_OMBRA_UNIT_MM    1
#define GEN_OMBRA_UNIT_MIL   2
#define GEN_OMBRA_UNIT_MU    3
#define GEN_OMBRA_UNIT_PIXEL 6

/* The first name of code in the unit table (code 0: a double quote and a
 * blank), or "".  The texts belong to the module. */
GEN_API const char *gen__ombra_get_units_str(int code);
/* With flag clear the search starts at the second row (code 0 gives "in"). */
GEN_API const char *gen__ombra_get_units_str_in(int code, int flag);
/* The first name of code that begins with an upper-case letter, else its
 * first name, else "". */
GEN_API const char *gen__ombra_get_Units_str(int code);
/* The code of the first row named name ignoring letter case, else 0 (else
 * def); a null name gives the default. */
GEN_API int gen__ombra_get_str_units(const char *name);
GEN_API int gen__ombra_get_str_units_def(const char *name, int def);
/* Quantity kind: 1 length, 2 area, 3 weight, 4 copper, 5 temperature,
 * 6 resistance, 7 voltage, 8 current, 9 power, 10 energy, 11 frequency,
 * 12 capacitance, 13 inductance, 14 time, 15 angle, 0 any other code. */
GEN_API int gen__ombra_get_unit_type(int code);
/* Measuring system: -1, 0 imperial, 1 metric or 50 (above). */
GEN_API int gen__ombra_units2system(int code);
/* Converts *value (0 when value is null; written back when not null) from
 * *code towards the system of target and replaces *code.  Nothing happens
 * for a code pointer that fails the check, code or target -1, equal
 * systems, a target of system 50, or a code of 43 and up. */
GEN_API void gen__ombra_units_convert_d(double *value, int *code, int target);
/* The same for a 32-bit value (computed in double, written back only when
 * it changed). */
GEN_API void gen__ombra_units_convert(float *value, int *code, int target);
/* Converts *value from code towards target's system; code is not returned. */
GEN_API void gen__ombra_units_convert_2(float *value, int code, int target);
/* The reverse: *value, expressed in the unit that code becomes in target's
 * system, is turned into code's unit. */
GEN_API void gen__ombra_units_convert_f(float *value, int code, int target);
/* The first name of code after conversion towards target's system. */
GEN_API const char *gen__ombra_cur_units_str(int code, int target);
/* Decimal digits to show for code after conversion towards target's
 * system (1 to 6). */
GEN_API int gen__ombra_get_num_digits(int code, int target);
/* value in internal length units: codes 0 to 5 are converted, any other
 * code is taken as internal already.  Rounded half away from zero ("+0.5,
 * then truncate", mirrored for negative values); saturated at the 32-bit
 * limits; NaN gives 0. */
GEN_API int32_t gen__ombra_units_convert_to_pixels(double value, int code);
/* The application's unit code: 0 (inch). */
GEN_API int gen__ombra_get_app_units(void);

/* ========================================================================
 * Entity names
 *
 * A legal name has 1 to 64 bytes of "abcdefghijklmnopqrstuvwxyz0123456789
 * +-_.", does not begin with "." or "-" and does not end with ".".
 * ======================================================================== */

/* 0 legal, 12504 not; 12501 for a pointer that fails the check.
 * Thread-safe. */
GEN_API int gen__ombra_val_name(const char *name);
/* Corrects name in place (it needs room for 65 bytes; the correction never
 * lengthens it): full-width letters, digits and "+-_." of a double-byte
 * encoding become ASCII (matched at character starts), letters are
 * lowered, and each illegal character is replaced by repl, or with repl 0
 * by a legal character chosen by its byte value; a leading "." or "-" and a
 * trailing "." become repl (or "_").  A name longer than 64 bytes or empty
 * cannot be corrected: 12504.  Returns 0, 12504, or 12501 for a bad
 * pointer. */
GEN_API int gen__ombra_make_name_valid(char *name, char repl);
/* 0 for a legal name; otherwise, when the boolean configuration parameter
 * "ent_name_correct" is registered and true, gen__ombra_make_name_valid
 * with "_"; else 12504 with the name unchanged. */
GEN_API int gen__ombra_get_correct_name(char *name);
/* Removes double quotes and turns white space and every byte below 32 or
 * of 128 and up into "_", in place.  0 (a null text is left alone). */
GEN_API int gen__ombra_legalize_name(char *text);
/* Turns white space and every byte below 32 or of 128 and up into "_" and
 * ";" into ":", in place.  0. */
GEN_API int gen__ombra_legalize_net_name(char *text);

GEN_EXTERN_C_END

#endif
