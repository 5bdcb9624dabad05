/*
 * gen_unix.h - thin wrappers of operating-system calls and paths.
 *
 * The module gives the rest of the library and its hosts one POSIX-style
 * interface to the operating system: file descriptors and file tests, a
 * directory-listing handle, environment variables, path separators and
 * quoting, wall-clock and interval timing, the identity of the user, the
 * machine and the operating system, and the start of other programs.  It
 * owns the static result buffers listed below, the timer stack, the cached
 * host name, shell path and operating-system names, the record that the
 * socket layer is started, the list of programs started without waiting
 * that are still to be reaped and the password-hash result.
 *
 * Conventions:
 *   - The thin wrappers (open ... getenv) return what the system call
 *     returns (0 or a descriptor on success, -1 with errno set on failure)
 *     and report nothing.  A path or buffer pointer that fails the pointer
 *     rule (value <= 1000) gives -1 with errno EFAULT.
 *   - The other operations return a status: 0, or 14501 (GEN_UNIX_INTERNAL)
 *     after the internal-error report; 14503 when the host name cannot be
 *     obtained.  Out-parameters are untouched on a failed argument check.
 *   - Paths use "/" and are at most 511 characters.
 *   - Static result buffers are overwritten by the next call of the same
 *     operation.  Nothing here takes a lock: the module assumes one calling
 *     thread at a time (gen__unix_cmd_friendly keeps five results alive at
 *     once, for one thread).
 */
#ifndef GEN_UNIX_H
#define GEN_UNIX_H

#include "gen/gen_base.h"

#include <sys/types.h>

GEN_EXTERN_C_BEGIN

/* Open-mode flags for text and untranslated (binary) files.  Files have no
 * such modes on this platform: both are 0, so callers may always OR them in. */
#define GEN_O_BINARY 0
#define GEN_O_TEXT   0

/* Longest path the module accepts, in characters (buffers hold 512 bytes). */
#define GEN_UNIX_PATH_MAX 511

/* ------------------------------------------------------------------------
 * Thin wrappers.  Flags, modes and origins are the platform's own (open(2),
 * lseek(2), access(2): 0 exists, 2 writable, 4 readable).
 * ------------------------------------------------------------------------ */
GEN_API int gen__unix_open(const char *path, int flags);
GEN_API int gen__unix_open_mode(const char *path, int flags, int mode);
/* A negative descriptor is ignored and gives 0. */
GEN_API int gen__unix_close(int fd);
GEN_API int64_t gen__unix_read(int fd, void *buf, int64_t count);
GEN_API int64_t gen__unix_write(int fd, const void *buf, int64_t count);
GEN_API int64_t gen__unix_lseek(int fd, int64_t offset, int origin);
GEN_API int gen__unix_dup2(int fd, int fd2);
/* Creates the directory, then applies mode exactly (the umask does not
 * narrow it). */
GEN_API int gen__unix_mkdir(const char *path, int mode);
GEN_API int gen__unix_chmod(const char *path, int mode);
GEN_API int gen__unix_unlink(const char *path);
GEN_API int gen__unix_chdir(const char *path);
/* Renames; an existing target file is replaced. */
GEN_API int gen__unix_rename(const char *old_path, const char *new_path);
GEN_API int gen__unix_access(const char *path, int mode);
GEN_API int gen__unix_check_read_access(const char *path);
GEN_API int gen__unix_check_write_access(const char *path);
GEN_API int gen__unix_close_socket(int sock);
/* Suspends the calling thread for that many seconds (signals do not cut
 * the sleep short). */
GEN_API void gen__unix_sleep(int seconds);
/* Value of name, or null when name is null/empty, unset, or the value is
 * empty.  The text belongs to the environment. */
GEN_API const char *gen__unix_getenv(const char *name);
/* The current directory in a static buffer of 513 bytes, or null when it
 * cannot be obtained or does not fit. */
GEN_API const char *gen__unix_getcwd(void);
/* 0; *name_p receives the login name (static buffer of 100 bytes) or null
 * when it cannot be obtained.  The name comes from the password database of
 * the effective user, else from LOGNAME, else from USER.  14501 for a bad
 * out-pointer. */
GEN_API int gen__unix_get_username(const char **name_p);

