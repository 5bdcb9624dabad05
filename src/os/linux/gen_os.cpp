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
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gen_os {

namespace {

// Shared translation from the system's struct stat to FileStat, used by the stat calls of this
// module so that they agree on kinds, sizes and widths. It cannot fail; the caller has already
// checked the system call.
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
    // The mask drops the file-type bits of st_mode and keeps setuid, setgid and sticky: 0100644
    // becomes 0644, 0104755 becomes 04755.
    st->perm = (uint32_t)(s.st_mode & 07777);
    // Reads st->kind, so it must come after the classification above.
    st->size = st->kind == Kind::dir ? 0 : (int64_t)s.st_size;
    st->atime = (int64_t)s.st_atime;
    st->mtime = (int64_t)s.st_mtime;
    st->dev = (uint64_t)s.st_dev;
    st->ino = (uint64_t)s.st_ino;
    st->uid = (uint32_t)s.st_uid;
    st->gid = (uint32_t)s.st_gid;
}

}  // namespace

// The calls inside need the leading "::"; without it the name would find this wrapper instead of
// the system's function. With follow false, lstat examines the link itself, so the kind can be
// Kind::link. *st is untouched on failure.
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
    // A null buffer makes realpath allocate a result of whatever length is needed, which this
    // function must free.
    char *real = ::realpath(path, nullptr);
    if (!real)
        return false;
    size_t n = strlen(real);
    // The terminator needs a byte too: "/usr" has n = 4, so cap 5 fits and cap 4 fails. On failure
    // out is left as it was.
    bool fits = n < cap;
    if (fits)
        memcpy(out, real, n + 1);
    free(real);
    // Set after free, so that nothing free does to errno can replace the reason.
    if (!fits)
        errno = ENAMETOOLONG;
    return fits;
}

// Keeps the system's DIR type out of the header, which knows Dir as an incomplete type. A Dir owns
// its stream; dir_close releases both.
struct Dir {
    DIR *dir;
};

// The result must go to dir_close. The allocation does not throw, so running out of memory is
// reported like the other failures, with null and errno, after the stream is closed again.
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
        // readdir returns null both at the end and on an error and leaves errno alone at the end.
        // Clearing it before each call is what lets the caller tell the two apart.
        errno = 0;
        struct dirent *e = ::readdir(dir->dir);
        if (!e)
            return nullptr;
        const char *n = e->d_name;
        // Skips exactly "." and "..": other names starting with a dot, such as ".x" or "...", are
        // returned.
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        // The text lies in the stream's own storage, so a caller that needs the name after the
        // next step must copy it.
        return n;
    }
}

