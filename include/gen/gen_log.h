/*
 * gen_log.h - the process-wide log.
 *
 * The log is the single sink for every message of the library and of its
 * hosts: internal-error reports, status traces, warnings and errors, debug
 * output and console progress lines.  It owns the log file (kept at most
 * 1,000,000 bytes by dropping its older half), the severity threshold read
 * once from LOG_SEVERITY, the debug topics read once from OMBRA_DEBUG, the
 * header line and its version fields, the pending partial-line text and the
 * host's log callback.
 *
 * Severity levels: 0 DEBUG, 1 NONE, 2 (no name), 3 ACTION/SQL/MEMORY,
 * 4 WARNING, 5 ERROR/INTERNAL, 6 FATAL.
 *
 * Thread safety: none of these operations takes a lock.  Each message goes
 * out in one write call, but the module state belongs to one thread.
 * Texts returned by the log are owned by the log.
 */
#ifndef GEN_LOG_H
#define GEN_LOG_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* Host callback: receives every message instead of the file and console.
 * category is "" (gen__log_write) or null (numeric operations) when none;
 * fmt is the caller's format before key resolution. */
typedef void (*gen_log_cb)(int level, const char *category, const char *fmt, va_list ap);

/* Opens the log file (append, created 0664) unless one is open; always
 * stores the process name (9 chars) and login name (64 chars).
 * Returns 0, 4001 for a bad text pointer, 4004 when the file cannot be
 * opened or examined (the log stays closed). */
GEN_API int gen__log_open(const char *log_name, const char *proc_name, int open_arg,
                          const char *login_name);

/* Closes the log; with a destination path other than the log's own name the
 * file is copied there and deleted.  Returns 0 or the copy/delete status. */
GEN_API int gen__log_close(const char *dest_path);

/* Writes a message under a severity name (null/empty, "DEBUG", "NONE",
 * "ACTION", "SQL", "MEMORY", "WARNING", "ERROR", "INTERNAL"; any other name
 * counts as "NONE"; names are case-sensitive).  The format may be a message
 * key.  Levels 3 and up get a header line; levels 0 and 1, and "SQL" text
 * beginning with "SELECT", go to standard error; the rest to the log file
 * (echoed to standard output) or standard error when no log is open.
 * One message is at most 4998 bytes plus a newline, written in one call.
 * Returns 0 (also when dropped below the threshold or disabled), or 4001 for
 * a bad format (reported and traced). */
GEN_API int gen__log_write(const char *severity, const char *fmt, ...) GEN_PRINTF(2, 3);
GEN_API int gen__log_write_severity(int level, const char *fmt, ...) GEN_PRINTF(2, 3);
GEN_API int gen__log_write_context(int level, const char *category, const char *fmt, ...)
    GEN_PRINTF(3, 4);
/* As gen__log_write_severity with a va_list; failures are not traced. */
GEN_API int gen__log_write_args(int level, const char *fmt, va_list ap) GEN_PRINTF(2, 0);
/* Writes a console progress line (level 1, no newline added, then "\r"). */
GEN_API int gen__log_write_override(const char *fmt, ...) GEN_PRINTF(1, 2);
/* Collects partial lines (at most 1000 characters a call) into the pending
 * text (kept up to 9999 bytes); complete lines are flushed as level-0
 * messages, so they reach standard error only with LOG_SEVERITY=DEBUG.
 * Returns 0; 4001 for a bad format (reported, nothing collected). */
GEN_API int gen__log_write_buffer(const char *fmt, ...) GEN_PRINTF(1, 2);

/* Formats the header line for word and category (null as empty) into buf
 * (at least 5000 bytes) and stores its length in *len.  Returns the length;
 * 0 after a report, with buf and *len untouched, when buf or len fails the
 * check. */
GEN_API int gen__log_format_message(const char *word, const char *category, char *buf, int *len);

/* Installs the callback when it passes the pointer check (a callback cannot
 * be removed).  Returns the callback now in force. */
GEN_API gen_log_cb gen__log_set_log_cb(gen_log_cb cb);

/* Switches writing, and the error sound with it, on or off. */
GEN_API void gen__log_enable(int flag);
GEN_API int gen__log_enable_prints(void);
GEN_API int gen__log_disable_prints(void);
GEN_API void gen__log_enable_stdout(void);
GEN_API void gen__log_disable_stdout(void);

/* Version fields of the header; null texts are stored as empty.  Returns 0. */
GEN_API int gen__log_set_version(int major, int minor, int build, const char *asc_date,
                                 const char *asc_time, const char *asc_patch_id,
                                 const char *asc_osname);
GEN_API int gen__log_set_login_name(const char *login_name);

/* The log file name, or "" when no log is open (owned by the log). */
GEN_API const char *gen__log_get_path(void);
/* Opens and closes the log file once by name; returns 0. */
GEN_API int gen__log_do_flush(void);

/* True when debug output for topic is wanted: topic is non-empty and occurs
 * in OMBRA_DEBUG (read once per process, cut to 1400 characters). */
GEN_API int gen__log_print_debug(const char *topic);

/* Stores the details text (999 characters, null as empty); returns 0.  The
 * getter's text is owned by the log. */
GEN_API int gen__log_set_error_details(const char *details);
GEN_API const char *gen__log_get_error_details(void);

/* The status trace ("Status raised : module - %s, line - %d" under "NONE";
 * nothing for line 0) and the report helpers behind GEN_CHECK, GEN_ASSERT,
 * GEN_SYSERR and GEN_COPY_FIELD are declared in gen/gen_base.h. */

GEN_EXTERN_C_END

#endif
