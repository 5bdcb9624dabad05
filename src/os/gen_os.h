// gen_os.h - the platform calls the library's own modules make beyond the
// public gen_unix interface (not installed).
//
// Every operating-system call of the library goes through gen_unix (public)
// or through these wrappers, so a port replaces only src/os/<platform>/.
// The declarations here use no platform type.  Failures return false (or -1,
// or null) with errno set; nothing here writes a report: the caller reports
// in its own terms.  Descriptors and streams opened here are close-on-exec.
// Thread safety: every wrapper is as thread-safe as the call it wraps (all
// of them are, on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace gen_os {

// ---------------------------------------------------------------------------
// Examining paths
// ---------------------------------------------------------------------------

enum class Kind : uint8_t { file, dir, link, other };

struct FileStat {
    Kind kind;
    uint32_t perm;       // permission bits (07777)
    int64_t size;        // bytes (0 for a directory, as the library counts)
    int64_t atime;       // seconds since the epoch
    int64_t mtime;
    uint64_t dev;        // (dev, ino) names the file: equal pairs are one file
    uint64_t ino;
    uint32_t uid;
    uint32_t gid;
};

// The file at path, following symbolic links (follow) or not.
bool stat(const char *path, FileStat *st, bool follow = true);
// The file open on descriptor fd.
bool fstat(int fd, FileStat *st);
// The canonical absolute path of path (links resolved) into out[cap].
bool realpath(const char *path, char *out, size_t cap);

// ---------------------------------------------------------------------------
// Directory listing
// ---------------------------------------------------------------------------

struct Dir;
// Opens the directory at path; null when it cannot be listed.
Dir *dir_open(const char *path);
// The next entry's name other than "." and ".."; the text is valid until the
// next call.  Null at the end (errno 0) or on a read error (errno set).
const char *dir_next(Dir *dir);
// Examines the entry name of dir (as stat with follow).
bool dir_stat(Dir *dir, const char *name, FileStat *st, bool follow = true);
void dir_close(Dir *dir);

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------

enum OpenFlags : int {
    kRead = 1,       // open for reading
    kWrite = 2,      // open for writing (both: reading and writing)
    kCreate = 4,     // create when missing, with permission bits mode
    kTruncate = 8,
    kExclusive = 16, // with kCreate: fail when the name exists (any link too)
    kAppend = 32,
};
// Opens path (close-on-exec); -1 on failure.
int open(const char *path, int flags, uint32_t mode = 0664);
bool close(int fd);
// Reads up to count bytes, retrying interrupted and short reads until count
// bytes have arrived or the file ends.  The bytes read, or -1 on an error.
int64_t read_full(int fd, void *buf, int64_t count);
// Writes all count bytes, retrying interrupted and short writes; false on an
// error (errno set: EFBIG, ENOSPC, ...).
bool write_full(int fd, const void *buf, int64_t count);
bool fsync(int fd);
// Syncs the directory at path, so a rename in it is durable.
bool fsync_dir(const char *path);
bool fchmod(int fd, uint32_t perm);
bool fchown(int fd, uint32_t uid, uint32_t gid);

// Advisory record lock over the whole file of fd: shared (write false) or
// exclusive; waits for it when wait.  Locks belong to the process and are
// released by unlock or when the process closes any descriptor of the file.
bool lock(int fd, bool write, bool wait);
bool unlock(int fd);

// fopen with close-on-exec; mode as for fopen ("b" and "t" are no-ops here).
FILE *fopen(const char *path, const char *mode);

// ---------------------------------------------------------------------------
// Time, randomness, processes and threads
// ---------------------------------------------------------------------------

// The wall-clock time now: seconds since the epoch and milliseconds.
void clock_now(int64_t *epoch_sec, int *msec);

struct LocalTime {
    int year;    // e.g. 2026
    int month;   // 1-12
    int day;     // 1-31
    int hour, minute, second;
};
// The local-time fields of epoch_sec.
void local_time(int64_t epoch_sec, LocalTime *t);

// Fills buf with len bytes from the system's random source.  False only when
// no source answers.
bool random_bytes(void *buf, size_t len);

// Handlers run around fork(): prepare in the parent before, parent and child
// after.  Any may be null.
bool atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void));

// Thread-local slots with a destructor run at thread exit for a non-null value.
using TlsKey = unsigned long;
bool tls_create(TlsKey *key, void (*destructor)(void *));
void *tls_get(TlsKey key);
bool tls_set(TlsKey key, void *value);

// ---------------------------------------------------------------------------
// Scheduling (the allocator's lock)
// ---------------------------------------------------------------------------

// Gives the processor to another ready thread, if any.
void thread_yield();

}  // namespace gen_os

// ---------------------------------------------------------------------------
// Files: the names of one file
// ---------------------------------------------------------------------------

