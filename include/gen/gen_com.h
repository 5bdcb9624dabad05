/*
 * gen_com.h - communication and progress: progress frames and steps,
 * sockets, the background service, shell commands, scripts and editors.
 *
 * The module owns:
 *   - the progress state of the process (display callback, frames and
 *     steps, throttling, title, stop flag, trace level, step callbacks),
 *   - the socket layer's short delay and the static address text of
 *     gen__com_host_addr,
 *   - the background-service machinery of server programs (service names,
 *     the stop-signal thread, the service manager's notification socket),
 *   - the system-command switch of the shell commands.
 *
 * Status codes (gen/gen_base.h): 5001 GEN_COM_INTERNAL (failed check, bad
 * argument, socket start-up or name lookup), 5003 ... 5011 for the socket
 * operations as listed there.
 *
 * Thread safety: one thread drives the progress state and the socket
 * set-up; reading and writing on different sockets from different threads
 * is safe.  The service machinery runs one thread of its own (below).
 *
 * Shell commands, scripts and editors: the module runs the suite's shell
 * commands and scripts through the C shell of the installation
 * ("<executables directory>/nv/bin/csh", found by gen__unix_get_csh_path;
 * on Linux a link to tcsh) and opens files in the user's text editor or in
 * the spreadsheet program.  The system-command switch is on until
 * gen__com_system_disable.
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
 *   - None of these operations is thread-safe (the switch is module state,
 *     and starting programs uses the process module's state).
 */
#ifndef GEN_COM_H
#define GEN_COM_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* ---- progress frames and steps ---- */

/* Long operations report how far they are through nested frames and steps;
 * the module maps the nesting onto one position from 0 to the total, throttles
 * the reports by time and by amount and hands each to the host's display
 * callback.  Frame and step names are message keys (or plain texts), matched
 * after translation.  One state per process, not guarded: it belongs to the
 * thread that does the work, and the callbacks run on that thread.
 *
 * Every operation returns 0, or 5001 after the internal-error report when a
 * pointer fails the check.  Unknown names and nesting beyond 50 frames are
 * reported (messages 1635, 1656, 1741, 1834, 1924 under "INTERNAL") and
 * otherwise ignored (0).  A stop destination, where accepted, is optional
 * (null) and is cleared on entry; it is set when the display callback asked
 * to stop during the call.
 *
 * Times are read from a monotonic clock in milliseconds; positions, totals
 * and report positions are kept in 64 bits. */

/* The display callback: innermost frame name ("" when none is open), the
 * context, the done flag, the position, the total, the title, the title
 * flag, the display flag, the F1 flag and a stop destination (may be null:
 * set it non-zero to ask the work to stop).  The result is ignored.
 * Progress operations called from inside the callback work on the state,
 * but make no nested report (the callback is never re-entered). */
typedef int (*gen_com_progress_cb)(const char *frame_name, void *context, unsigned char done,
                                   double position, double total, const char *title,
                                   unsigned char title_flag, unsigned char display_flag,
                                   unsigned char f1_flag, unsigned char *stop);
/* Step callbacks: when installed, steps go to the host instead. */
typedef int (*gen_com_step_open_cb)(const char *name, unsigned char *stop, int advance,
                                    const char *file);
typedef int (*gen_com_step_close_cb)(const char *name, unsigned char *stop, const char *file,
                                     int line);

/* Starts the progress service once per process: cb may be null (no reports),
 * first_delay seconds before the first report of an operation, reports due
 * every rep_time_interval seconds (>= 1) or rep_size_interval units of
 * advance (>= 1), scale 0..total_size (>= 1).  Reads the trace level from
 * GEN_COM_TRACE_PROGRESS (0 to 3, else 0).  5001 for a second call or a bad
 * number. */
GEN_API int gen__com_progress_init(gen_com_progress_cb cb, void *context, uint32_t first_delay,
                                   int32_t rep_time_interval, int64_t rep_size_interval,
                                   int64_t total_size);
