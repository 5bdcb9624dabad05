// File-system utilities: the open-file table, whole-file I/O, the any-length
// line reader, the ASCII test, small path operations and the initial
// directory.
#include <gen.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctype.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Reports shared by the module
// ---------------------------------------------------------------------------

// The file error report: the operating system's last error number and the
// path that caused it.  errno is left as it was on entry, so that a
// system-call report may follow.
void fs_file_error(int err, const char *path)
{
    gen__log_write("INTERNAL", GEN_KEY("gen_fs", 4303, "file/dir causing error #%d : %s"), err,
                   path ? path : "");
    errno = err;
}

// The system-call report for a call that failed with err.
#define FS_SYSERR(call, err) (errno = (err), GEN_SYSERR(call))

// Bounded copy into a text field.  The length test compares an int with a
// size_t, which is sound for field sizes; its sign warning is silenced.
#define FS_COPY_FIELD(field, src)                                    \
    _Pragma("GCC diagnostic push")                                   \
    _Pragma("GCC diagnostic ignored \"-Wsign-compare\"")             \
    GEN_COPY_FIELD(field, src);                                      \
    _Pragma("GCC diagnostic pop")

// ---------------------------------------------------------------------------
// Open-file table
// ---------------------------------------------------------------------------

// Tracked blocks guarantee only 4-byte alignment: the entries are packed to
// that alignment.
#pragma pack(push, 4)
struct fopen_entry {
    FILE *stream;            // null marks a free slot
    const char *src_file;    // the opener's source file (caller's pointer)
    int32_t src_line;
    char mode[GEN_FS_ENTRY_MODE_LEN + 1];
    char path[GEN_FS_ENTRY_PATH_LEN + 1];
    char file[GEN_FS_ENTRY_FILE_LEN + 1];
};
#pragma pack(pop)

struct fopen_table {
    fopen_entry *open;   // the slots
    int alloc;           // capacity
    int num;             // slots in use up to the last occupied one
};

fopen_table fopen_buf;

constexpr int kTableFirst = 4;
constexpr int kTableMinStep = 30;
constexpr int kTableMaxStep = 1000000;

// Slot of a registered stream, or -1.
int find_slot(FILE *fp)
{
    for (int i = 0; i < fopen_buf.num; ++i)
        if (fopen_buf.open[i].stream == fp)
            return i;
    return -1;
}

void list_slot(int n)
{
    const fopen_entry &e = fopen_buf.open[n];
    gen__log_write("", "%2d file %-50s opened for %-2s (from %-25s line %5d)", n, e.path, e.mode,
                   e.src_file ? e.src_file : "", e.src_line);
}

// Takes a slot for the stream; 0, 2019 or 2001 after the reports.
int register_stream(FILE *fp, const char *path, const char *mode, const char *file, int line)
{
    if (!fopen_buf.open) {
        fopen_buf.open = static_cast<fopen_entry *>(GEN_CALLOC(kTableFirst, sizeof(fopen_entry)));
        if (!GEN_ASSERT((fopen_buf.open) != GEN_NULLP))
            return GEN_FS_NOMEM;
        fopen_buf.alloc = kTableFirst;
        fopen_buf.num = 0;
    }
    int n = 0;
    while (n < fopen_buf.num && fopen_buf.open[n].stream)
        ++n;
    if (n == fopen_buf.num) {
        if (fopen_buf.num >= fopen_buf.alloc) {
            int step = fopen_buf.alloc * 2;
            if (step > kTableMaxStep)
                step = kTableMaxStep;
            if (step < kTableMinStep)
                step = kTableMinStep;
            // The table stops growing below 10000 slots (capacities run 4,
            // 34, 102, ... 8262): past that the registration is refused, and
            // slots freed later are taken again.
            int new_alloc = fopen_buf.alloc + step;
            if (!GEN_ASSERT(new_alloc < 10000))
                return GEN_FS_INTERNAL;
            void *_new_buf = GEN_REALLOC(fopen_buf.open, (int64_t)new_alloc * (int64_t)sizeof(fopen_entry));
            if (!GEN_ASSERT(GEN_PTR_OK(_new_buf)))
                return GEN_FS_NOMEM;
            fopen_buf.open = static_cast<fopen_entry *>(_new_buf);
            memset(fopen_buf.open + fopen_buf.alloc, 0,
                   (size_t)(new_alloc - fopen_buf.alloc) * sizeof(fopen_entry));
            fopen_buf.alloc = new_alloc;
        }
        ++fopen_buf.num;
    }
    fopen_entry &e = fopen_buf.open[n];
    e.stream = fp;
    e.src_file = file;
    e.src_line = line;
    FS_COPY_FIELD(fopen_buf.open[n].mode, mode);
    FS_COPY_FIELD(fopen_buf.open[n].path, path);
    e.file[0] = '\0';
    if (gen__log_print_debug("gen_fs"))
        gen__fs_list_opened(n);
    return 0;
}