/* ------------------------------------------------------------------------
 * File tests.
 * ------------------------------------------------------------------------ */
/* 0; *result receives the result of stat (0 or -1). */
GEN_API int gen__unix_check_stat(const char *path, int *result);
/* 0; *flag is 1 when the path exists, else 0. */
GEN_API int gen__unix_check_existance(const char *path, unsigned char *flag);
/* 0; *result_p is 2 for a directory, -2 when the path exists but is no
 * directory, -1 when it cannot be examined (errno tells why). */
GEN_API int gen__unix_path_is_dir(const char *path, int *result_p);
/* 0 does not exist (or a bad pointer), 1 exists and is no directory,
 * 2 directory. */
GEN_API int gen__unix_file_type(const char *path);
/* Every destination is optional.  size is -1 when it cannot be determined
 * (also for a file of more than 2^31-1 bytes); times are seconds since 1970.
 * 0 whenever the arguments pass the check, even when stat fails (the
 * failure is reported and the size is -1, the other destinations are left
 * as they were). */
GEN_API int gen__unix_file_info(const char *path, int32_t *size, int32_t *mode,
                                int64_t *atime, int64_t *mtime, int64_t *ctime);
/* 0; *match_p is 1 when the two paths are the same text, else the answer of
 * gen__unix_match_paths (whose failure is passed up). */
GEN_API int gen__unix_fs_same(const char *src_path, const char *dest_path, unsigned char *match_p);
/* Both paths must be non-empty (14501).  Each is made absolute against the
 * current directory and normalised ("//", "/./", "/../", trailing "/");
 * *match_p is 1 when the two absolute paths are equal, 0 when they differ or
 * either does not fit 512 bytes.  Letter case matters (the file system is
 * case-sensitive). */
GEN_API int gen__unix_match_paths(const char *src_path, const char *dest_path, unsigned char *match_p);

/* ------------------------------------------------------------------------
 * Directory listing.
 * ------------------------------------------------------------------------ */
typedef struct gen_unix_dirent {
    int32_t d_pos;          /* offset of the name in the handle's name buffer */
    int32_t d_namlen;       /* length of the name in bytes */
    char    d_name[261];    /* the entry's name (no directory part) */
} gen_unix_dirent;

typedef struct gen_unix_dir gen_unix_dir;

/* Opens a listing of the directory (path shorter than 261 characters).
 * Null when the path is too long, is no directory, or cannot be listed:
 * errno ENOENT (missing), ENOMEM, or EINVAL (any other reason).
 * Release the handle with gen__unix_closedir. */
GEN_API gen_unix_dir *gen__unix_opendir(const char *path);
/* The next entry ("." and ".." included), or null at the end.  The record
 * belongs to the handle and is overwritten by the next call. */
GEN_API gen_unix_dirent *gen__unix_readdir(gen_unix_dir *dir);
/* Ends the listing and frees the handle: 0, or -1 (EBADF) for a bad pointer. */
GEN_API int gen__unix_closedir(gen_unix_dir *dir);

/* ------------------------------------------------------------------------
 * Environment.
 * ------------------------------------------------------------------------ */
/* Sets env_name to value; a null or empty value removes the variable.
 * 14501 for an empty name, an assignment of more than 15359 characters, or
 * one the system refuses (e.g. a name containing "="). */
GEN_API int gen__unix_putenv(const char *env_name, const char *value);
/* Removes the variable; always 0. */
GEN_API int gen__unix_unputenv(const char *env_name);

/* ------------------------------------------------------------------------
 * Path separators and quoting.
 * ------------------------------------------------------------------------ */
/* Turns the separators of path into the native form, in place.  "/" is the
 * native separator here, so the path is left as it is.  0. */
GEN_API int gen__unix_fix_path_slashes(char *path);
/* Copies src to dst (which may be src) with every "\" turned into "/".
 * dst must hold strlen(src) + 1 bytes.  0; 14501 for a bad pointer. */
GEN_API int gen__unix_convert_backslash_to_slash(const char *src, char *dst);
/* Normalises in_path into out_path (512 bytes; may be in_path): "\" become
 * "/", and a path that begins with a single quote loses it and ends at the
 * next single quote.  14501 for a bad pointer or a path of 512 characters
 * or more (message 2155).  The flag is ignored. */