/* Abandons every frame (position 0, not done, no stop, not frozen), stores
 * the context and, once initialised, tells the callback the progress ended
 * (empty name, null context, done 1, position 0, total 0, empty title, flags
 * 0, no stop destination). */
GEN_API int gen__com_progress_unwind(void *context);
/* "" empties the title; otherwise the translated text cut to 49 characters.
 * Sets the title flag. */
GEN_API int gen__com_progress_title(const char *text);
GEN_API int gen__com_progress_display_enable(int flag);
GEN_API int gen__com_progress_f1_enable(int flag);
/* Non-zero adds one freeze, zero removes one (never below 0).  While frozen
 * the position does not move; reports follow the throttle as ever. */
GEN_API int gen__com_progress_freeze(int flag);
/* A report now, whatever the throttle and the first delay. */
GEN_API int gen__com_progress_force_show(void);
/* Opens a frame of size units inside the innermost frame's current step
 * (the outermost frame covers the whole scale and starts the clock of the
 * first delay).  file and line are the caller's, for messages. */
GEN_API int gen__com_progress_frame_open(const char *name, int64_t size, const char *file,
                                         int line, unsigned char *stop);
/* Closes the named frame and every frame inside it (null: the outermost,
 * which sets the position to the total and the done flag); reports. */
GEN_API int gen__com_progress_frame_close(const char *name, const char *file, int line,
                                          unsigned char *stop);
/* Opens a step of size units in the named frame.  With advance the position
 * moves to the step's end and a report may follow; without, the step only
 * sets the scale of the frames opened inside it.  A frame of 0 units has
 * steps of no weight. */
GEN_API int gen__com_progress_step_open(const char *name, int64_t size, int advance,
                                        const char *file, int line, unsigned char *stop);
/* Closes the named frame's step: the position moves to the step's end, or
 * with reset back to where the step opened; a report may follow. */
GEN_API int gen__com_progress_step_close(const char *name, int reset, const char *file, int line,
                                         unsigned char *stop);
/* *dest receives the stop flag (1 when a display callback asked to stop),
 * which is then cleared. */
GEN_API int gen__com_get_stop_was_hit(unsigned char *dest);
/* Trace level: 2 traces frame openings and steps, 1 frame closings (lines
 * at severity 0). */
GEN_API int gen__com_set_trace_progress(uint32_t level);
GEN_API int gen__com_get_trace_progress(uint32_t *dest);
/* Installs both step callbacks (either may be null) / removes them. */
GEN_API int gen__com_set_cb(gen_com_step_open_cb open_cb, gen_com_step_close_cb close_cb);
GEN_API int gen__com_unset_cb(void);

/* ---- sockets ---- */

/* TCP over IPv4.  Socket descriptors are plain descriptors (close-on-exec),
 * closed by the caller with gen__unix_close_socket.  Waits use poll, so any
 * descriptor number works; sends never raise SIGPIPE.  No operation leaves
 * a socket open that the caller does not receive.
 *
 * Environment: OMBRA_SHORT_DELAY (1 to 99 seconds, read by gen__com_init)
 * and OMBRA_IP_ADDRESS (when set, the address of every host name). */

/* Starts the socket layer, puts "<executables dir>/nv/bin" first on PATH
 * (when PATH and the executables directory are known; once per process) and
 * reads the short delay.  0, or 5001 when the socket layer cannot start. */
GEN_API int gen__com_init(void);
/* Seconds gen__com_full_read waits for data (5 unless set at init). */
GEN_API int gen__com_get_short_delay(void);
/* The dotted IPv4 address of host name (OMBRA_IP_ADDRESS when that is set,
 * even to ""), in a static buffer overwritten by the next call; null when
 * the name has no address or the variable does not fit 63 characters
 * (reported).  Not thread-safe. */
GEN_API const char *gen__com_host_addr(const char *name);
/* Listens (backlog 5) on this machine's address at the first free port of
 * first_port, first_port + 1, ... below end_port (first_port is always
 * tried; ports 1 to 65535).  A port in TIME_WAIT counts as free.  0 with
 * *port and *sd set; 5004 when no port is free; 5001 for bad arguments or
 * when this machine has no address.  Out-parameters are untouched on
 * failure. */