namespace gen_os {

// The number of names (hard links) of the file at path, a final symbolic
// link not followed; false with errno set when it cannot be examined.
bool link_count(const char *path, uint64_t *count);
// The file at path (as stat with follow) and in *reported the size the file
// system reports for it, directories included (st->size is 0 for them).
bool stat_reported(const char *path, FileStat *st, int64_t *reported);

}  // namespace gen_os

// ---------------------------------------------------------------------------
// The running program and the user (installation environment)
// ---------------------------------------------------------------------------

namespace gen_os {

// The absolute path of the running program's file (links resolved) into
// out[cap].  The length, or -1 when it cannot be read or does not fit
// (ENAMETOOLONG): a path is never cut.
long self_exe(char *out, size_t cap);
// The home directory of the real user from the password database into
// out[cap]; false when there is none or it does not fit.
bool user_home(char *out, size_t cap);

}  // namespace gen_os

// ---------------------------------------------------------------------------
// The library itself
// ---------------------------------------------------------------------------

namespace gen_os {

// The path of the file the library was loaded from into out[cap]; false
// when it cannot be told or does not fit.
bool library_path(char *out, size_t cap);

}  // namespace gen_os

// ---------------------------------------------------------------------------
// ---- sockets ----
// IPv4 TCP sockets, waits, host names and a monotonic clock for the
// communication module.  Socket descriptors are close-on-exec; close them
// with gen__unix_close_socket.  Addresses are dotted IPv4 texts.
namespace gen_os {

// Milliseconds of a monotonic clock (coarse, a few milliseconds of
// resolution; read without entering the kernel).
int64_t monotonic_ms();
// The value of the environment variable name, also when it is empty; null
// when it is not set.  The text belongs to the environment.
const char *env_value(const char *name);

// A new TCP/IPv4 stream socket, or -1.
int tcp_socket();
bool sock_reuseaddr(int sd);
bool sock_keepalive(int sd);
// Binds sd to ipv4:port (EINVAL when the text is no IPv4 address).
bool sock_bind(int sd, const char *ipv4, int port);
bool sock_listen(int sd, int backlog);
// Accepts the next connection (an interrupted wait is resumed); the new
// socket, or -1.  peer_ipv4[cap] receives the peer's address.
int sock_accept(int lsd, char *peer_ipv4, size_t cap);
// Connects sd to ipv4:port with the system's own connect time-out (an
// interrupted connect is waited for to the end).
bool sock_connect(int sd, const char *ipv4, int port);
// Waits at most timeout_ms for fd to become readable; a wait interrupted by
// a signal resumes with the remaining time.  1 readable (or closed or in
// error), 0 time-out, -1 failure.
int wait_readable(int fd, int64_t timeout_ms);
// One receive; with nowait it does not block (-1, EAGAIN when nothing is
// there).  The bytes received (0: the peer closed), or -1.
int64_t sock_recv(int sd, void *buf, size_t len, bool nowait);
// One send without SIGPIPE (a closed peer gives EPIPE or ECONNRESET).  The
// bytes sent, or -1.
int64_t sock_send(int sd, const void *buf, size_t len);
// The first IPv4 address of host name into out[cap]; false (errno set)
// when the name has none.
bool host_ipv4(const char *name, char *out, size_t cap);
// The host name registered for ipv4 into out[cap]; false when it has none.
bool ipv4_host(const char *ipv4, char *out, size_t cap);

// ---- service ----
// Sends one datagram msg[len] to the AF_UNIX socket at addr ("@" first
// names an abstract socket).
bool notify_send(const char *addr, const char *msg, size_t len);
// Routes the signals sigs[n] to a pipe: their handlers only write the
// signal number as one byte into it.  The read end (close-on-exec), or -1.
// Each later call adds its signals to the same pipe.
int signal_pipe(const int *sigs, int n);
// Reads one byte from fd (an interrupted read is repeated): the byte, or -1
// at the end or on a failure.
int read_byte(int fd);
// Gives sig its default action and raises it (ends the process for the
// terminating signals).
void raise_default(int sig);
// Ends the process at once with code (standard streams flushed first).
[[noreturn]] void exit_now(int code);
// A pipe, both ends close-on-exec.
bool pipe_cloexec(int fds[2]);

}  // namespace gen_os (sockets and service)