GEN_API int gen__unix_adjust_path(const char *in_path, char *out_path, int flag);
/* The adjusted path in the next of five rotating static buffers, or path
 * itself when it cannot be adjusted. */
GEN_API const char *gen__unix_cmd_friendly(const char *path);
/* 0; *slash_p points at the first (last) "/" or "\" of path, or is null
 * when there is none.  14501 for a bad pointer. */
GEN_API int gen__unix_find_first_slash_pointer(const char *path, char **slash_p);
GEN_API int gen__unix_find_last_slash_pointer(const char *path, char **slash_p);

/* ------------------------------------------------------------------------
 * Temporary directory and shells.
 * ------------------------------------------------------------------------ */
/* dst (512 bytes) receives TMPDIR, or "/tmp/" when it is unset or empty,
 * always ending in "/".  14501 when it does not fit. */
GEN_API int gen__unix_get_temppath(char *dst);
/* *path_p receives the installation's C shell, "<executables dir>/nv/bin/csh"
 * (static, cached once found).  14501 when the executables directory is
 * unknown or the program does not exist (message 1422; tried again next
 * time). */
GEN_API int gen__unix_get_csh_path(const char **path_p);
/* shell_path (512 bytes) receives "<edir_path>/nv/bin/<shell>".  14501 for
 * a bad pointer or a result of 512 characters or more. */
GEN_API int gen__unix_get_shell_path(const char *edir_path, const char *shell, char *shell_path);

/* ------------------------------------------------------------------------
 * Time.
 * ------------------------------------------------------------------------ */
typedef struct gen_unix_timeval {
    int32_t tv_sec;         /* seconds since 1970 */
    int32_t tv_usec;        /* microseconds of the current second */
} gen_unix_timeval;

/* Fills tv with the current time: 0, or 14501 for a bad pointer. */
GEN_API int gen__unix_get_time(gen_unix_timeval *tv);
/* The local time as "%Y%m%d.%H%M" into dst (which holds buf_sz + 1 bytes),
 * cut to buf_sz characters after a report.  0; 14501 for a bad pointer. */
GEN_API int gen__unix_get_time_stamp(char *dst, int buf_sz);
/* The current time without seconds / the current date in its short form,
 * both in the user's locale (LC_ALL, LC_TIME, LANG), in static 200-byte
 * buffers; null on failure. */
GEN_API const char *gen__unix_get_system_time(void);
GEN_API const char *gen__unix_get_system_date(void);
/* Interval timers on a stack of 30 start times.  start pushes the current
 * time (a 31st start empties the stack first, with a report); end pops the
 * latest start and stores the elapsed microseconds minus the measuring
 * overhead (measured on the first end of the process), never below 0.
 * Both return 0 (end: 14501 for a bad pointer, nothing popped). */
GEN_API int gen__unix_start_time(void);
GEN_API int gen__unix_end_time(uint32_t *usec);
/* Null empties the stack; a pointer to a negative number receives the
 * depth; a pointer to a number 0..30 sets the depth (larger numbers are
 * reported and taken as 30).  Returns the depth in force. */
GEN_API int gen__unix_reset_time(int *depth);

/* ------------------------------------------------------------------------
 * Identity.
 * ------------------------------------------------------------------------ */
typedef struct gen_unix_utsname {
    char sysname[257];
    char nodename[257];
    char release[257];
    char version[257];
    char machine[257];
} gen_unix_utsname;

/* Copies the machine's host name (obtained once, then cached) into name,
 * which has room for len bytes; len must exceed the name's length.  0;
 * 14501 for a bad pointer or a short buffer; 14503 when the name cannot be
 * obtained. */
GEN_API int gen__unix_get_hostname(char *name, int len);
/* Looks name up as a host and copies its canonical name into dst (which
 * holds len + 1 bytes), cut to len; dst is empty when the lookup fails
 * (errno tells why).  Logs the result; 0, or 14501 for bad arguments. */
GEN_API int gen__unix_full_name(const char *name, int len, char *dst);
/* The kernel's identity (system, node, release, version, machine).
 * 0; 14501 for a bad pointer or a failed uname(2). */
GEN_API int gen__unix_uname(gen_unix_utsname *rec);
/* *name_p receives the operating system's name, e.g.
 * "Debian GNU/Linux 12 (bookworm)" (static, built once).  14501 when it
 * cannot be named (tried again next time) or for a bad pointer. */