GEN_API int gen__com_create_socket(int first_port, int end_port, int *port, int *sd);
/* Accepts the next connection on lsd (waits for one), switches keep-alive
 * on and stores the socket; peer[capacity] receives the peer's host name
 * ("Unknown" when it has none; a name found for an address is reused for
 * 30 seconds), cut to capacity - 1 after a report.  5003
 * when the connection fails or cannot be configured (*sd untouched, nothing
 * left open); 5001 for bad arguments. */
GEN_API int gen__com_accept(int lsd, int *sd, char *peer, int capacity);
/* Connects to hostname (a name or a dotted address) at port, making up to
 * num_retries attempts (each with the system's connect time-out; timeout is
 * only checked).  0 with *ret_sd set; 5009 after message 891 when no
 * attempt connects (also with 0 attempts); 5001 for bad arguments or a name
 * without address. */
GEN_API int gen__com_connect(int timeout, int num_retries, const char *hostname, int port,
                             int *ret_sd);
/* Probes like gen__com_connect, closing each socket at once: 0 with *ret_sd
 * the (closed) socket's number when a server accepted, or -1 when none
 * did.  5001 for bad arguments. */
GEN_API int gen__com_try_connect(int timeout, int num_retries, const char *hostname, int port,
                                 int *ret_sd);
/* Reads exactly n bytes (n < 1: 0 at once).  5010 when the peer closes
 * first or no data arrives within the short delay; 5005 when receiving
 * fails; 5001 for a bad buffer. */
GEN_API int gen__com_full_read(int sd, void *buf, int64_t n);
/* Writes exactly n bytes (n < 1: 0).  5010 when the peer closed the
 * connection (no report); 5011 when the send would block, 5008 for other
 * failures (both after the report "write"); 5001 for a bad buffer. */
GEN_API int gen__com_write(int sd, const void *buf, int64_t n);

/* ---- background service ---- */

/* A server program calls gen__com_make_daemon first in main.  The short name
 * is name, or the base name of argv[0]; the display name is
 * "Ombra <short> Server" and the systemd unit is that name in lower case
 * with every run of other characters than letters, digits and "_" turned
 * into "-", plus ".service" (e.g. "ombra-qrt-server.service").
 *
 * Switches in argv[1], after "-" or "/", in any letter case:
 *   install  writes the unit into the unit directory (Type=notify, started
 *            after network-online.target, ExecStart this program's absolute
 *            path; with auto_start WantedBy=multi-user.target and
 *            "systemctl enable"), runs "systemctl daemon-reload" and ends
 *            the process: 0 on success, 1 after a failure message;
 *   remove   stops the unit (printing "." while it deactivates), disables
 *            it, deletes the unit file, reloads, and ends the process: 0 on
 *            success, 1 after a failure message;
 *   debug    runs as a console program and removes the switch from argv;
 *   ?        prints the usage lines and ends the process with 0.
 * The unit directory is /etc/systemd/system unless OMBRA_SERVICE_UNIT_DIR
 * names another.
 *
 * Without a switch: started by the service manager (NOTIFY_SOCKET set), the
 * call sends READY=1, removes NOTIFY_SOCKET from the environment (children
 * do not see it) and returns; SIGTERM is the stop request: "Stopping %s."
 * is logged, STOPPING=1 sent and the process ends with 0.  Otherwise it
 * logs "Running as an exe." and returns; SIGINT and SIGQUIT then log
 * "Stopping %s." and end the process.  The signal handlers only write to a
 * pipe; a thread of the module reads it, logs and ends the process.
 * systemd has no pause and continue for a service, so the program is never
 * suspended.  The call returns in the main thread in every case and never
 * waits for another thread.  Result 0.  Call it once, from the main
 * thread. */
GEN_API int gen__com_make_daemon(int argc, char **argv, const char *name, int auto_start);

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
