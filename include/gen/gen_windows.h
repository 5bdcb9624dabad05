/*
 * gen_windows.h - desktop operations: the file and folder choosers, the
 * program that opens a file type, opening a file in that program, reading
 * a shared file, the console window and process queries.
 *
 * The module owns no state but the counter that names its temporary
 * files (see gen__windows_get_cmd_by_file_ext).  On this platform the desktop's own services
 * do the work:
 *   - The choosers run "zenity" (else "kdialog"), found on PATH, as a child
 *     with an argument vector (never through a shell) and read the chosen
 *     path from its standard output.  Exit code 0 is a choice, 1 a
 *     cancellation; any other exit code, a chooser that cannot be started,
 *     no chooser on PATH, or a printed path that is empty, holds a zero
 *     byte or does not fit the caller's destination give 13501 after a
 *     report (never "cancelled"), with the destination untouched.
 *   - The program of a file type is the desktop entry that
 *     "xdg-mime query filetype" and "xdg-mime query default" name, looked up
 *     as "applications/<entry>" under XDG_DATA_HOME (default
 *     "$HOME/.local/share"), then under each directory of XDG_DATA_DIRS
 *     (default "/usr/local/share:/usr/share"); its command is the entry's
 *     Exec line.
 *   - Opening a file splits that Exec line by the desktop-entry quoting
 *     rules (double quotes group; inside them a backslash escapes '"', '`',
 *     '$' and '\'); field codes %f %F %u %U become the file's absolute path
 *     as one argument (appended as the last argument when the line has
 *     none), %c the entry's name, %k the entry's path, %i "--icon" and the
 *     icon, %% a "%", and the old codes %d %D %n %N %v %m are dropped.  A
 *     line with an unbalanced quote or any other field code is refused.
 *     The program starts detached: in a session of its own, with
 *     /dev/null as its standard input, output and error, no other
 *     descriptor of the host, and the temporary directory as its working
 *     directory.  Nothing of it goes through a shell: a file name with
 *     quotes, "$(...)" or backquotes reaches the program as it is.
 *   - The shared file is the file at the given path, read with plain reads.
 *
 * Status codes (gen/gen_base.h): 13501 GEN_WINDOWS_INTERNAL (argument
 * check, filter list too long, chooser failure, a result longer than its
 * destination, process query failed); 13502 GEN_WINDOWS_NO_PROGRAM (no
 * program for the file type); 13504 GEN_WINDOWS_NO_SHARED (the shared file
 * cannot be read).
 *
 * Thread safety: none; the operations start child processes and belong to
 * the thread that uses the library.
 */
#ifndef GEN_WINDOWS_H
#define GEN_WINDOWS_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* Sizes of the callers' destinations, terminator included. */
#define GEN_WINDOWS_FILE_NAME_SIZE    513   /* chosen file path */
#define GEN_WINDOWS_FILTER_DESC_SIZE  1000  /* description of the chosen filter */
#define GEN_WINDOWS_DIR_SIZE          260   /* chosen folder */
#define GEN_WINDOWS_CMD_SIZE          512   /* command of a file type */
#define GEN_WINDOWS_PROCESS_NAME_SIZE 1025  /* process image name */
/* The filter list's texts, each with a terminator, plus one more byte, fit
 * this many bytes. */
#define GEN_WINDOWS_FILTER_BLOCK_MAX  999

/* Mode of gen__windows_show_file_dialog: open an existing file; any other
 * mode chooses a name to save under (an existing file is confirmed). */
#define GEN_WINDOWS_DIALOG_OPEN 10

