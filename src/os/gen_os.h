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