GEN_API int gen__unix_get_os_name(const char **name_p);
/* The same name with details: the kernel release and the word size, e.g.
 * "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), 64-bit". */
GEN_API int gen__unix_get_os_info(const char **name_p);

/* ------------------------------------------------------------------------
 * Sockets.
 * ------------------------------------------------------------------------ */
/* Starts the socket layer (nothing to start on this platform) and records
 * that it is started.  0. */
GEN_API int gen__unix_start_sockets(void);
/* True once gen__unix_start_sockets has run in this process. */
GEN_API int gen__unix_sockets_started(void);

/* ------------------------------------------------------------------------
 * Processes: starting programs, process queries, ending processes and the
 * traditional password hash (gen_unix_process.cpp).
 *
 * How programs start here:
 *   - Always with posix_spawn (posix_spawnp for a name without "/", which
 *     is looked up on PATH) on an argument vector; never through /bin/sh.
 *     A shell runs only where running a shell command is the job (the
 *     communication module's command and script operations).
 *   - With a vector, the program is command (taken whole, never split) and
 *     receives command as its argument 0 and the vector's entries 1, 2, ...
 *     as separate arguments, exactly as given (entry 0 is not used; names
 *     with blanks and quotes arrive whole).  Without a vector, command is a
 *     command line split by the Windows rules: blanks separate words,
 *     double quotes group, backslashes count only before a double quote
 *     (2n give n and a grouping quote, 2n + 1 give n and a literal quote),
 *     "" inside a group is a literal quote; the first word is the program.
 *   - The host's own working directory and standard descriptors never
 *     change.  The library's own descriptors are close-on-exec; the
 *     children inherit the host's descriptors that are not.
 *   - A child starts with default signal handling and an empty signal mask,
 *     whatever the host set for itself.  The library never changes the
 *     host's signal dispositions: a host that writes to a child that has
 *     ended gets SIGPIPE unless it ignores that signal itself.
 *   - The exit code of a child ended by a signal is 128 + the signal
 *     number, so such a child never reads as a success.
 *   - Children started without waiting are reaped by later calls of these
 *     operations (waitpid on their own ids only, never on every child).
 *   - There are no console or hidden windows here: OMBRA_CONSOLE has no
 *     effect, every program shares the host's terminal (if any).
 * None of these operations is thread-safe (the list of children left to
 * reap and the static results are module state).
 * ------------------------------------------------------------------------ */
GEN_API int gen__unix_getpid(void);
/* Starts command (see above) and, when wait is non-zero, waits for it to
 * end.  fdin and fdout are both -1 (the program shares the caller's
 * standard descriptors) or both descriptors: the program's standard input
 * is then fdin and its standard output and standard error are fdout (the
 * caller's descriptors are duplicated onto the child's 0, 1 and 2).
 * gen__unix_execute returns 0 when the program was started (no wait) or
 * ended with exit code 0; 14501 after the report for bad arguments ("fdin
 * == -1 && fdout == -1" when only one descriptor is -1), a start that fails
 * (system-call report "posix_spawn", e.g. a missing or non-executable
 * program) or a non-zero exit code (no report).
 * gen__unix_execute1 returns the same, except that a non-zero exit code is
 * returned as it is. */
GEN_API int gen__unix_execute(const char *command, int fdin, int fdout, const char *const *argv,
                              int wait);
GEN_API int gen__unix_execute1(const char *command, int fdin, int fdout, const char *const *argv,
                               int wait);
/* Starts the command line command (split as above), with the caller's
 * standard descriptors; waits when wait is non-zero.  0, the program's
 * non-zero exit code, or 14501 as for gen__unix_execute1. */
GEN_API int gen__unix_execute_app(const char *command, int wait);

/* The child of gen__unix_run_as_pipe. */
typedef struct gen_unix_pipe {
    int32_t pid;            /* process id of the child */
    int32_t fd_read;        /* the child's standard output and error, read here */
    int32_t fd_write;       /* the child's standard input, written here */
    FILE   *fp_read;        /* stream ("r") on fd_read */
    FILE   *fp_write;       /* stream ("w") on fd_write */
    int64_t proc_handle;    /* the child for waiting and ending: its process id */
} gen_unix_pipe;