/* Shows the file chooser.  owner (a window of the host) is not used here
 * and may be null.  init_dir (optional) is the folder shown first.  filters
 * (optional) is an array of texts ended by a null entry, in pairs: a
 * description, then its file patterns separated by blanks ("*.txt *.log");
 * the first pair is preselected, a last description without patterns is
 * ignored.  title null or empty gives "Open File..." (mode 10) or
 * "Save File...".  file_name (513 bytes) holds the proposed name (a name,
 * or empty) and receives the chosen path.  filter_desc (optional, 1000
 * bytes) receives the description of the first filter whose patterns match
 * the chosen name, or "" when none does.  *chosen is 1 after a choice, 0
 * after a cancellation.
 * 0 chosen or cancelled; 13501 after the report for bad arguments, filter
 * texts that do not fit 999 bytes ("p < sizeof(formatFilters)-1", no
 * chooser is shown), or a chooser failure (see above); *chosen is then 0
 * and file_name and filter_desc are unchanged. */
GEN_API int gen__windows_show_file_dialog(void *owner, const char *init_dir, const char *const *filters,
                                          const char *title, int mode, char *file_name, char *filter_desc,
                                          int *chosen);

/* Shows the folder chooser (title null or empty: "Please select or type in
 * a legal directory"), starting at init_dir (optional).  dir (260 bytes)
 * receives the chosen folder and *chosen 1; a cancellation gives *chosen 0.
 * 0 chosen or cancelled; 13501 after the report for bad arguments or a
 * chooser failure (*chosen 0, dir unchanged). */
GEN_API int gen__windows_open_dir_select(void *owner, const char *init_dir, const char *title, char *dir,
                                         int *chosen);

/* The command that opens files with extension ext (without the point): the
 * Exec line of the desktop entry for the type of a file named "*.<ext>"
 * (xdg-mime is asked about an empty file of that name, made in the
 * temporary directory for the question and removed after it).
 * cmd (optional, 512 bytes) receives it.  0; 13502 (traced) when no program
 * is associated (no type, no entry, no readable Exec line, or a malformed
 * one, reported); 13501 after the report for a bad argument or a command of
 * more than 511 bytes (cmd unchanged). */
GEN_API int gen__windows_get_cmd_by_file_ext(const char *ext, char *cmd);

/* Opens the file at path in the program of its type, detached (see above).
 * The type is that of the file itself, else that of its extension.  *handled
 * is set to 0 first, and to 1 only when the program has really started (its
 * exec succeeded).  Logs "(1) <command line>" with the label ACTION before
 * the start.  A path without an extension, a type without a program, a
 * malformed Exec line (reported) and a program that cannot be started
 * (reported) all give 0 with *handled 0, so that the caller can use a viewer
 * of its own.  13501 after the report for bad pointers. */
GEN_API int gen__windows_activate_viewer(const char *path, unsigned char *handled);

/* Reads the shared file at path: *text receives its bytes up to its size
 * or its first zero byte, whichever comes first, with a terminator (a
 * tracked block, freed by the caller with gen__mem_free) and *size their
 * number.  name (the name the file is shared under) is checked but not
 * used here.  The file is never mapped: another process may shorten it
 * meanwhile, and then fewer bytes are read.  0; 13501 after the report for
 * bad pointers; 13504 after the report when the file cannot be opened or
 * read, is empty, or no memory is left for it (*text null, *size 0). */
GEN_API int gen__windows_shared_file_read(const char *name, const char *path, char **text, int64_t *size);

/* Shows or hides the process's console window: there is none here, so
 * nothing happens. */
GEN_API void gen__windows_show_console(int flag);

/* The parent process id, or -1 (as gen__unix_get_parent_pid). */
GEN_API int gen__windows_get_parent_pid(void);

/* The full path of the program file process pid runs into dst (at least
 * 1025 bytes; at most 1024 characters).  When the program file cannot be
 * read (kernel threads), the name the process runs under.  A null dst gives
 * 0.  13501 after the report when there is no such process or the name is
 * longer than 1024 characters (dst unchanged). */
GEN_API int gen__windows_get_process_name_by_pid(int pid, char *dst);

GEN_EXTERN_C_END

#endif /* GEN_WINDOWS_H */
