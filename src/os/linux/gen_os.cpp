// The library's internal platform calls on Linux (see os/gen_os.h).
#include "os/gen_os.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gen_os {

namespace {

void fill(const struct stat &s, FileStat *st)
{
    if (S_ISREG(s.st_mode))
        st->kind = Kind::file;
    else if (S_ISDIR(s.st_mode))
        st->kind = Kind::dir;
    else if (S_ISLNK(s.st_mode))
        st->kind = Kind::link;
    else
        st->kind = Kind::other;
    st->perm = (uint32_t)(s.st_mode & 07777);
    st->size = st->kind == Kind::dir ? 0 : (int64_t)s.st_size;
    st->atime = (int64_t)s.st_atime;
    st->mtime = (int64_t)s.st_mtime;
    st->dev = (uint64_t)s.st_dev;
    st->ino = (uint64_t)s.st_ino;
    st->uid = (uint32_t)s.st_uid;
    st->gid = (uint32_t)s.st_gid;
}

}  // namespace

bool stat(const char *path, FileStat *st, bool follow)
{
    struct stat s;
    if ((follow ? ::stat(path, &s) : ::lstat(path, &s)) != 0)
        return false;
    fill(s, st);
    return true;
}

bool fstat(int fd, FileStat *st)
{
    struct stat s;
    if (::fstat(fd, &s) != 0)
        return false;
    fill(s, st);
    return true;
}

bool realpath(const char *path, char *out, size_t cap)
{
    char *real = ::realpath(path, nullptr);
    if (!real)
        return false;
    size_t n = strlen(real);
    bool fits = n < cap;
    if (fits)
        memcpy(out, real, n + 1);
    free(real);
    if (!fits)
        errno = ENAMETOOLONG;
    return fits;
}

struct Dir {
    DIR *dir;
};

Dir *dir_open(const char *path)
{
    DIR *d = ::opendir(path);
    if (!d)
        return nullptr;
    Dir *dir = new (std::nothrow) Dir{d};
    if (!dir) {
        ::closedir(d);
        errno = ENOMEM;
    }
    return dir;
}

const char *dir_next(Dir *dir)
{
    for (;;) {
        errno = 0;
        struct dirent *e = ::readdir(dir->dir);
        if (!e)
            return nullptr;
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        return n;
    }
}

