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

/* ------------------------------------------------------------------------
 * Repeated-message limiter and progress line.
 * ------------------------------------------------------------------------ */

/* The limiter's record, owned and filled by the caller; the library only
 * reads it.  table is a keyed table (gen__sort_tcreate) created by the
 * caller before the first message and destroyed after the closing report:
 * key = format or formatted text, value = count. */
typedef struct gen_log_climit {
    int32_t text_limit;    /* how often one formatted text may be written */
    int32_t format_limit;  /* how often one format may be written; closing-report threshold */
    int32_t table;         /* keyed-table handle */
    int32_t status;        /* returned by every call; the extended error text's code; 0 = warning */
    int32_t line;          /* line shown in the message */
    const char *file;      /* file shown in the message; null or "" omits the position */
} gen_log_climit;

/* Counts the message by its format and by its formatted text (at most 2800
 * characters); once either count passes its limit nothing is written.
 * Otherwise the text (with " at line %d of file %s" when the record names
 * a file) is kept as extended error text under the record's status and
 * written under "ERROR" (status non-zero) or "WARNING" (status 0); the text
 * is an argument, never a format.  Returns the record's status, or the
 * status of a failing table operation (traced, nothing written); 4001 for a
 * bad record or format. */
GEN_API int gen__log_write_c(const gen_log_climit *climit, const char *fmt, ...) GEN_PRINTF(2, 3);

/* The closing report: each format and text whose count passed the format
 * limit is written as "Error \"%s\" occurred %d times" under "WARNING", in
 * the table's order.  Returns 0, or the status of a failing table walk
 * (traced); 4001 for a bad record. */
GEN_API int gen__log_report_c(const gen_log_climit *climit);

/* A console progress line for count of total items named what, every step
 * items, with rate and estimated remaining time, overwriting itself on
 * standard error (not written to the log file); fmt (may be null) adds the
 * caller's text (at most 2500 characters).  A call with a positive step and
 * a total other than the last one starts a new run; the run's final line
 * ("Processed %5d %s in %.1f sec. (%.1f a sec.)", padded to 79 characters)
 * comes when count reaches the last multiple of step in total.  Counts are
 * computed in 64 bits; the remaining time is 0 until it can be estimated.
 * Returns 1 when a line was shown, 0 otherwise.  Not thread-safe (one
 * progress state per process). */
GEN_API int gen__log_show_progress(int count, int step, const char *what, int total,
                                   const char *fmt, ...) GEN_PRINTF(5, 6);

GEN_EXTERN_C_END

#endif