// Frees slot i and lowers the count past the free slots at the end.
void release_slot(int i)
{
    fopen_buf.open[i].stream = nullptr;
    while (fopen_buf.num > 0 && !fopen_buf.open[fopen_buf.num - 1].stream)
        --fopen_buf.num;
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// Single-byte classification as the string module defines it: white space
// only for positive values, graphic by the unsigned byte.
bool fs_isspace(int c) { return c > 0 && isspace(c); }
bool fs_isgraph(unsigned char c) { return isgraph(c) != 0; }

// stat() of a path; false with errno set when it cannot be examined.
bool fs_stat(const char *path, struct stat *st)
{
    return GEN_PTR_OK(path) && stat(path, st) == 0;
}

// Sizes travel as signed 32-bit byte counts.
constexpr int64_t kMaxFileSize = INT32_MAX;

char g_init_path[512];

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Open-file table
// ---------------------------------------------------------------------------

GEN_API FILE *gen__fs_fopen(const char *path, const char *mode, const char *file, int line)
{
    GEN_CHECK(GEN_PTR_OK(mode), nullptr);
    bool path_ok = GEN_PTR_OK(path);
    int err = ENOENT;
    if (path_ok && path[0]) {
        // The table keeps the mode as asked for, with "b" appended when the
        // caller named neither binary nor text; the stream itself is the
        // same in both modes here, so "t" is not passed on.
        std::string used = mode;
        if (!strchr(mode, 'b') && !strchr(mode, 't'))
            used += 'b';
        std::string open_mode;
        for (char c : used)
            if (c != 't')
                open_mode += c;
        FILE *fp = fopen(path, open_mode.c_str());
        if (fp) {
            int st = register_stream(fp, path, used.c_str(), file, line);
            if (st == 0)
                return fp;
            fclose(fp);
            err = st == GEN_FS_NOMEM ? ENOMEM : EMFILE;
        } else {
            err = errno;
        }
    }
    fs_file_error(err, path_ok ? path : "(empty path)");
    FS_SYSERR("fopen", err);
    return nullptr;
}

GEN_API int gen__fs_fclose(FILE *fp, const char *file, int line)
{
    int i = fp ? find_slot(fp) : -1;
    if (i < 0) {
        gen__log_write("MEMORY", GEN_KEY("gen_fs", 3050, "gen__fs_fclose/ error at file %s - line %d\n"),
                       file ? file : "", line);
        GEN_TRACE();
        return fp ? GEN_FS_NOT_OPENED : GEN_FS_NOT_FILE;
    }
    release_slot(i);
    // Buffered output goes out at the close: a failure there means lost data.
    if (fclose(fp) != 0) {
        FS_SYSERR("fclose", errno);
        return GEN_FS_WRITE;
    }
    return 0;
}

GEN_API void gen__fs_list_opened(int slot)
{
    for (int n = 0; n < fopen_buf.num; ++n)
        if (fopen_buf.open[n].stream && (slot < 0 || slot == n))
            list_slot(n);
}

GEN_API int gen__fs_update_entry(FILE *fp, const char *dir, const char *file)
{
    if (!fp)
        return GEN_FS_NOT_FILE;
    int i = find_slot(fp);
    if (i < 0)
        return GEN_FS_NOT_OPENED;
    FS_COPY_FIELD(fopen_buf.open[i].path, dir);
    FS_COPY_FIELD(fopen_buf.open[i].file, file);
    return 0;
}

GEN_API int gen__fs_get_entry(FILE *fp, char *path, char *file, char *mode)
{
    GEN_CHECK(GEN_OPT_PTR_OK(path) && GEN_OPT_PTR_OK(file) && GEN_OPT_PTR_OK(mode), GEN_FS_INTERNAL);
    if (!fp)
        return GEN_FS_NOT_FILE;
    int i = find_slot(fp);
    if (i < 0)
        return GEN_FS_NOT_OPENED;
    const fopen_entry &e = fopen_buf.open[i];
    if (path)
        memcpy(path, e.path, strlen(e.path) + 1);
    if (file)
        memcpy(file, e.file, strlen(e.file) + 1);
    if (mode)
        memcpy(mode, e.mode, strlen(e.mode) + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Whole-file I/O
// ---------------------------------------------------------------------------

GEN_API int gen__fs_file_read(const char *path, char **buf_p, int *len_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(buf_p), GEN_FS_INTERNAL);
    struct stat st;
    if (!fs_stat(path, &st)) {
        gen__log_write("INTERNAL", GEN_KEY("gen_fs", 277, "File %s does not exist"), path);
        return GEN_FS_NO_READ_OPEN;
    }
    // The length travels as a signed 32-bit count.
    if (!GEN_ASSERT(st.st_size <= kMaxFileSize))
        return GEN_FS_NO_SIZE;
    int size = (int)st.st_size;
    char *buf = nullptr;
    if (size > 0) {
        buf = static_cast<char *>(GEN_MALLOC(size));
        if (!GEN_ASSERT(GEN_PTR_OK(buf)))
            return GEN_FS_NOMEM;
        int fd = gen__unix_open(path, O_RDONLY);
        if (!GEN_ASSERT(fd >= 0)) {
            int err = errno;
            FS_SYSERR("open", err);
            fs_file_error(err, path);
            GEN_FREE(buf);
            return GEN_FS_NO_READ_OPEN;
        }
        int64_t actual = gen__unix_read(fd, buf, size);
        if (!GEN_ASSERT(actual == size)) {
            int err = actual < 0 ? errno : EIO;
            FS_SYSERR("read", err);
            fs_file_error(err, path);
            gen__unix_close(fd);
            GEN_FREE(buf);
            return GEN_FS_READ;
        }
        gen__unix_close(fd);
    }
    *buf_p = buf;
    if (GEN_PTR_OK(len_p))
        *len_p = size;
    return 0;
}

GEN_API int gen__fs_file_write(const char *path, const void *data, int len)
{
    GEN_CHECK(GEN_PTR_OK(path) && len >= 0 && (len == 0 || GEN_PTR_OK(data)), GEN_FS_INTERNAL);
    int fd = gen__unix_open_mode(path, O_WRONLY | O_CREAT | O_TRUNC, 0664);
    if (!GEN_ASSERT(fd >= 0)) {
        int err = errno;
        FS_SYSERR("open", err);
        fs_file_error(err, path);
        return GEN_FS_NO_WRITE_OPEN;
    }
    int64_t size = len;
    int64_t actual = len > 0 ? gen__unix_write(fd, data, size) : 0;
    if (!GEN_ASSERT(actual == size)) {
        int err = actual < 0 ? errno : ENOSPC;
        FS_SYSERR("write", err);
        fs_file_error(err, path);
        gen__unix_close(fd);
        return GEN_FS_WRITE;
    }
    if (gen__unix_close(fd) != 0) {
        int err = errno;
        FS_SYSERR("close", err);
        fs_file_error(err, path);
        return GEN_FS_WRITE;
    }
    return 0;
}

GEN_API int gen__fs_file_size(const char *path)
{
    struct stat st;
    if (!fs_stat(path, &st) || st.st_size > kMaxFileSize)
        return -1;
    return (int)st.st_size;
}

GEN_API int gen__fs_file_type(const char *path)
{
    return gen__unix_file_type(path);
}

// ---------------------------------------------------------------------------
// Lines of any length
// ---------------------------------------------------------------------------

GEN_API int gen__fs_read_line(FILE *fp, char **line_p, int *len_p)
{
    GEN_CHECK(GEN_PTR_OK(fp) && GEN_PTR_OK(line_p) && GEN_PTR_OK(len_p), GEN_FS_INTERNAL);
    constexpr int kStep = 256;
    constexpr unsigned char kMarker = 0xA3;
    if (*line_p == nullptr) {
        *line_p = static_cast<char *>(GEN_CALLOC(kStep, 1));
        if (!GEN_ASSERT((*line_p) != GEN_NULLP))
            return GEN_FS_NOMEM;
        *len_p = kStep;
    }
    GEN_CHECK(GEN_PTR_OK(*line_p) && *len_p > 0, GEN_FS_INTERNAL);

    char *buf = *line_p;
    int size = *len_p;
    int at = 0;   // where the next piece is read
    for (;;) {
        buf[size - 1] = (char)kMarker;
        if (!fgets(buf + at, size - at, fp)) {
            buf[at] = '\0';
            if (ferror(fp)) {
                FS_SYSERR("fgets", errno);
                return GEN_FS_READ;
            }
            return 0;
        }
        if (feof(fp))
            return 0;
        // The marker survives when the line ended before the buffer's end;
        // otherwise the terminator sits in the last byte.
        if ((unsigned char)buf[size - 1] == kMarker || buf[size - 2] == '\n')
            return 0;
        if (!GEN_ASSERT(size <= INT_MAX - kStep))
            return GEN_FS_NOMEM;
        void *_new_buf = GEN_REALLOC(buf, (int64_t)size + kStep);
        if (!GEN_ASSERT(GEN_PTR_OK(_new_buf))) {
            // The old buffer is gone with the failed reallocation.
            *line_p = nullptr;
            *len_p = 0;
            return GEN_FS_NOMEM;
        }
        buf = static_cast<char *>(_new_buf);
        *line_p = buf;
        at = size - 1;
        size += kStep;
        *len_p = size;
    }
}

// ---------------------------------------------------------------------------
// File tests
// ---------------------------------------------------------------------------

GEN_API int gen__fs_is_ascii_file(const char *path, unsigned char *is_ascii)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(is_ascii), GEN_FS_INTERNAL);
    *is_ascii = 0;
    struct stat st;
    if (!fs_stat(path, &st) || !S_ISREG(st.st_mode))
        return GEN_FS_NOT_FILE;
    int size = gen__fs_file_size(path);
    if (size < 0)
        return GEN_FS_NO_SIZE;
    if (size == 0) {
        *is_ascii = 1;
        return 0;
    }
    constexpr int kSample = 5000;
    constexpr int kSkip = 20000;
    unsigned char *buf = static_cast<unsigned char *>(GEN_MALLOC(kSample));
    if (!GEN_ASSERT((buf) != GEN_NULLP))
        return GEN_FS_NOMEM;
    int fd = gen__unix_open(path, O_RDONLY);
    if (fd < 0) {
        GEN_FREE(buf);
        gen__log_write("ERROR", GEN_KEY("gen_fs", 3995, "unable to open file - %s"), path);
        return GEN_FS_NO_READ_OPEN;
    }
    int st_code = 0;
    for (;;) {
        int64_t got = gen__unix_read(fd, buf, kSample);
        if (got < 0) {
            int err = errno;
            FS_SYSERR("read", err);
            fs_file_error(err, path);
            st_code = GEN_FS_READ;
            break;
        }
        bool clean = true;
        for (int64_t k = 0; k < got; ++k)
            if (buf[k] >= 128) {
                clean = false;
                break;
            }
        if (!clean)
            break;
        if (got < kSample || gen__unix_lseek(fd, kSkip, SEEK_CUR) < 0 ||
            gen__unix_lseek(fd, 0, SEEK_CUR) >= size) {
            *is_ascii = 1;
            break;
        }
    }
    gen__unix_close(fd);
    GEN_FREE(buf);
    return st_code;
}