bool dir_stat(Dir *dir, const char *name, FileStat *st, bool follow)
{
    struct stat s;
    // The name is looked up relative to the open directory, not through a path, so the result
    // stays right when the directory is renamed or the working directory changes during the
    // listing.
    if (::fstatat(::dirfd(dir->dir), name, &s, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    fill(s, st);
    return true;
}

void dir_close(Dir *dir)
{
    // Null is accepted, so a caller can close the result of a failed dir_open without testing it.
    if (!dir)
        return;
    ::closedir(dir->dir);
    delete dir;
}

// Translates the library's OpenFlags to the system's. For example kWrite | kCreate | kTruncate
// (14) becomes O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC.
int open(const char *path, int flags, uint32_t mode)
{
    int f = O_CLOEXEC;
    // The access mode is a choice of one value, not a set of bits: O_RDONLY is 0 on Linux and
    // O_RDWR is not O_RDONLY | O_WRONLY. Flags with neither kRead nor kWrite open for reading.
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
    // A signal can interrupt an open that waits, on a FIFO for instance. The mode is passed in
    // each case, but the system uses it just when it creates the file, and reduces it by the
    // umask.
    do
        fd = ::open(path, f, (mode_t)mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just been given.
bool close(int fd)
{
    return ::close(fd) == 0;
}

// Loops because one read may deliver less than asked. With 10 bytes left in the file and count 16,
// the first read gives 10, the next gives 0, and the result is 10; a result below count thus means
// the end of the file. A count of zero or less reads nothing and returns 0.
int64_t read_full(int fd, void *buf, int64_t count)
{
    char *p = static_cast<char *>(buf);
    int64_t done = 0;
    while (done < count) {
        size_t want = (size_t)(count - done);
        // read returns its count as an ssize_t, so a larger request could not be reported. This
        // matters where ssize_t is narrower than int64_t.
        if (want > (size_t)SSIZE_MAX)
            want = (size_t)SSIZE_MAX;
        ssize_t n = ::read(fd, p + done, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes that arrived before the error are not reported, although the file offset has
            // moved past them.
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The counterpart of read_full. On false, a part of the data may already be in the file, and the
// count written is not told.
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
        // A write of no bytes without an error would make the loop spin for ever; it is turned
        // into a failure with an errno of its own.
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

// Syncing a file does not make its name durable; the name is data of the directory. O_DIRECTORY
// makes a path that is no directory fail at the open.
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
    // The mask lets a caller pass a full st_mode value: the type bits are removed before the call.
    return ::fchmod(fd, (mode_t)(perm & 07777)) == 0;
}

bool fchown(int fd, uint32_t uid, uint32_t gid)
{
    return ::fchown(fd, (uid_t)uid, (gid_t)gid) == 0;
}

namespace {

// Common body of lock and unlock. Without wait, a lock held by another process makes fcntl fail at
// once with EACCES or EAGAIN; with wait, F_SETLKW blocks, and the loop resumes it after a signal.
bool set_lock(int fd, short type, bool wait)
{
    struct flock fl;
    // Clears the fields that are not set below, so that no stack contents reach the kernel.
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
    // The descriptor must be open in the matching way: fcntl wants write access for an exclusive
    // lock and read access for a shared one.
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
    // The loop stops at 14 kept characters, which leaves room in m[16] for the "e" and the
    // terminator. An "e" of the caller's is dropped so that it is not doubled: "rt" becomes "re",
    // "rbe" stays "rbe".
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
    // The wall clock can be set back or forward, so differences of these times are no measure of
    // elapsed time; monotonic_ms serves for that.
    clock_gettime(CLOCK_REALTIME, &ts);
    *epoch_sec = (int64_t)ts.tv_sec;
    *msec = (int)(ts.tv_nsec / 1000000);
}

void local_time(int64_t epoch_sec, LocalTime *t)
{
    time_t sec = (time_t)epoch_sec;
    struct tm tm;
    localtime_r(&sec, &tm);
    // struct tm counts years from 1900 and months from 0, so 126 and 0 stand for January 2026.
    t->year = tm.tm_year + 1900;
    t->month = tm.tm_mon + 1;
    t->day = tm.tm_mday;
    t->hour = tm.tm_hour;
    t->minute = tm.tm_min;
    t->second = tm.tm_sec;
}

// Loops because getrandom may return fewer bytes than asked for a long request. With flags 0 it
// waits until the system's generator has been seeded. A len of 0 succeeds without a call.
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

// The key travels through TlsKey and is cast back in tls_get and tls_set; a narrower TlsKey would
// lose bits of it.
static_assert(sizeof(TlsKey) >= sizeof(pthread_key_t), "TlsKey holds a pthread key");

bool tls_create(TlsKey *key, void (*destructor)(void *))
{
    pthread_key_t k;
    int rc = ::pthread_key_create(&k, destructor);
    // The pthread calls return their error number and do not set errno, so it is carried over here
    // to keep the promise of the header.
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

// ---------------------------------------------------------------------------
// Scheduling (the allocator's lock)
// ---------------------------------------------------------------------------

void thread_yield()
{
    ::sched_yield();
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// Files: the names of one file
// ---------------------------------------------------------------------------

namespace gen_os {

// Uses lstat, so for a symbolic link the count is that of the link itself and not of its target.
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
    // fill sets st->size to 0 for a directory; the size from the file system is therefore taken
    // from s below and not from *st.
    fill(s, st);
    *reported = (int64_t)s.st_size;
    return true;
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// The running program and the user (installation environment)
// ---------------------------------------------------------------------------

#include <pwd.h>

namespace gen_os {

long self_exe(char *out, size_t cap)
{
    // The smallest useful result is one character and the terminator, so a capacity below 2 is
    // refused before out is touched.
    if (!out || cap < 2) {
        errno = EINVAL;
        return -1;
    }
    // readlink does not terminate and cuts silently: a result that fills
    // the whole buffer may have been cut.
    ssize_t n = ::readlink("/proc/self/exe", out, cap);
    if (n < 0)
        return -1;
    // With cap 16, a path of 15 bytes leaves room for the terminator and is returned; a result of
    // 16 may be the start of a longer path and is refused. out is emptied so that no cut path can
    // be used by mistake.
    if ((size_t)n >= cap) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    out[n] = '\0';
    return (long)n;
}

bool user_home(char *out, size_t cap)
{
    if (!out || cap < 2) {
        errno = EINVAL;
        return false;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    // Holds the strings that the fields of pw point to. pw_dir is therefore valid just until this
    // function returns, and is copied out below.
    char buf[4096];
    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. getuid
    // gives the real user, also in a program running with another effective id. An empty home
    // directory counts as none.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof(buf), &found) != 0 || !found || !pw.pw_dir ||
        !pw.pw_dir[0])
        return false;
    size_t n = strlen(pw.pw_dir);
    if (n >= cap) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, pw.pw_dir, n + 1);
    return true;
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// The library itself
// ---------------------------------------------------------------------------

#include <dlfcn.h>

namespace gen_os {

// Asks the loader which loaded object contains the address of this very function. The name found
// belongs to the loader, hence the copy, and is given as the loader knows it: it is not resolved
// like the path from self_exe.
bool library_path(char *out, size_t cap)
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&library_path), &info) == 0 || !info.dli_fname)
        return false;
    size_t n = strlen(info.dli_fname);
    if (n >= cap)
        return false;
    memcpy(out, info.dli_fname, n + 1);
    return true;
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// ---- sockets ----
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace gen_os {

int64_t monotonic_ms()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // Seconds are widened before the multiplication, so the product is computed in 64 bits: 3 s
    // and 250000000 ns give 3250.
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

const char *env_value(const char *name)
{
    // The pointer leads into the environment itself; a later change of the variable can alter or
    // invalidate the text, so a caller that keeps it must copy it.
    return ::getenv(name);
}

int tcp_socket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Switches on an option that takes an int as its truth value. SO_REUSEADDR has an effect on a
// later bind, so sock_reuseaddr belongs before sock_bind.
static bool set_int_option(int sd, int level, int name)
{
    int one = 1;
    return ::setsockopt(sd, level, name, &one, sizeof one) == 0;
}

bool sock_reuseaddr(int sd)
{
    return set_int_option(sd, SOL_SOCKET, SO_REUSEADDR);
}

bool sock_keepalive(int sd)
{
    return set_int_option(sd, SOL_SOCKET, SO_KEEPALIVE);
}

// Builds the address for bind, connect and the reverse lookup. Failures set EINVAL, so callers can
// return at once.
static bool make_addr(const char *ipv4, int port, struct sockaddr_in *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons((uint16_t)port);
    // The range is tested on the int, because the 16-bit cast above would turn 70000 into 4464.
    // Port 0 is accepted: bind then lets the system choose a port, and ipv4_host has no port to
    // give. inet_pton returns 1 for a valid dotted text and 0 for any other.
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ipv4, &sa->sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool sock_bind(int sd, const char *ipv4, int port)
{
    struct sockaddr_in sa;
    if (!make_addr(ipv4, port, &sa))
        return false;
    return ::bind(sd, (struct sockaddr *)&sa, sizeof sa) == 0;
}

bool sock_listen(int sd, int backlog)
{
    return ::listen(sd, backlog) == 0;
}

int sock_accept(int lsd, char *peer_ipv4, size_t cap)
{
    for (;;) {
        struct sockaddr_in sa;
        // In and out: accept4 reads the room available and writes the length used, so it is set
        // afresh for each try.
        socklen_t len = sizeof sa;
        int sd = ::accept4(lsd, (struct sockaddr *)&sa, &len, SOCK_CLOEXEC);
        if (sd < 0 && errno == EINTR)
            continue;
        // The address is a convenience: peer_ipv4 may be null, and a buffer too short for the text
        // gets an empty string while the accepted socket is still returned. 16 bytes hold every
        // dotted IPv4 text.
        if (sd >= 0 && peer_ipv4 && cap > 0) {
            if (!::inet_ntop(AF_INET, &sa.sin_addr, peer_ipv4, (socklen_t)cap))
                peer_ipv4[0] = '\0';
        }
        return sd;
    }
}

bool sock_connect(int sd, const char *ipv4, int port)
{
    struct sockaddr_in sa;
    if (!make_addr(ipv4, port, &sa))
        return false;
    if (::connect(sd, (struct sockaddr *)&sa, sizeof sa) == 0)
        return true;
    // After an interruption a second connect would report that one is already under way, so the
    // code does not call it again but waits for the first.
    if (errno != EINTR)
        return false;
    // The connection goes on in the background: wait for its outcome.
    for (;;) {
        // A socket whose connect has ended becomes writable, whether it succeeded or failed.
        // Readiness alone is thus no success.
        struct pollfd p = {sd, POLLOUT, 0};
        int rc = ::poll(&p, 1, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return false;
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR tells the outcome of the connect: 0 when it is established, else the error
        // number, which is passed on through errno as a direct failure would be.
        if (::getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return false;
        if (err != 0) {
            errno = err;
            return false;
        }
        return true;
    }
}

int wait_readable(int fd, int64_t timeout_ms)
{
    // The end is fixed once, so repeated waits use up one time-out instead of starting it again.
    // With 500 ms asked and a signal after 200, the next poll waits about 300.
    int64_t end = monotonic_ms() + timeout_ms;
    for (;;) {
        int64_t left = end - monotonic_ms();
        // A negative value would make poll wait without limit. A time-out of 0 or less, or one
        // that has run out, thus becomes a single look at the descriptor.
        if (left < 0)
            left = 0;
        struct pollfd p = {fd, POLLIN, 0};
        // poll takes an int. A longer wait is cut to INT_MAX milliseconds, and the test of the
        // clock after a time-out sends the loop round for the rest.
        int rc = ::poll(&p, 1, (int)(left > INT_MAX ? INT_MAX : left));
        // Also reached for a hang-up or an error, which poll reports without being asked; the
        // caller learns which from its next read.
        if (rc > 0)
            return 1;
        if (rc == 0) {
            if (monotonic_ms() < end)
                continue;  // woke early by the coarse clock's rounding
            return 0;
        }
        if (errno != EINTR)
            return -1;
    }
}

int64_t sock_recv(int sd, void *buf, size_t len, bool nowait)
{
    // An interrupted receive is not repeated here: it returns -1 with EINTR, and the caller
    // decides.
    return (int64_t)::recv(sd, buf, len, nowait ? MSG_DONTWAIT : 0);
}

int64_t sock_send(int sd, const void *buf, size_t len)
{
    // Fewer bytes than len may be taken; a caller with a whole message to send must loop over the
    // rest.
    return (int64_t)::send(sd, buf, len, MSG_NOSIGNAL);
}

bool host_ipv4(const char *name, char *out, size_t cap)
{
    struct addrinfo hints;
    // The hints limit the answer to IPv4 and one socket type; without the type, getaddrinfo would
    // list an address once for each type.
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        // getaddrinfo has error codes of its own and sets errno just for EAI_SYSTEM. The others
        // are reported as ENOENT.
        errno = rc == EAI_SYSTEM ? errno : ENOENT;
        return false;
    }
    const struct sockaddr_in *sa = (const struct sockaddr_in *)res->ai_addr;
    bool ok = res->ai_family == AF_INET && ::inet_ntop(AF_INET, &sa->sin_addr, out, (socklen_t)cap);
    ::freeaddrinfo(res);
    if (!ok)
        errno = EINVAL;
    return ok;
}

bool ipv4_host(const char *ipv4, char *out, size_t cap)
{
    struct sockaddr_in sa;
    if (!make_addr(ipv4, 0, &sa))
        return false;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when no name is registered; without it the numeric address
    // would come back as if it were a host name.
    if (::getnameinfo((struct sockaddr *)&sa, sizeof sa, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) != 0) {
        errno = ENOENT;
        return false;
    }
    size_t n = strlen(host);
    if (n + 1 > cap) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, host, n + 1);
    return true;
}

// ---- service ----
bool notify_send(const char *addr, const char *msg, size_t len)
{
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    size_t n = strlen(addr);
    // An address that fills sun_path completely is refused, so one zero byte from the memset stays
    // behind the text.
    if (n == 0 || n >= sizeof sa.sun_path) {
        errno = EINVAL;
        return false;
    }
    memcpy(sa.sun_path, addr, n);
    // Linux marks an abstract socket by a zero first byte, so "@name" is sent as a zero byte and
    // "name".
    if (addr[0] == '@')
        sa.sun_path[0] = '\0';
    int sd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sd < 0)
        return false;
    // The length counts the bytes of the address alone. In an abstract name every counted byte is
    // significant, so passing sizeof sa would add the trailing zeros to the name and address
    // another socket.
    socklen_t salen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n);
    ssize_t rc;
    do
        rc = ::sendto(sd, msg, len, MSG_NOSIGNAL, (struct sockaddr *)&sa, salen);
    while (rc < 0 && errno == EINTR);
    // close may change errno, and the caller wants that of sendto.
    int err = errno;
    ::close(sd);
    errno = err;
    return rc == (ssize_t)len;
}

// One pipe serves the whole process: signal_pipe creates it on the first call and later calls
// reuse it. The handler takes no argument but the signal, so it finds the write end here.
static int g_signal_pipe_w = -1;
static int g_signal_pipe_r = -1;

// The handler does no more than one write, which is permitted in a signal handler; the real work
// happens in whoever reads the pipe, for instance with read_byte.
static void signal_to_pipe(int sig)
{
    // The handler can run between a failed call and the test of errno in the interrupted code, so
    // errno is restored.
    int saved = errno;
    unsigned char b = (unsigned char)sig;
    if (g_signal_pipe_w >= 0)
        (void)!::write(g_signal_pipe_w, &b, 1);
    errno = saved;
}

int signal_pipe(const int *sigs, int n)
{
    if (g_signal_pipe_r < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        // Both ends are stored before the first handler is installed below, so a signal that
        // arrives at once finds the pipe ready.
        g_signal_pipe_r = fds[0];
        g_signal_pipe_w = fds[1];
    }
    for (int i = 0; i < n; i++) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = signal_to_pipe;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART lets many interrupted system calls resume by themselves; poll is not among
        // them, which is why wait_readable handles EINTR.
        sa.sa_flags = SA_RESTART;
        // A refused signal, SIGKILL for instance, ends the loop: signals earlier in sigs stay
        // routed to the pipe, later ones are unchanged.
        if (::sigaction(sigs[i], &sa, nullptr) != 0)
            return -1;
    }
    return g_signal_pipe_r;
}

int read_byte(int fd)
{
    for (;;) {
        unsigned char b;
        ssize_t n = ::read(fd, &b, 1);
        if (n == 1)
            return b;
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and errors share -1, which no byte can equal since b is in 0 to 255.
        return -1;
    }
}

void raise_default(int sig)
{
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// _exit skips the atexit handlers and static destructors; the flush before it saves buffered
// output that would otherwise be lost.
void exit_now(int code)
{
    ::fflush(nullptr);
    ::_exit(code);
}

bool pipe_cloexec(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace gen_os (sockets and service)

// ---------------------------------------------------------------------------
// Permission change that never follows a symbolic link
// ---------------------------------------------------------------------------
namespace gen_os {

bool chmod_nofollow(const char *path, uint32_t perm)
{
    // O_NOFOLLOW makes a link fail with ELOOP; O_NONBLOCK keeps a FIFO from
    // blocking the open.  O_PATH descriptors cannot be used with fchmod.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // An owner without read access still may change the bits: check
        // that the entry is no link, then change them by name.
        struct stat s;
        // errno still belongs to the open here and is tested before lstat can change it. Failures
        // other than EACCES, ELOOP for a link among them, are returned as they are.
        if (errno != EACCES || ::lstat(path, &s) != 0)
            return false;
        if (S_ISLNK(s.st_mode)) {
            errno = ELOOP;
            return false;
        }
        return ::chmod(path, (mode_t)perm) == 0;
    }
    bool ok = ::fchmod(fd, (mode_t)perm) == 0;
    // close may change errno, so that of fchmod is kept across it.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

namespace {

// Changes the directory open on dfd (owned here) and everything below it.
// Entries are opened relative to their directory with O_NOFOLLOW, so a
// link met on the way is never followed, whatever happens meanwhile.
bool chmod_below(int dfd, uint32_t perm, int depth, int *first_errno)
{
    bool ok = true;
    // Notes a failure and lets the walk go on. first_errno is shared by the whole recursion, so an
    // error once noted there is not replaced by a later one, at whatever depth.
    auto fail = [&](int e) {
        if (ok && *first_errno == 0)
            *first_errno = e;
        ok = false;
    };
    if (::fchmod(dfd, (mode_t)perm) != 0)
        fail(errno);
    // From here the stream owns dfd and closedir closes it. When fdopendir fails, dfd still
    // belongs to this function and must be closed directly.
    DIR *dp = ::fdopendir(dfd);
    if (!dp) {
        fail(errno);
        ::close(dfd);
        return false;
    }
    while (struct dirent *de = ::readdir(dp)) {
        const char *name = de->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned char type = de->d_type;
        // Some file systems do not fill in the type in the listing; it is then asked for, without
        // following a link.
        if (type == DT_UNKNOWN) {
            struct stat s;
            if (::fstatat(::dirfd(dp), name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(errno);
                continue;
            }
            // DT_LNK here stands for anything that is neither directory nor regular file, since
            // all of those are skipped alike below.
            type = S_ISDIR(s.st_mode) ? DT_DIR : S_ISREG(s.st_mode) ? DT_REG : DT_LNK;
        }
        // Links are never followed; devices, FIFOs and sockets are left as
        // they are (a world-writable device would open the machine).
        if (type != DT_DIR && type != DT_REG)
            continue;
        // The entry may have been replaced since it was listed. O_NOFOLLOW refuses a link,
        // O_DIRECTORY refuses anything but a directory where one was listed, and O_NONBLOCK keeps
        // a FIFO from stopping the walk.
        int fd = ::openat(::dirfd(dp), name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                              (type == DT_DIR ? O_DIRECTORY : 0));
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                continue;   // replaced by a link meanwhile
            struct stat s;
            // A regular file that may not be read cannot be opened, though its owner may still
            // change its bits. It is examined again and then changed by name within the open
            // directory.
            if (errno == EACCES && type == DT_REG &&
                ::fstatat(::dirfd(dp), name, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode)) {
                if (::fchmodat(::dirfd(dp), name, (mode_t)perm, 0) != 0)
                    fail(errno);
                continue;
            }
            fail(errno);
            continue;
        }
        // Both arms below leave fd closed: the recursive call takes it over, the other closes it.
        // It must not be closed again here.
        if (type == DT_DIR) {
            if (depth < 4000 ? !chmod_below(fd, perm, depth + 1, first_errno) : (::close(fd), false))
                ok = false;
            continue;
        }
        struct stat s;
        // Tests the file that was really opened, not the listed type: a device or FIFO that took
        // the name in between keeps its bits.
        if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && ::fchmod(fd, (mode_t)perm) != 0)
            fail(errno);
        ::close(fd);
    }
    ::closedir(dp);
    return ok;
}

}  // namespace

bool chmod_tree_nofollow(const char *path, uint32_t perm)
{
    // The caller's own path may be a link (to the place it chose); what
    // lies below it is never followed.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Covers what cannot be opened for reading, such as a file without read permission. chmod
    // follows a link, as is wanted for the caller's own path.
    if (fd < 0)
        return ::chmod(path, (mode_t)perm) == 0;
    struct stat s;
    if (::fstat(fd, &s) != 0 || !S_ISDIR(s.st_mode)) {
        bool ok = ::fchmod(fd, (mode_t)perm) == 0;
        int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }
    // Starts at 0, which stands for no error noted yet. Each failure noted in the walk stores its
    // errno here, and it is put into errno at the end, after the calls that may have changed it.
    int first = 0;
    bool ok = chmod_below(fd, perm, 0, &first);
    if (!ok)
        errno = first;
    return ok;
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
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

// O_EXCL makes the test for the name and the creation one step, so of two processes trying the
// same temporary name just one succeeds. The umask reduces mode.
int create_new(const char *path, uint32_t mode)
{
    int fd;
    do
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// opendir has no way to refuse a link, so the directory is opened first and the stream made from
// the descriptor. The result is used and closed like that of dir_open.
Dir *dir_open_nofollow(const char *path)
{
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    // On success the stream owns fd, so the later failure path needs closedir alone; on failure fd
    // is still separate.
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
        // One call copies at most 1 GiB (0x40000000 bytes). A larger count gives a short result,
        // so the caller repeats until its count is reached or 0 comes back.
        if (want > (size_t)0x40000000)
            want = (size_t)0x40000000;
        // The null offsets make the kernel use and advance the descriptors' own positions, so
        // repeated calls continue where the last one stopped.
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
    // readlink cuts without notice and adds no terminator. A result that fills out is treated as
    // cut: with cap 8, a target of 7 bytes is returned and one of 8 is refused. out is not a
    // terminated text after a failure.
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

// syncfs takes any descriptor on the file system, so path is opened just to name it and must be
// readable.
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
        // Cleared for the same reason as in dir_next: null with errno 0 is the end, null with
        // another value an error.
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
        // The listing does not tell the type; leave the switch and ask the file system below.
        case DT_UNKNOWN: break;
        default: *kind = Kind::other; return n;
        }
        struct stat s;
        if (::fstatat(::dirfd(dir->dir), n, &s, AT_SYMLINK_NOFOLLOW) != 0) {
            // Another process may remove an entry between the listing and this test. Such an entry
            // is passed over, while other errors end the listing with errno set.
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
    // AT_REMOVEDIR makes unlinkat behave as rmdir. The flag must match the entry, so is_dir has to
    // come from its kind, as dir_next_kind gives it; a wrong one makes the call fail.
    return ::unlinkat(::dirfd(dir->dir), name, is_dir ? AT_REMOVEDIR : 0) == 0;
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// ---- desktop ----
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace gen_os {

namespace {

// The file to exec for program: program itself when it holds "/", else the
// first executable regular file of that name in a directory of PATH (an
// empty entry is the current directory).  False (ENOENT) when none is.
bool resolve_program(const char *program, std::string &out)
{
    // A name with "/" is not examined here; whether it can be run shows at execve, whose error
    // reaches the caller through the pipe.
    if (strchr(program, '/')) {
        out = program;
        return true;
    }
    const char *path = ::getenv("PATH");
    if (!path)
        path = "/usr/local/bin:/usr/bin:/bin";
    // For PATH "/a::/b" and program "x" the candidates are "/a/x", "./x" and "/b/x", in this
    // order.
    for (const char *p = path;;) {
        const char *end = strchr(p, ':');
        std::string dir = end ? std::string(p, (size_t)(end - p)) : std::string(p);
        std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat s;
        // The test for a regular file is needed because a directory also passes X_OK when it may
        // be searched.
        if (::stat(cand.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(cand.c_str(), X_OK) == 0) {
            out = std::move(cand);
            return true;
        }
        if (!end)
            break;
        p = end + 1;
    }
    errno = ENOENT;
    return false;
}

// In the (grand)child: tells the parent why it cannot go on and ends.
[[noreturn]] void child_fail(int fd, int err)
{
    // The errno goes as one int, which a pipe takes in one piece. _exit rather than exit below, so
    // that the copies of the host's stream buffers are not flushed a second time and its atexit
    // handlers do not run here.
    ssize_t r;
    do {
        r = ::write(fd, &err, sizeof(err));
    } while (r < 0 && errno == EINTR);
    ::_exit(127);
}

// Closes every descriptor from 3 on except keep (only async-signal-safe
// calls: this runs between fork and exec).
void close_others(int keep, int limit)
{
    // Closes the numbers on both sides of keep. With keep 7 the ranges are 3 to 6 and 8 upwards;
    // with keep 3 the lower one would be empty, which close_range rejects, so it is left out.
    bool done = (keep <= 3 || ::close_range(3, (unsigned)keep - 1, 0) == 0) &&
                ::close_range((unsigned)keep + 1, ~0U, 0) == 0;
    // The fallback when close_range fails, as on a kernel without it. Numbers already closed give
    // an error that is ignored.
    if (!done)
        for (int fd = 3; fd < limit; ++fd)
            if (fd != keep)
                (void)::close(fd);
}

}  // namespace

bool spawn_detached(const char *program, const char *const *argv, const char *cwd)
{
    // Everything that allocates happens before fork.
    std::string exe;
    // Building the candidate paths can throw bad_alloc; it is turned into ENOMEM here so that no
    // exception leaves the function.
    try {
        if (!resolve_program(program, exe))
            return false;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
    struct rlimit rl;
    // Upper bound for the fallback loop in close_others. An unlimited or very large limit would
    // mean a very long loop, so 1024 is used in those cases.
    int limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 1048576)
        limit = (int)rl.rlim_cur;
    // Carries the errno of a failed start. Both ends are close-on-exec, so a successful execve
    // closes the last write end and the reader sees the end of file.
    int fds[2];
    if (!pipe_cloexec(fds))
        return false;
    const char *exe_path = exe.c_str();
    char *const *args = const_cast<char *const *>(argv);
    // After this fork the child has one thread and a copy of memory in which other threads may
    // have held locks, the heap's among them. Code on the child's side must therefore not
    // allocate.
    pid_t mid = ::fork();
    if (mid < 0) {
        int saved = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        errno = saved;
        return false;
    }
    if (mid == 0) {
        // Intermediate: a session of its own, then the program's process,
        // which is no child of the host; this one ends at once.
        ::close(fds[0]);
        // setsid fails for the leader of a process group; a process fresh from fork is none, so it
        // can start a session.
        if (::setsid() < 0)
            child_fail(fds[1], errno);
        // The second fork leaves the program without a parent that must wait for it. It is also
        // not the leader of its session, so opening a terminal does not make that its controlling
        // terminal.
        pid_t prog = ::fork();
        if (prog < 0)
            child_fail(fds[1], errno);
        if (prog > 0)
            ::_exit(0);
        // The end of the pipe that failures are reported on from here; it has to be 3 or above
        // before the standard descriptors are replaced.
        int err_fd = fds[1];
        if (err_fd < 3) {
            // The host runs without some standard descriptor: keep the pipe
            // clear of the three that are set to /dev/null below.
            err_fd = ::fcntl(err_fd, F_DUPFD_CLOEXEC, 3);
            if (err_fd < 0)
                child_fail(fds[1], errno);
        }
        // Signals that the host ignores, and its signal mask, would survive execve, so both are
        // reset. The actions come first: a pending signal let through by the empty mask then meets
        // the default action and not a handler of the host.
        sigset_t none;
        sigemptyset(&none);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                (void)::sigaction(sig, &dfl, nullptr);
        (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
        // May itself be 0, 1 or 2 when the host had that one closed. It then stays in place, which
        // is why the loop skips it and the close below is limited to numbers above 2.
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0)
            child_fail(err_fd, errno);
        for (int fd = 0; fd < 3; ++fd)
            if (null_fd != fd && ::dup2(null_fd, fd) < 0)
                child_fail(err_fd, errno);
        if (null_fd > 2)
            (void)::close(null_fd);
        close_others(err_fd, limit);
        // Done in the child, so the host's own directory is unaffected.
        if (!cwd || ::chdir(cwd) != 0)
            (void)::chdir("/");
        ::execve(exe_path, args, environ);
        // Reached just when execve has failed, since it does not return on success.
        child_fail(err_fd, errno);
    }
    ::close(fds[1]);
    // The intermediate process ends right after its fork, so this wait is short, and it leaves no
    // zombie behind.
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(mid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // End of file: the program's exec succeeded; an errno: it did not.
    int err = 0;
    ssize_t n;
    // Waits until the program has been started or has failed. It depends on the parent's write end
    // being closed above: with that still open, the end of file would not come.
    do {
        n = ::read(fds[0], &err, sizeof(err));
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    // The end of file alone does not prove a start: an intermediate process that was killed would
    // close the pipe as well. Hence its exit code must also be 0.
    if (n == 0 && r == mid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // A complete errno from the child is passed on; without one, the failure is reported as
    // ECHILD.
    errno = n == (ssize_t)sizeof(err) && err != 0 ? err : ECHILD;
    return false;
}

}  // namespace gen_os (desktop)

// ---------------------------------------------------------------------------
// The heap
// ---------------------------------------------------------------------------

#include <malloc.h>

namespace gen_os {

int64_t heap_compact()
{
    ::malloc_trim(0);
    // mallinfo2 has size_t fields, so the sum of free bytes does not wrap on a heap of several GiB
    // as the int fields of mallinfo would.
    struct mallinfo2 mi = ::mallinfo2();
    return (int64_t)mi.fordblks;
}

}  // namespace gen_os

#include <sys/mman.h>

namespace gen_os {

void advise_large_block(void *p, size_t size)
{
    // Typed as uintptr_t so that the inverted mask below covers all bits of an address.
    constexpr uintptr_t kHuge = 2u << 20;
    // The start is rounded up and the end down, so that just whole stretches inside the block are
    // advised. For p = 0x500000 and size 0x600000, begin is 0x600000 and end 0xA00000: 4 MiB of
    // the 6.
    const uintptr_t begin = ((uintptr_t)p + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = ((uintptr_t)p + size) & ~(kHuge - 1);
    // A block that contains no whole stretch gives end at or below begin; the test also keeps the
    // unsigned difference from wrapping.
    if (end > begin)
        (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// Processes by id (the cleanup of temporary names)
// ---------------------------------------------------------------------------

#include <csignal>

namespace gen_os {

bool process_exists(int pid)
{
    if (pid <= 0)
        return false;   // 0 and negative ids name process groups
    // Signal 0 tests for the process without sending anything.
    if (::kill((pid_t)pid, 0) == 0)
        return true;
    // EPERM means that the process exists but belongs to someone else, so just ESRCH counts as
    // absent. A process that has ended but has not been waited for still counts as existing.
    return errno != ESRCH;
}

}  // namespace gen_os

// ---------------------------------------------------------------------------
// Processors
// ---------------------------------------------------------------------------

namespace gen_os {

int online_processors()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell; 1 is used then, so a caller may divide by the result
    // or start that many threads.
    return n > 0 ? (n < INT32_MAX ? (int)n : INT32_MAX) : 1;
}

}  // namespace gen_os