bool dir_stat(Dir *dir, const char *name, FileStat *st, bool follow)
{
    struct stat s;
    if (::fstatat(::dirfd(dir->dir), name, &s, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    fill(s, st);
    return true;
}

void dir_close(Dir *dir)
{
    if (!dir)
        return;
    ::closedir(dir->dir);
    delete dir;
}

int open(const char *path, int flags, uint32_t mode)
{
    int f = O_CLOEXEC;
    if ((flags & kRead) && (flags & kWrite))
        f |= O_RDWR;
    else if (flags & kWrite)
        f |= O_WRONLY;
    else
        f |= O_RDONLY;
    if (flags & kCreate)
        f |= O_CREAT;
    if (flags & kTruncate)
        f |= O_TRUNC;
    if (flags & kExclusive)
        f |= O_EXCL;
    if (flags & kAppend)
        f |= O_APPEND;
    int fd;
    do
        fd = ::open(path, f, (mode_t)mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool close(int fd)
{
    return ::close(fd) == 0;
}

int64_t read_full(int fd, void *buf, int64_t count)
{
    char *p = static_cast<char *>(buf);
    int64_t done = 0;
    while (done < count) {
        size_t want = (size_t)(count - done);
        if (want > (size_t)SSIZE_MAX)
            want = (size_t)SSIZE_MAX;
        ssize_t n = ::read(fd, p + done, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool write_full(int fd, const void *buf, int64_t count)
{
    const char *p = static_cast<const char *>(buf);
    int64_t done = 0;
    while (done < count) {
        size_t want = (size_t)(count - done);
        if (want > (size_t)SSIZE_MAX)
            want = (size_t)SSIZE_MAX;
        ssize_t n = ::write(fd, p + done, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool fsync(int fd)
{
    return ::fsync(fd) == 0;
}

bool fsync_dir(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool fchmod(int fd, uint32_t perm)
{
    return ::fchmod(fd, (mode_t)(perm & 07777)) == 0;
}

bool fchown(int fd, uint32_t uid, uint32_t gid)
{
    return ::fchown(fd, (uid_t)uid, (gid_t)gid) == 0;
}

namespace {

bool set_lock(int fd, short type, bool wait)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;   // the whole file, however it grows
    int rc;
    do
        rc = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

bool lock(int fd, bool write, bool wait)
{
    return set_lock(fd, write ? F_WRLCK : F_RDLCK, wait);
}

bool unlock(int fd)
{
    return set_lock(fd, F_UNLCK, false);
}

FILE *fopen(const char *path, const char *mode)
{
    // "e" asks glibc for O_CLOEXEC; "b" and "t" change nothing here.
    char m[16];
    size_t n = 0;
    for (const char *c = mode; *c && n + 2 < sizeof m; ++c)
        if (*c != 't' && *c != 'e')
            m[n++] = *c;
    m[n++] = 'e';
    m[n] = '\0';
    return ::fopen(path, m);
}

void clock_now(int64_t *epoch_sec, int *msec)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *epoch_sec = (int64_t)ts.tv_sec;
    *msec = (int)(ts.tv_nsec / 1000000);
}

void local_time(int64_t epoch_sec, LocalTime *t)
{
    time_t sec = (time_t)epoch_sec;
    struct tm tm;
    localtime_r(&sec, &tm);
    t->year = tm.tm_year + 1900;
    t->month = tm.tm_mon + 1;
    t->day = tm.tm_mday;
    t->hour = tm.tm_hour;
    t->minute = tm.tm_min;
    t->second = tm.tm_sec;
}

bool random_bytes(void *buf, size_t len)
{
    char *p = static_cast<char *>(buf);
    while (len > 0) {
        ssize_t n = ::getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

bool atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void))
{
    return ::pthread_atfork(prepare, parent, child) == 0;
}

static_assert(sizeof(TlsKey) >= sizeof(pthread_key_t), "TlsKey holds a pthread key");

bool tls_create(TlsKey *key, void (*destructor)(void *))
{
    pthread_key_t k;
    int rc = ::pthread_key_create(&k, destructor);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    *key = (TlsKey)k;
    return true;
}

void *tls_get(TlsKey key)
{
    return ::pthread_getspecific((pthread_key_t)key);
}

bool tls_set(TlsKey key, void *value)
{
    return ::pthread_setspecific((pthread_key_t)key, value) == 0;
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// Files: the names of one file
// ---------------------------------------------------------------------------

namespace gen_os {

bool link_count(const char *path, uint64_t *count)
{
    struct stat s;
    if (::lstat(path, &s) != 0)
        return false;
    *count = (uint64_t)s.st_nlink;
    return true;
}

bool stat_reported(const char *path, FileStat *st, int64_t *reported)
{
    struct stat s;
    if (::stat(path, &s) != 0)
        return false;
    fill(s, st);
    *reported = (int64_t)s.st_size;
    return true;
}

}  // namespace gen_os

// ---- files: copy, temporary names ----

#include <sys/syscall.h>

namespace gen_os {

bool rmdir(const char *path)
{
    return ::rmdir(path) == 0;
}

bool unlink(const char *path)
{
    return ::unlink(path) == 0;
}

int create_new(const char *path, uint32_t mode)
{
    int fd;
    do
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

Dir *dir_open_nofollow(const char *path)
{
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    Dir *dir = new (std::nothrow) Dir{d};
    if (!dir) {
        ::closedir(d);
        errno = ENOMEM;
    }
    return dir;
}

int64_t copy_range(int fd_in, int fd_out, int64_t count)
{
    for (;;) {
        size_t want = (size_t)count;
        if (want > (size_t)0x40000000)
            want = (size_t)0x40000000;
        ssize_t n = ::copy_file_range(fd_in, nullptr, fd_out, nullptr, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return (int64_t)n;
    }
}

bool stat_times(const char *path, bool follow, int64_t *atime, int64_t *mtime, int64_t *ctime)
{
    struct stat s;
    if ((follow ? ::stat(path, &s) : ::lstat(path, &s)) != 0)
        return false;
    *atime = (int64_t)s.st_atime;
    *mtime = (int64_t)s.st_mtime;
    *ctime = (int64_t)s.st_ctime;
    return true;
}

bool read_link(const char *path, char *out, size_t cap)
{
    if (cap == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    ssize_t n = ::readlink(path, out, cap);
    if (n < 0)
        return false;
    if ((size_t)n >= cap) {
        errno = ENAMETOOLONG;
        return false;
    }
    out[n] = '\0';
    return true;
}

bool make_link(const char *target, const char *path)
{
    return ::symlink(target, path) == 0;
}

uint32_t umask_now()
{
    // The mask can only be read by setting it; it is put back at once.
    mode_t m = ::umask(022);
    ::umask(m);
    return (uint32_t)m;
}

}  // namespace gen_os

namespace gen_os {

bool sync_fs(const char *path)
{
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool ok = ::syncfs(fd) == 0;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

const char *dir_next_kind(Dir *dir, Kind *kind)
{
    for (;;) {
        errno = 0;
        struct dirent *e = ::readdir(dir->dir);
        if (!e)
            return nullptr;
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        switch (e->d_type) {
        case DT_REG: *kind = Kind::file; return n;
        case DT_DIR: *kind = Kind::dir; return n;
        case DT_LNK: *kind = Kind::link; return n;
        case DT_UNKNOWN: break;
        default: *kind = Kind::other; return n;
        }
        struct stat s;
        if (::fstatat(::dirfd(dir->dir), n, &s, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;   // gone since it was listed
            return nullptr;
        }
        FileStat st;
        fill(s, &st);
        *kind = st.kind;
        return n;
    }
}

bool dir_remove(Dir *dir, const char *name, bool is_dir)
{
    return ::unlinkat(::dirfd(dir->dir), name, is_dir ? AT_REMOVEDIR : 0) == 0;
}

}  // namespace gen_os
