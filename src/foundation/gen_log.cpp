// The process-wide log: severity mapping, header line, destinations, the
// size-limited log file, partial lines, the host callback, and the shared
// report helpers that every module's checks go through.
//
// Every message is formatted on the stack in one buffer and leaves in one
// write call.  Nothing here allocates except the reduction of an oversized
// log file.
#include "gen/gen_log.h"
#include "gen/gen_err.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_fs.h"
#include "gen/gen_unix.h"
#include "os/gen_os.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>

namespace {

constexpr int kMsgBuf = 5000;        // one message: header and text
constexpr int kMsgMax = 4998;        // longest message before the added newline
constexpr int kLogMax = 1000000;     // the log file is kept at most this size
constexpr int kPendingBuf = 10000;   // pending partial-line text
constexpr int kPieceMax = 1000;      // one partial-line piece

constexpr int kLevelDebug = 0;
constexpr int kLevelNone = 1;
constexpr int kLevelPlain = 2;
constexpr int kLevelNotice = 3;
constexpr int kLevelFatal = 6;

// Log state.  Field names appear in the reports of the bounded copies.
char my_log_name[200];
int my_log_fd = -1;
int32_t my_log_size = 0;
char my_proc_name[10];
char my_login_name[65];
int my_open_arg = 0;

int global_major = 0;
int global_minor = 0;
int global_build = 0;
char global_asc_date[20];
char global_asc_time[20];
char global_asc_patch_id[20];
char global_asc_osname[80];

bool my_enabled = true;
bool my_echo_stdout = true;
bool my_prints_suppressed = false;
int my_threshold = -1;               // -1: not read from the environment yet
gen_log_cb my_callback = nullptr;

char my_pending[kPendingBuf];
int my_pending_len = 0;
bool my_flushing = false;

bool my_debug_read = false;
char my_debug_topics[1401];

char my_error_details[1000];
bool my_cutting = false;

// Severity names: level and, for three names, a category of their own.
struct SeverityName {
    std::string_view name;
    int level;
    const char *category;
};
constexpr SeverityName kSeverityNames[] = {
    {"DEBUG", 0, nullptr},   {"NONE", 1, nullptr},        {"ACTION", 3, nullptr},
    {"SQL", 3, "SQL"},       {"MEMORY", 3, "MEMORY"},     {"WARNING", 4, nullptr},
    {"ERROR", 5, nullptr},   {"INTERNAL", 5, "INTERNAL"},
};

// Maps a severity name; an invalid pointer counts as null.
int map_severity(const char *name, const char **category)
{
    *category = nullptr;
    if (!GEN_PTR_OK(name) || name[0] == '\0')
        return kLevelPlain;
    std::string_view n(name);
    for (const auto &s : kSeverityNames)
        if (s.name == n) {
            *category = s.category;
            return s.level;
        }
    return kLevelNone;
}

int threshold()
{
    if (my_threshold < 0) {
        // Unset (or empty) means "NONE".
        const char *value = gen__unix_getenv("LOG_SEVERITY");
        const char *category;
        my_threshold = GEN_PTR_OK(value) ? map_severity(value, &category) : kLevelNone;
    }
    return my_threshold;
}

// The local time stamp "DDMonYYYY.HHMMSS.mmm".  The part down to the second
// is kept and rebuilt only when the second changes.
int format_time_stamp(char *out)
{
    static constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Each thread keeps its own second's text: reports written on several
    // threads at once never see another thread's half-written stamp.
    thread_local int64_t cached_sec = -1;
    thread_local char cached[40];
    thread_local int cached_len = 0;

    int64_t sec;
    int ms;
    gen_os::clock_now(&sec, &ms);
    if (sec != cached_sec || cached_len == 0) {
        gen_os::LocalTime tm;
        gen_os::local_time(sec, &tm);
        cached_len = snprintf(cached, sizeof cached, "%02d%s%d.%02d%02d%02d.", tm.day,
                              kMonths[(tm.month - 1) % 12], tm.year, tm.hour, tm.minute,
                              tm.second);
        cached_sec = sec;
    }
    memcpy(out, cached, (size_t)cached_len);
    out[cached_len] = (char)('0' + ms / 100);
    out[cached_len + 1] = (char)('0' + ms / 10 % 10);
    out[cached_len + 2] = (char)('0' + ms % 10);
    out[cached_len + 3] = '\0';
    return cached_len + 3;
}

// The header after the time stamp: process, pid, login and version.  Each
// thread formats its own copy once, and again after one of the fields
// changed or in the child after a fork (for the new process id): both move
// the generation on.
std::atomic<unsigned> header_tail_generation{1};

void invalidate_header_tail()
{
    header_tail_generation.fetch_add(1, std::memory_order_relaxed);
}

const char *header_tail(int *len)
{
    thread_local char tail[256];
    thread_local int tail_len = 0;
    thread_local unsigned generation = 0;
    static const bool atfork_set = gen_os::atfork(nullptr, nullptr, invalidate_header_tail);
    (void)atfork_set;
    unsigned now = header_tail_generation.load(std::memory_order_relaxed);
    if (generation != now) {
        int n = snprintf(tail, sizeof tail, " %s %d %s %d.%d%s(%d) %s\n", my_proc_name,
                         gen__unix_getpid(), my_login_name, global_major, global_minor,
                         global_asc_patch_id, global_build, global_asc_osname);
        tail_len = n < 0 ? 0 : (n < (int)sizeof tail ? n : (int)sizeof tail - 1);
        generation = now;
    }
    *len = tail_len;
    return tail;
}

// Formats the header "*********** %s %s %s %s %d %s %d.%d%s(%d) %s\n" (word,
// category, time stamp, process, pid, login, major, minor, patch, build,
// operating system) into buf (kMsgBuf bytes), cut to kMsgBuf - 1 bytes like
// snprintf would; returns its length.
int format_header(const char *word, const char *category, char *buf)
{
    int n = 0;
    auto put = [&](const char *s, size_t len) {
        size_t room = (size_t)(kMsgBuf - 1 - n);
        if (len > room)
            len = room;
        memcpy(buf + n, s, len);
        n += (int)len;
    };
    auto put_str = [&](const char *s) { put(s, strlen(s)); };
    char stamp[48];
    int slen = format_time_stamp(stamp);
    int tlen;
    const char *tail = header_tail(&tlen);

    put("*********** ", 12);
    put_str(GEN_PTR_OK(word) ? word : "");
    put(" ", 1);
    put_str(GEN_PTR_OK(category) ? category : "");
    put(" ", 1);
    put(stamp, (size_t)slen);
    put(tail, (size_t)tlen);
    buf[n] = '\0';
    return n;
}

// Saves errno across a report so that a following system-error report
// still sees the failing call's error.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

void reduce_log();

// Writes bytes to a destination.  Console writes are skipped while prints are
// suppressed; log-file writes are echoed to standard output, counted, and the
// log is reduced once it grows past its limit.
void output(int fd, const char *buf, int len)
{
    bool to_log = fd >= 0 && fd == my_log_fd;
    if (fd <= 2 && !to_log && my_prints_suppressed)
        return;
    (void)gen__unix_write(fd, buf, len);
    if (!to_log)
        return;
    if (my_echo_stdout)
        (void)gen__unix_write(1, buf, len);
    my_log_size += len;
    if (my_log_size > kLogMax && !my_cutting)
        reduce_log();
}

// Drops the older half of the log file: the bytes from half the size to the
// end are read, the file is truncated and they are written back.
void reduce_log()
{
    my_cutting = true;
    int32_t half = my_log_size / 2;
    int64_t rest = (int64_t)my_log_size - half;
    char *buf = nullptr;
    int64_t got = 0;
    int fd;
    int64_t actual;

    int64_t status = gen__unix_lseek(my_log_fd, half, SEEK_SET);
    if (!GEN_ASSERT(status >= 0)) {
        GEN_SYSERR("lseek");
        goto done;
    }
    buf = (char *)GEN_MALLOC(rest);
    if (!GEN_ASSERT(GEN_PTR_OK(buf)))
        goto done;
    while (got < rest) {
        actual = gen__unix_read(my_log_fd, buf + got, rest - got);
        if (actual == 0)
            break;
        if (!GEN_ASSERT(actual >= 0)) {
            GEN_SYSERR("read");
            GEN_FREE(buf);
            goto done;
        }
        got += actual;
    }

    // The file is reopened by name (a log moved away meanwhile starts anew
    // under its name).  The new descriptor is opened before the old one is
    // closed: closing a descriptor of a file that was truncated while it was
    // open makes some file systems (ext4) write its data back at once, and
    // at this point that file is empty, so the rewrite costs no disk wait.
    fd = gen__unix_open(my_log_name, O_RDWR | O_APPEND | O_TRUNC);
    if (fd < 0)
        fd = gen__unix_open_mode(my_log_name, O_RDWR | O_APPEND | O_TRUNC | O_CREAT, 0664);
    {
        ErrnoKeeper keep;  // the open's error is reported below
        gen__unix_close(my_log_fd);
    }
    my_log_fd = -1;
    if (!GEN_ASSERT(fd >= 0)) {
        GEN_SYSERR("open");
        GEN_FREE(buf);
        goto done;
    }
    my_log_fd = fd;
    actual = gen__unix_write(fd, buf, got);
    if (!GEN_ASSERT(actual >= 0)) {
        GEN_SYSERR("write");
        actual = 0;
    }
    GEN_FREE(buf);
    my_log_size = (int32_t)actual;
done:
    my_cutting = false;
}

int core(int level, const char *category, bool progress, const char *fmt, va_list ap);

int core_f(int level, const char *category, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int st = core(level, category, false, fmt, ap);
    va_end(ap);
    return st;
}

// Writes the pending partial-line text as a level-0 message and empties it.
void flush_pending()
{
    if (my_pending_len == 0 || my_flushing)
        return;
    my_flushing = true;
    (void)core_f(kLevelDebug, nullptr, "%s", my_pending);
    my_pending_len = 0;
    my_pending[0] = '\0';
    my_flushing = false;
}

// The common core of every write operation (the enabled flag is tested by
// the callers).
int core(int level, const char *category, bool progress, const char *fmt, va_list ap)
{
    if (threshold() > level)
        return 0;
    flush_pending();
    GEN_CHECK(GEN_PTR_OK(fmt), GEN_LOG_INTERNAL);
    if (my_callback) {
        my_callback(level, category, fmt, ap);
        return 0;
    }

    char buf[kMsgBuf];
    int hlen = 0;
    if (level >= kLevelNotice && level <= kLevelFatal) {
        static constexpr const char *kWords[] = {"NOTICE", "WARNING", "ERROR", "FATAL"};
        const char *word = kWords[level - kLevelNotice];
        if (level == kLevelNotice && GEN_PTR_OK(category) && category[0] != '\0')
            word = "";
        hlen = format_header(word, category, buf);
    } else if (level > kLevelFatal) {
        int severity = level;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtautological-compare"
        (void)GEN_ASSERT(severity != severity);
#pragma GCC diagnostic pop
    }

    const char *text_fmt = gen__nls_nlst(fmt);
    if (!GEN_PTR_OK(text_fmt))
        text_fmt = fmt;
    char *text = buf + hlen;
    int room = kMsgBuf - hlen;
    int tlen = vsnprintf(text, (size_t)room, text_fmt, ap);
    if (tlen < 0) {
        tlen = 0;
        text[0] = '\0';
    } else if (tlen >= room) {
        tlen = room - 1;
    }

    const char *p = (const char *)memmem(text, (size_t)tlen, GEN_KEY_MARK, 4);
    (void)GEN_ASSERT(p == GEN_NULLP);

    int total = hlen + tlen;
    if (total > kMsgMax)
        total = kMsgMax;
    if (total == 0)
        return 0;
    if (!progress && buf[total - 1] != '\n')
        buf[total++] = '\n';

    int fd;
    if (level <= kLevelNone)
        fd = 2;
    else if (GEN_PTR_OK(category) && strcmp(category, "SQL") == 0 && tlen >= 6 &&
             memcmp(text, "SELECT", 6) == 0)
        fd = 2;
    else
        fd = my_log_fd >= 0 ? my_log_fd : 2;

    output(fd, buf, total);
    if (progress)
        output(fd, "\r", 1);
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__log_open(const char *log_name, const char *proc_name, int open_arg,
                          const char *login_name)
{
    GEN_CHECK(GEN_PTR_OK(log_name) && GEN_PTR_OK(proc_name) && GEN_PTR_OK(login_name),
              GEN_LOG_INTERNAL);
    if (my_log_fd < 0) {
        // A name cut to the field would be another file: such a log is not
        // opened at all.
        bool fits;
        fits = GEN_FITS(log_name, my_log_name);
        if (!fits)
            return GEN_LOG_NO_OPEN;
        GEN_COPY_FIELD(my_log_name, log_name);
        int fd = gen__unix_open_mode(my_log_name, O_RDWR | O_APPEND | O_CREAT, 0664);
        if (fd < 0) {
            GEN_SYSERR("log file open");
            my_log_name[0] = '\0';
            return GEN_LOG_NO_OPEN;
        }
        gen_os::FileStat st;
        int status = gen_os::fstat(fd, &st) ? 0 : -1;
        if (!GEN_ASSERT(status == 0)) {
            GEN_SYSERR("fstat");
            gen__unix_close(fd);
            my_log_name[0] = '\0';
            return GEN_LOG_NO_OPEN;
        }
        my_log_fd = fd;
        my_log_size = st.size > INT32_MAX ? INT32_MAX : (int32_t)st.size;
    }
    GEN_COPY_FIELD(my_proc_name, proc_name);
    my_open_arg = open_arg;
    GEN_COPY_FIELD(my_login_name, login_name);
    invalidate_header_tail();
    return 0;
}

// True when both names lead to one file (a link, "dir/./f"): moving the
// log onto itself must neither copy nor delete it.
static bool same_file(const char *a, const char *b)
{
    gen_os::FileStat sa, sb;
    return gen_os::stat(a, &sa) && gen_os::stat(b, &sb) && sa.dev == sb.dev && sa.ino == sb.ino;
}

GEN_API int gen__log_close(const char *dest_path)
{
    if (my_log_fd < 0)
        return 0;
    gen__unix_close(my_log_fd);
    my_log_fd = -1;
    int st = 0;
    if (GEN_PTR_OK(dest_path) && strcmp(dest_path, my_log_name) != 0 &&
        !same_file(dest_path, my_log_name)) {
        st = gen__fs_copy_file(my_log_name, dest_path);
        if (st != 0) {
            GEN_TRACE();
        } else if ((st = gen__unix_unlink(my_log_name)) != 0) {
            GEN_TRACE();
        }
    }
    my_log_name[0] = '\0';
    return st;
}

GEN_API int gen__log_write(const char *severity, const char *fmt, ...)
{
    if (!my_enabled)
        return 0;
    const char *category;
    int level = map_severity(severity, &category);
    va_list ap;
    va_start(ap, fmt);
    int st = core(level, category ? category : "", false, fmt, ap);
    va_end(ap);
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__log_write_severity(int level, const char *fmt, ...)
{
    if (!my_enabled)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int st = core(level, nullptr, false, fmt, ap);
    va_end(ap);
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__log_write_context(int level, const char *category, const char *fmt, ...)
{
    if (!my_enabled)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int st = core(level, GEN_PTR_OK(category) ? category : nullptr, false, fmt, ap);
    va_end(ap);
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__log_write_args(int level, const char *fmt, va_list ap)
{
    if (!my_enabled)
        return 0;
    return core(level, nullptr, false, fmt, ap);
}

GEN_API int gen__log_write_override(const char *fmt, ...)
{
    if (!my_enabled)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int st = core(kLevelNone, nullptr, true, fmt, ap);
    va_end(ap);
    return st;
}

GEN_API int gen__log_write_buffer(const char *fmt, ...)
{
    if (!my_enabled)
        return 0;
    GEN_CHECK(GEN_PTR_OK(fmt), GEN_LOG_INTERNAL);
    const char *text_fmt = gen__nls_nlst(fmt);
    if (!GEN_PTR_OK(text_fmt))
        text_fmt = fmt;
    char piece[kPieceMax + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(piece, sizeof piece, text_fmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    if (n > kPieceMax)
        n = kPieceMax;

    auto append = [](const char *s, int len) {
        int room = kPendingBuf - 1 - my_pending_len;
        if (len > room)
            len = room;
        memcpy(my_pending + my_pending_len, s, (size_t)len);
        my_pending_len += len;
        my_pending[my_pending_len] = '\0';
    };
    const char *nl = (const char *)memrchr(piece, '\n', (size_t)n);
    if (!nl) {
        append(piece, n);
        return 0;
    }
    int head = (int)(nl - piece) + 1;
    append(piece, head);
    flush_pending();
    my_pending_len = 0;
    my_pending[0] = '\0';
    append(piece + head, n - head);
    return 0;
}

GEN_API int gen__log_format_message(const char *word, const char *category, char *buf, int *len)
{
    GEN_CHECK(GEN_PTR_OK(buf) && GEN_PTR_OK(len), 0);
    int n = format_header(word, category, buf);
    *len = n;
    return n;
}

GEN_API gen_log_cb gen__log_set_log_cb(gen_log_cb cb)
{
    if (GEN_PTR_OK(cb))
        my_callback = cb;
    return my_callback;
}

GEN_API void gen__log_enable(int flag)
{
    my_enabled = flag != 0;
    gen__err_sound_enable(flag != 0);
}

GEN_API int gen__log_enable_prints(void)
{
    my_prints_suppressed = false;
    return 0;
}

GEN_API int gen__log_disable_prints(void)
{
    my_prints_suppressed = true;
    return 0;
}

GEN_API void gen__log_enable_stdout(void)
{
    my_echo_stdout = true;
}

GEN_API void gen__log_disable_stdout(void)
{
    my_echo_stdout = false;
}

GEN_API int gen__log_set_version(int major, int minor, int build, const char *asc_date,
                                 const char *asc_time, const char *asc_patch_id,
                                 const char *asc_osname)
{
    global_major = major;
    global_minor = minor;
    global_build = build;
    GEN_COPY_FIELD(global_asc_date, asc_date);
    GEN_COPY_FIELD(global_asc_time, asc_time);
    GEN_COPY_FIELD(global_asc_patch_id, asc_patch_id);
    GEN_COPY_FIELD(global_asc_osname, asc_osname);
    invalidate_header_tail();
    return 0;
}

GEN_API int gen__log_set_login_name(const char *login_name)
{
    GEN_COPY_FIELD(my_login_name, login_name);
    invalidate_header_tail();
    return 0;
}

GEN_API const char *gen__log_get_path(void)
{
    return my_log_fd >= 0 ? my_log_name : "";
}

GEN_API int gen__log_do_flush(void)
{
    FILE *fp = gen__fs_fopen(my_log_name, "r", GEN_FILE, __LINE__);
    if (fp)
        gen__fs_fclose(fp, GEN_FILE, __LINE__);
    return 0;
}

GEN_API int gen__log_print_debug(const char *topic)
{
    if (!my_debug_read) {
        my_debug_read = true;
        const char *debug_env = gen__unix_getenv("OMBRA_DEBUG");
        GEN_COPY_FIELD(my_debug_topics, debug_env);
    }
    if (!GEN_PTR_OK(topic) || topic[0] == '\0' || my_debug_topics[0] == '\0')
        return 0;
    return strstr(my_debug_topics, topic) != nullptr;
}

GEN_API int gen__log_set_error_details(const char *details)
{
    GEN_COPY_FIELD(my_error_details, details);
    return 0;
}

GEN_API const char *gen__log_get_error_details(void)
{
    return my_error_details;
}

GEN_API void gen__log_status_check(const char *file, int line)
{
    if (line == 0)
        return;
    ErrnoKeeper keep;
    gen__log_write("NONE", "Status raised : module - %s, line - %d", file, line);
}

// Writes the "INTERNAL" line of a failed check.  The pointer rule's cast is
// spelled gen_ullong in code (the public headers define nothing
// unprefixed); the report quotes it as the convention writes it, "ullong".
static void write_check_report(const char *cond, const char *file, int line)
{
    static constexpr char kCast[] = "gen_ullong";
    char text[4096];
    size_t out = 0;
    bool whole = true;
    for (const char *c = cond; *c != '\0'; ) {
        if (strncmp(c, kCast, sizeof kCast - 1) == 0) {
            c += 4;  // keep "ullong"
            continue;
        }
        if (out + 1 >= sizeof text) {
            whole = false;
            break;
        }
        text[out++] = *c++;
    }
    text[out] = '\0';
    gen__log_write("INTERNAL", "(%s) at %s %d\n", whole ? text : cond, file, line);
}

GEN_API void gen__log_report_check(const char *cond, const char *file, int line)
{
    ErrnoKeeper keep;
    write_check_report(cond, file, line);
    gen__err_sound();
}

GEN_API void gen__log_report_check_ex(const char *cond, const char *file, int line, int flags)
{
    ErrnoKeeper keep;
    bool echo = my_echo_stdout;
    if (flags & GEN_REPORT_NO_ECHO)
        my_echo_stdout = false;
    write_check_report(cond, file, line);
    my_echo_stdout = echo;
    if (!(flags & GEN_REPORT_NO_SOUND))
        gen__err_sound();
}

GEN_API void gen__log_report_syserr(const char *call, const char *file, int line)
{
    ErrnoKeeper keep;
    gen__log_write("INTERNAL", "System %s call error : %s at %s %d", call, gen__err_unix(), file,
                   line);
}

GEN_API int gen__log_check_fits(const char *src, size_t cap, const char *cond, const char *file,
                                int line)
{
    size_t n = GEN_PTR_OK(src) ? strlen(src) : 0;
    if (cap > 0 && n <= cap - 1)
        return 1;
    gen__log_report_check(cond, file, line);
    return 0;
}

GEN_API void gen__log_copy_field(char *dst, size_t cap, const char *src)
{
    if (!GEN_PTR_OK(dst) || cap == 0)
        return;
    size_t n = GEN_PTR_OK(src) ? strnlen(src, cap - 1) : 0;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

}