/* Starts command with the vector argv (required; used as for
 * gen__unix_execute) connected to the caller through two pipes: the
 * child's standard input comes from fd_write, its standard output and
 * standard error go to fd_read.  The pipes are the system's (64 KiB), the
 * parent's ends are close-on-exec, and the caller's own standard
 * descriptors are not touched.  *flag (optional) is set to 0, and to 1
 * when the record was filled.
 * With a record: it receives the child's id, both descriptors and a
 * stream on each; the caller reads the output from fp_read, writes the
 * input to fp_write and ends with gen__unix_close_pipe (or closes both
 * streams with fclose and waits for pid itself).  Without a record the
 * parent's ends are closed at once (the child reads the end of its input)
 * and the child is reaped later.
 * 0; 14501 after the report for bad arguments, a pipe that cannot be made
 * ("pipe"), a failed start ("posix_spawn") or a stream that cannot be
 * opened ("pipe_p->fp_read != ((void *)0)" and "fdopen"; the pipes are then
 * closed).  On failure the record holds -1 and null pointers. */
GEN_API int gen__unix_run_as_pipe(const char *command, const char *const *argv, gen_unix_pipe *pipe_p,
                                  int32_t *flag);
/* Closes the record's streams (or descriptors), the input first, waits for
 * the child and puts its exit code (128 + signal for a signal) into
 * *exit_code (optional).  Read the output you need before: a child that
 * still writes after the read end is closed gets SIGPIPE.  0; 14501 for a
 * bad record or when the child cannot be waited for.  The record is
 * cleared (-1, null). */
GEN_API int gen__unix_close_pipe(gen_unix_pipe *pipe_p, int *exit_code);

/* Longest process name that gen__unix_get_process_name_by_pid gives. */
#define GEN_UNIX_PROCESS_NAME_MAX 1024

/* The parent id of the calling process (from the kernel; never fails). */
GEN_API int gen__unix_get_parent_pid(void);
/* The parent id of process pid (from /proc/<pid>/stat) into *dst
 * (optional).  0; 14501 without a report when there is no such process
 * (dst unchanged); 14501 after the report for a bad pointer. */
GEN_API int gen__unix_get_ppid_by_pid(int pid, int *dst);
/* The program name of process pid into dst (at least 1025 bytes): the base
 * name of the program file it runs (/proc/<pid>/exe, " (deleted)" removed),
 * else the base name of its argument 0 (/proc/<pid>/cmdline), else the
 * kernel's short name (/proc/<pid>/comm); at most 1024 characters.  A null
 * dst gives 0 and nothing else.  14501 without a report when no name can be
 * read (dst unchanged). */
GEN_API int gen__unix_get_process_name_by_pid(int pid, char *dst);
/* *flag (optional) is 0, or 1 when a process runs whose program file's
 * base name or the base name it was started under (its argument 0) begins
 * with name, ignoring letter case (a prefix test: "csh" finds a C shell
 * that runs as tcsh but was started as csh).  Every process of /proc is
 * examined.  0; 14501 after the report for a null or empty name or when
 * /proc cannot be listed. */
GEN_API int gen__unix_check_if_process_is_running(const char *name, unsigned char *flag);
/* Ends process pid at once (SIGKILL); a child of the library started
 * without waiting is reaped.  0; 14501 after the report for pid <= 0 (which
 * would signal a process group or every process) or when the signal
 * cannot be sent ("kill"). */
GEN_API int gen__unix_kill(int pid);
/* Ends the calling process at once with exit code 0 (_exit: nothing of the
 * library or of stdio is closed or flushed first). */
GEN_API void gen__unix_exit_process(void);
/* The traditional DES-based crypt(3) hash of key under salt (libcrypto's
 * DES_fcrypt): the salt is the first two characters of the salt text, a
 * missing one counting as "A" (so "" hashes as "AA"); the key is at most
 * its first 8 characters.  The 13 characters are in a static buffer of 14
 * bytes overwritten by every call.  Null after the report for a bad
 * pointer, and null when the salt holds a byte of 128 or more. */
GEN_API const char *gen__unix_crypt(const char *key, const char *salt);

GEN_EXTERN_C_END

#endif
