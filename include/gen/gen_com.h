/*
 * gen_com.h - communication: shell commands, scripts and editors.
 *
 * The module runs the suite's shell commands and scripts through the C
 * shell of the installation ("<executables directory>/nv/bin/csh", found by
 * gen__unix_get_csh_path; on Linux a link to tcsh) and opens files in the
 * user's text editor or in the spreadsheet program.  It owns the
 * system-command switch (on until gen__com_system_disable).
 *
 * How commands run here:
 *   - A command text is handed to the shell as one argument: the program is
 *     the shell path and the vector is {"csh", "-cf", command} (-f: no
 *     start-up files).  No other shell (/bin/sh) is involved.
 *   - The shell is waited for; a command that ends with "&" leaves its
 *     program running in the background, sharing the host's standard
 *     output and error.
 *   - There are no hidden or console windows on this platform.
 *   - File names handed to an editor are escaped for the shell: every byte
 *     outside [A-Za-z0-9/._+,:@%-] is preceded by a backslash (a multibyte
 *     character of the current encoding is copied whole), and a name that
 *     begins with "-" is passed as "./" + name, so the editor sees the name
 *     as one word and never as an option.  A name holding a newline or
 *     another control byte cannot be one word for the shell: it is refused
 *     (report, 5001) and nothing runs.
 *   - Paths keep their "/" (the native separator); nothing is turned into
 *     "\" and program paths are never cut at their last "/".
 * Nothing here is thread-safe (the switch is module state, and starting
 * programs uses the process module's state).
 */
#ifndef GEN_COM_H
#define GEN_COM_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------
 * Scripts, system command and editors.
 * ------------------------------------------------------------------------ */

/* Runs command through the shell ({csh, -cf, command}) and waits for it.
 * Leading blanks are skipped and every "\" is turned into "/" first.  While
 * the switch is off the report "gen_com_system_enabled" is made and the
 * command runs all the same.  0 whatever the command's outcome; 5001 after
 * the report for a bad pointer; 14501 (traced) when the shell is missing
 * (nothing runs). */
GEN_API int gen__com_system(const char *command);
/* Runs "<csh path> -f <command>" through gen__com_system: command is a
 * script path and its arguments, as shell text.  The status of
 * gen__com_system; 5001 for a bad pointer; 14501 when the shell is
 * missing. */
GEN_API int gen__com_run_script(const char *command);
/* The system-command switch: both return 0. */
GEN_API int gen__com_system_enable(void);
GEN_API int gen__com_system_disable(void);

/* Opens file in the text editor of the parameter "app_editor_text": runs
 * "<editor> <escaped file> &" (background set) or "<editor> <escaped
 * file>  " through the shell, without turning "\" into "/".  unused is not
 * used.  0 (also when the shell is missing: nothing runs); the status of the
 * parameter read (traced); 5001 after the report for a bad pointer, a name
 * with a control byte, or an editor that is not set (nothing runs: the
 * command would run the file itself). */
GEN_API int gen__com_sys_editor(const char *file, const char *unused, int background);
/* As gen__com_sys_editor, with every "\" of the file name and of the editor
 * command turned into "/" before the name is escaped. */
GEN_API int gen__com_sys_editor_expand(const char *file, const char *unused, int background);

/* The host callback that finds the command with which the system opens
 * files of extension ext (without the point): it writes the command into
 * cmd (room for GEN_COM_PROGRAM_CMD_MAX + 1 bytes) and returns 0. */
#define GEN_COM_PROGRAM_CMD_MAX 512
typedef int (*gen_com_find_program_fn)(const char *ext, char *cmd);

/* Opens file (at most 2559 characters) in the spreadsheet program: asks
 * find_program for the command of "xls"; its last two double quotes become
 * single quotes and every "\" becomes "/"; then logs message 475 ("command:
 * %s\n", label "ACTION") and runs "<command> <escaped file> &" (or with a
 * blank instead of "&") through the shell.  A failing callback makes the
 * report "status == 0"; when it fails or gives an empty command nothing
 * runs (the line would run the data file).  0; 5001 after the report for
 * bad pointers, a name of more than 2559 characters or one with a control
 * byte (nothing runs). */
GEN_API int gen__com_sys_editor_excel(const char *file, const char *unused, int background,
                                      gen_com_find_program_fn find_program);

GEN_EXTERN_C_END

#endif /* GEN_COM_H */