// ---------------------------------------------------------------------------
// Starting programs (implemented with the process operations of gen_unix)
// ---------------------------------------------------------------------------
namespace gen_os {

// How a child starts: its working directory (null: the caller's; the
// caller's own directory never changes) and the descriptors it gets as its
// standard input, output and error (-1: the caller's own).
struct SpawnOptions {
    const char *cwd = nullptr;
    int fd_in = -1;
    int fd_out = -1;
    int fd_err = -1;
};

// Starts program (a path, or a name without "/" looked up on PATH) with the
// argument vector argv (argv[0] included, ended by a null entry), never
// through a shell.  True with *pid set; false with errno set.
bool spawn(const char *program, const char *const *argv, const SpawnOptions &opt, int *pid);
// Waits for the child pid to end (retrying interruptions); *code receives
// its exit code, 128 + the signal number for a child ended by a signal.
// False with errno set when it cannot be waited for.
bool wait_child(int pid, int *code);
// Hands a child that nobody waits for to the library, which reaps it.
void reap_later(int pid);

// Sets the permission bits of path without following a symbolic link (a
// link itself is left alone: false with errno ELOOP).
bool chmod_nofollow(const char *path, uint32_t perm);
// The same for path (followed when it is a link: it is the caller's) and,
// when it is a directory, every directory and regular file below it; links
// below it are neither changed nor followed, devices, FIFOs and sockets are
// left alone.  Goes on after a failure; false when any entry could not be
// changed (errno of the first).
bool chmod_tree_nofollow(const char *path, uint32_t perm);

}  // namespace gen_os

// ---------------------------------------------------------------------------
// ---- files: copy, temporary names ----

namespace gen_os {

// Removes the empty directory at path.
bool rmdir(const char *path);
// Removes the name path (a file or a symbolic link, never followed).
bool unlink(const char *path);
// Creates path as a new file for writing: fails (EEXIST) when the name is
// taken, by a dangling symbolic link too, and never follows a link (ELOOP).
// Close-on-exec; -1 on failure.
int create_new(const char *path, uint32_t mode);
// Opens the directory at path for listing, refusing a final symbolic link
// (ELOOP / ENOTDIR); null when it cannot be listed.
Dir *dir_open_nofollow(const char *path);
// Copies up to count bytes from the current offset of fd_in to that of
// fd_out inside the kernel.  The bytes copied (0 at the end of fd_in), or
// -1 with errno set (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP: not offered for
// this pair; the caller copies through a buffer instead).
int64_t copy_range(int fd_in, int fd_out, int64_t count);
// The three times of the file at path (access, modification, status
// change; seconds since the epoch), following a final link or not.
bool stat_times(const char *path, bool follow, int64_t *atime, int64_t *mtime, int64_t *ctime);
// The text of the symbolic link at path into out[cap] (terminated).
bool read_link(const char *path, char *out, size_t cap);
// Creates the symbolic link path holding target.
bool make_link(const char *target, const char *path);
// The process's file-creation mask (unchanged).
uint32_t umask_now();

}  // namespace gen_os

namespace gen_os {

// Flushes every file of the file system that holds path to the disk.
bool sync_fs(const char *path);
// The next entry of dir other than "." and "..", with its kind (a link not
// followed; the kind is asked of the file system only when the listing
// does not tell it).  Null at the end (errno 0) or on an error.
const char *dir_next_kind(Dir *dir, Kind *kind);
// Removes the entry name of dir: an empty directory (is_dir) or any other
// entry (never followed).
bool dir_remove(Dir *dir, const char *name, bool is_dir);

}  // namespace gen_os

// ---------------------------------------------------------------------------
// ---- desktop ----
// Starting a program detached from the host (the desktop operations).
namespace gen_os {

// Starts program (a path, or a name without "/" looked up on PATH) with
// argv (argv[0] included, ended by a null entry), never through a shell,
// detached from the host: in a session of its own (setsid), not a child of
// the host (an intermediate process ends at once, so nothing is left to
// reap), standard input, output and error on /dev/null, no other
// descriptor of the host, default signal handling and an empty signal
// mask, working directory cwd (null or unusable: "/").  True only when the
// program's exec succeeded (a close-on-exec pipe tells); false with errno
// set (ENOENT for a program not found, else the error of the start or of
// exec).
bool spawn_detached(const char *program, const char *const *argv, const char *cwd);

}  // namespace gen_os (desktop)

// ---------------------------------------------------------------------------
// The heap
// ---------------------------------------------------------------------------

namespace gen_os {

// Returns unused heap memory to the system; the heap's free bytes after.
int64_t heap_compact();

}  // namespace gen_os

namespace gen_os {

// Asks for large pages behind the whole 2 MiB stretches of a large new
// block, so that filling it costs one fault per 2 MiB instead of one per
// 4 KiB.  Advice only: nothing changes when the system declines.
void advise_large_block(void *p, size_t size);

}  // namespace gen_os (heap)

// ---------------------------------------------------------------------------
// Processes by id (the cleanup of temporary names)
// ---------------------------------------------------------------------------

namespace gen_os {

// Whether a process with id pid (> 0) exists on this host, of any user (a
// process that is not the caller's to signal counts); false only when the
// system says there is none, and for pid <= 0.
bool process_exists(int pid);

}  // namespace gen_os

// ---------------------------------------------------------------------------
// Processors
// ---------------------------------------------------------------------------

namespace gen_os {

// The number of processors online now, at least 1.
int online_processors();

}  // namespace gen_os