GEN_API int gen__fs_same(const char *path1, const char *path2, unsigned char *same_p)
{
    GEN_CHECK(GEN_PTR_OK(path1) && GEN_PTR_OK(path2) && GEN_PTR_OK(same_p), GEN_FS_INTERNAL);
    GEN_PASS(gen__unix_fs_same(path1, path2, same_p));
    return 0;
}

GEN_API int gen__fs_val_filename(const char *name)
{
    GEN_CHECK(GEN_PTR_OK(name), GEN_FS_INTERNAL);
    size_t len = strlen(name);
    if (len == 0 || len >= 256)
        return 0;
    for (size_t i = 0; i < len; ++i)
        if (fs_isspace(name[i]) || !fs_isgraph((unsigned char)name[i]))
            return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Current and initial directory
// ---------------------------------------------------------------------------

GEN_API const char *gen__fs_getcwd(void)
{
    return gen__unix_getcwd();
}

GEN_API int gen__fs_set_init_path(void)
{
    const char *cwd = gen__fs_getcwd();
    if (!GEN_ASSERT(GEN_PTR_OK(cwd))) {
        FS_SYSERR("getcwd", errno);
        return GEN_FS_INTERNAL;
    }
    std::string p = cwd;
    // A drive written as "/c=/..." is the drive "c:/...".
    if (p.size() >= 3 && p[0] == '/' && p[2] == '=') {
        p.erase(0, 1);
        p[1] = ':';
    }
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const char *path = p.c_str();
    FS_COPY_FIELD(g_init_path, path);
    return 0;
}

GEN_API int gen__fs_get_init_path(char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_FS_INTERNAL);
    memcpy(dst, g_init_path, strlen(g_init_path) + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Copying
// ---------------------------------------------------------------------------

GEN_API int gen__fs_copy_file(const char *src, const char *dst)
{
    GEN_CHECK(GEN_PTR_OK(src) && GEN_PTR_OK(dst), GEN_FS_INTERNAL);
    FILE *in = fopen(src, "rb");
    if (!in)
        return GEN_FS_NO_READ_OPEN;
    FILE *out = fopen(dst, "wb");
    if (!out) {
        fclose(in);
        return GEN_FS_NO_WRITE_OPEN;
    }
    char buf[65536];
    size_t n;
    int st = 0;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) {
            st = GEN_FS_WRITE;
            break;
        }
    if (ferror(in))
        st = GEN_FS_READ;
    fclose(in);
    if (fclose(out) != 0 && st == 0)
        st = GEN_FS_WRITE;
    return st;
}

}  // extern "C"
