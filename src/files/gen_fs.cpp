// File-system utilities: the open-file table, whole-file I/O, the any-length
// line reader, the ASCII test, small path operations, the initial
// directory, directory listings, the search by name and the tree walk.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "gen/gen_fs.h"
#include "gen/gen_unix.h"
#include "files/gen_fs_internal.h"
#include "memory/gen_mem_internal.h"
#include "os/gen_os.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctype.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using gen_fs_files::file_error;

namespace {

// ---------------------------------------------------------------------------
// Reports shared by the module
// ---------------------------------------------------------------------------

// The report of memory that could not be had from the C++ runtime, in the
// words of the growth checks.
void fs_report_no_memory()
{
    const void *_new_buf = nullptr;
    (void)GEN_ASSERT(GEN_PTR_OK(_new_buf));
}

// Runs body (returning a status) so that no C++ exception leaves it: memory
// that the C++ runtime cannot give (strings, vectors) becomes 2019 after the
// report.
template <typename F>
int fs_no_throw(F &&body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    fs_report_no_memory();
    return GEN_FS_NOMEM;
}

// A directory listing closed when it goes out of scope.
struct DirCloser {
    void operator()(gen_os::Dir *d) const { gen_os::dir_close(d); }
};
using DirHandle = std::unique_ptr<gen_os::Dir, DirCloser>;

// (device, inode): the identity of a file whatever name reaches it.
using FileId = std::pair<uint64_t, uint64_t>;

FileId file_id(const gen_os::FileStat &st)
{
    return {st.dev, st.ino};
}

// ---------------------------------------------------------------------------
// Open-file table
// ---------------------------------------------------------------------------

// The entries are packed to 4 bytes, which keeps the table small.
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
            int step = (int)gen_mem_growth_step(fopen_buf.alloc, kTableMinStep);
            // The table stops growing below 10000 slots (capacities run 4,
            // 34, 102, ... 8262): past that the registration is refused, and
            // slots freed later are taken again.  The capacity is raised
            // before the check and put back when the growth does not happen.
            int old_alloc = fopen_buf.alloc;
            fopen_buf.alloc = old_alloc + step;
            if (!GEN_ASSERT(fopen_buf.alloc < 10000)) {
                fopen_buf.alloc = old_alloc;
                return GEN_FS_INTERNAL;
            }
            int new_alloc = fopen_buf.alloc;
            fopen_buf.alloc = old_alloc;
            void *_new_buf = GEN_REALLOC(fopen_buf.open, (int64_t)new_alloc * (int64_t)sizeof(fopen_entry));
            if (!GEN_ASSERT(GEN_PTR_OK(_new_buf)))
                return GEN_FS_NOMEM;
            fopen_buf.open = static_cast<fopen_entry *>(_new_buf);
            memset(fopen_buf.open + old_alloc, 0, (size_t)(new_alloc - old_alloc) * sizeof(fopen_entry));
            fopen_buf.alloc = new_alloc;
        }
        ++fopen_buf.num;
    }
    fopen_entry &e = fopen_buf.open[n];
    e.stream = fp;
    e.src_file = file;
    e.src_line = line;
    GEN_COPY_FIELD(fopen_buf.open[n].mode, mode);
    GEN_COPY_FIELD(fopen_buf.open[n].path, path);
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

// The status of a path (links followed); false with errno set when it
// cannot be examined.
bool fs_stat(const char *path, gen_os::FileStat *st)
{
    if (!GEN_PTR_OK(path)) {
        errno = EFAULT;
        return false;
    }
    return gen_os::stat(path, st);
}

// The same with the size that the file system reports for the path, which
// for a directory is not the 0 of st->size.
bool fs_stat_size(const char *path, gen_os::FileStat *st, int64_t *size)
{
    if (!GEN_PTR_OK(path)) {
        errno = EFAULT;
        return false;
    }
    return gen_os::stat_reported(path, st, size);
}

// Sizes travel as signed 32-bit byte counts.
constexpr int64_t kMaxFileSize = INT32_MAX;

char g_init_path[512];

// ---------------------------------------------------------------------------
// The search by name
// ---------------------------------------------------------------------------

// The leaf of a path: what follows its last "/", or the whole path.
const char *fs_leaf(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Searches below root; ancestors holds the directories on the way down to
// it, so that a link back to one of them is not followed round again.
int fs_find(const char *root, const char *name, char *npath, std::vector<FileId> &ancestors)
{
    gen_os::FileStat st;
    int result = fs_stat(root, &st) ? (st.kind == gen_os::Kind::dir ? 2 : -2) : -1;
    if (!GEN_ASSERT(result != -1))
        return GEN_FS_NO_STAT;
    if (strcmp(fs_leaf(root), name) == 0) {
        gen__log_copy_field(npath, 512, root);
        return 0;
    }
    if (result != 2)
        return GEN_FS_NOT_DIR;
    // A directory already on the way down (reached again through a link)
    // holds nothing that is not searched already.
    FileId self = file_id(st);
    if (std::find(ancestors.begin(), ancestors.end(), self) != ancestors.end())
        return GEN_FS_NO_SIZE;
    // The names are taken first, so that no listing stays open while the
    // subtrees are searched.
    std::vector<std::string> names;
    {
        gen_os::Dir *dir = gen_os::dir_open(root);
        DirHandle listing(dir);
        if (!GEN_ASSERT(dir != GEN_NULLP)) {
            int err = errno;
            GEN_FS_SYSERR("opendir", err);
            file_error(err, root);
            return GEN_FS_NO_LIST;
        }
        while (const char *n = gen_os::dir_next(dir))
            names.emplace_back(n);
    }
    ancestors.push_back(self);
    int found = GEN_FS_NO_SIZE;
    for (const std::string &n : names) {
        std::string child = std::string(root) + "/" + n;
        const char *path = child.c_str();
        char new_path[512];
        if (!GEN_FITS(path, new_path))
            continue;
        memcpy(new_path, path, child.size() + 1);
        if (fs_find(new_path, name, npath, ancestors) == 0) {
            found = 0;
            break;
        }
    }
    ancestors.pop_back();
    return found;
}

// ---------------------------------------------------------------------------
// The tree walk
// ---------------------------------------------------------------------------

constexpr int kWalkMinStep = 200;
constexpr int64_t kWalkNoLimit = INT64_MAX;
constexpr size_t kChildPathMax = 999;

struct Walk {
    gen_fs_parse_dir_rec **parse_dir_p;
    int *parse_dir_len_p;
    int capacity;
    int limit;                  // as given, for the debug lines
    int depth_limit;            // directories below this level are entered
    int64_t record_limit;       // ... while the records made are at most this
    bool debug;
    std::vector<FileId> ancestors;   // directories being walked
};

// An entry of a directory being walked.
struct WalkChild {
    std::string name;
    gen_os::FileStat st;
};

int32_t saturate(int64_t size)
{
    return size > INT32_MAX ? INT32_MAX : (int32_t)size;
}

// Makes room for one more record.  The old array stays valid on failure,
// with the records made so far.
int walk_grow(Walk &w)
{
    if (*w.parse_dir_len_p < w.capacity)
        return 0;
    int step = (int)gen_mem_growth_step(w.capacity, kWalkMinStep);
    int new_capacity = std::min(w.capacity + step, GEN_FS_PARSE_DIR_MAX);
    void *_new_buf = GEN_MALLOC((int64_t)new_capacity * (int64_t)sizeof(gen_fs_parse_dir_rec));
    if (!GEN_ASSERT(GEN_PTR_OK(_new_buf)))
        return GEN_FS_NOMEM;
    if (*w.parse_dir_p) {
        memcpy(_new_buf, *w.parse_dir_p, (size_t)*w.parse_dir_len_p * sizeof(gen_fs_parse_dir_rec));
        GEN_FREE(*w.parse_dir_p);
    }
    *w.parse_dir_p = static_cast<gen_fs_parse_dir_rec *>(_new_buf);
    w.capacity = new_capacity;
    return 0;
}

// Records path (already examined: st) and, for a directory within the
// limits, its subtree.  *size_p receives the record's size before it is
// saturated.
int walk_visit(Walk &w, const std::string &path, const char *leaf, const gen_os::FileStat &st, int level,
               int parent, int64_t *size_p)
{
    bool is_dir = st.kind == gen_os::Kind::dir;
    int id = *w.parse_dir_len_p;
    *size_p = 0;
    if (w.debug)
        gen__log_write_severity(0, "gen__unix_do_parse_dir %s id=%d parent_id=%d result=%d", path.c_str(), id,
                                parent, is_dir ? 2 : -2);
    // Ids are 16-bit: the walk ends before they would wrap.
    if (!GEN_ASSERT(*w.parse_dir_len_p < GEN_FS_PARSE_DIR_MAX))
        return GEN_FS_INTERNAL;
    GEN_PASS(walk_grow(w));
    if (!GEN_ASSERT(id == *w.parse_dir_len_p))
        return GEN_FS_INTERNAL;

    gen_fs_parse_dir_rec *parse_dir = *w.parse_dir_p;
    memset(&parse_dir[id], 0, sizeof parse_dir[id]);
    parse_dir[id].id = (int16_t)id;
    parse_dir[id].level = (int16_t)level;
    parse_dir[id].parent_id = (int16_t)parent;
    GEN_COPY_FIELD(parse_dir[id].name, leaf);
    parse_dir[id].is_dir = is_dir ? 1 : 0;
    parse_dir[id].atime = st.atime;
    parse_dir[id].mtime = st.mtime;
    if (!is_dir) {
        *size_p = st.size;
        parse_dir[id].size = saturate(*size_p);
    }
    if (w.debug)
        gen__log_write_severity(0, "1: (%s %d) %s - %d level=%d(%d)", is_dir ? "directory" : "file", id,
                                parse_dir[id].name, parse_dir[id].size, level, w.limit);
    ++*w.parse_dir_len_p;

    if (!is_dir || level >= w.depth_limit || *w.parse_dir_len_p > w.record_limit)
        return 0;
    // A directory reached again through a link to one of its ancestors is
    // recorded but not entered.
    FileId self = file_id(st);
    if (std::find(w.ancestors.begin(), w.ancestors.end(), self) != w.ancestors.end())
        return 0;

    // Each entry is examined once, right after the listing gave it; the
    // non-directories are recorded first, then the directories.
    std::vector<WalkChild> files, dirs;
    {
        gen_os::Dir *dir = gen_os::dir_open(path.c_str());
        DirHandle listing(dir);
        if (!GEN_ASSERT(dir != GEN_NULLP)) {
            int err = errno;
            GEN_FS_SYSERR("opendir", err);
            gen__log_write("INTERNAL", GEN_KEY("gen_unix", 2378, "file/dir causing error : %s"), path.c_str());
            return GEN_FS_INTERNAL;
        }
        while (const char *n = gen_os::dir_next(dir)) {
            WalkChild c;
            c.name = n;
            if (!GEN_ASSERT(path.size() + 1 + c.name.size() <= kChildPathMax))
                continue;
            int result = gen_os::dir_stat(dir, n, &c.st) ? 0 : -1;
            if (result == -1) {
                // A name the file system cannot give back as it was listed.
                if (strchr(n, '?'))
                    continue;
                int err = errno;
                (void)GEN_ASSERT(result != -1);
                GEN_FS_SYSERR("stat", err);
                gen__log_write("INTERNAL", GEN_KEY("gen_unix", 2408, "file/dir causing error : %s"),
                               (path + "/" + c.name).c_str());
                return GEN_UNIX_WALK_STAT;
            }
            (c.st.kind == gen_os::Kind::dir ? dirs : files).push_back(std::move(c));
        }
    }

    int64_t total = 0;   // the directory's own size counts as 0
    w.ancestors.push_back(self);
    int st_code = 0;
    for (const auto *group : {&files, &dirs}) {
        for (const WalkChild &c : *group) {
            int child_id = *w.parse_dir_len_p;
            int64_t child_size = 0;
            st_code = walk_visit(w, path + "/" + c.name, c.name.c_str(), c.st, level + 1, id, &child_size);
            if (st_code != 0)
                break;
            total += child_size;
            if (w.debug && level == 0)
                gen__log_write("", "2: Add from %d - %s (%d) - Now %d", child_id, c.name.c_str(),
                               saturate(child_size), saturate(total));
        }
        if (st_code != 0)
            break;
    }
    w.ancestors.pop_back();
    parse_dir = *w.parse_dir_p;   // the array may have moved
    parse_dir[id].size = saturate(total);
    *size_p = total;
    if (st_code != 0) {
        GEN_TRACE();
        return st_code;
    }
    if (w.debug)
        gen__log_write("", "3: (dir %d) %s - %d", id, parse_dir[id].name, parse_dir[id].size);
    return 0;
}

// The length of a root path without one trailing "/" or backslash (a root
// of one character keeps it).
size_t walk_root_len(const char *path)
{
    size_t len = strlen(path);
    if (len > 1 && (path[len - 1] == '/' || path[len - 1] == '\\'))
        --len;
    return len;
}

// Walks the tree at the first len bytes of path into a new record array.
int walk_tree(const char *path, size_t len, int limit, gen_fs_parse_dir_rec **parse_dir_p, int *parse_dir_len_p)
{
    *parse_dir_p = nullptr;
    *parse_dir_len_p = 0;
    return fs_no_throw([&]() -> int {
        std::string root(path, len);
        Walk w;
        w.parse_dir_p = parse_dir_p;
        w.parse_dir_len_p = parse_dir_len_p;
        w.capacity = 0;
        w.limit = limit;
        w.depth_limit = limit >= 0 ? limit : INT_MAX;
        w.record_limit = limit >= 0 ? kWalkNoLimit : -(int64_t)limit;
        w.debug = gen__log_print_debug("fs_parse_dir") != 0;

        gen_os::FileStat st;
        int result = gen_os::stat(root.c_str(), &st) ? 0 : -1;
        if (!GEN_ASSERT(result != -1))
            return GEN_FS_NO_STAT;
        const char *leaf = root == "/" ? root.c_str() : fs_leaf(root.c_str());
        int64_t size = 0;
        GEN_PASS(walk_visit(w, root, leaf, st, 0, -1, &size));
        return 0;
    });
}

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
        // caller named neither binary nor text (the stream itself is the
        // same in both modes here).  Modes are a few letters: a longer text
        // is cut, and the table's field reports it.
        char used[32];
        size_t n = strnlen(mode, sizeof used - 2);
        memcpy(used, mode, n);
        used[n] = '\0';
        if (!strchr(used, 'b') && !strchr(used, 't')) {
            used[n++] = 'b';
            used[n] = '\0';
        }
        FILE *fp = gen_os::fopen(path, used);
        if (fp) {
            int st = register_stream(fp, path, used, file, line);
            if (st == 0)
                return fp;
            fclose(fp);
            err = st == GEN_FS_NOMEM ? ENOMEM : EMFILE;
        } else {
            err = errno;
        }
    }
    file_error(err, path_ok ? path : "(empty path)");
    GEN_FS_SYSERR("fopen", err);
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
        GEN_FS_SYSERR("fclose", errno);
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
    GEN_COPY_FIELD(fopen_buf.open[i].path, dir);
    GEN_COPY_FIELD(fopen_buf.open[i].file, file);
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
    gen_os::FileStat fst;
    int64_t reported = 0;
    if (!fs_stat_size(path, &fst, &reported)) {
        gen__log_write("INTERNAL", GEN_KEY("gen_fs", 277, "File %s does not exist"), path);
        return GEN_FS_NO_READ_OPEN;
    }
    // The length travels as a signed 32-bit count.
    const struct { int64_t st_size; } st = {reported};
    if (!GEN_ASSERT(st.st_size <= kMaxFileSize))
        return GEN_FS_NO_SIZE;
    int size = (int)st.st_size;
    char *buf = nullptr;
    // A directory is no empty file even where its size is 0: reading it is
    // tried, and the system's refusal reported.
    bool is_dir = fst.kind == gen_os::Kind::dir;
    if (size > 0 || is_dir) {
        buf = static_cast<char *>(GEN_MALLOC(size > 0 ? size : 1));
        if (!GEN_ASSERT(GEN_PTR_OK(buf)))
            return GEN_FS_NOMEM;
        int fd = gen_os::open(path, gen_os::kRead);
        if (!GEN_ASSERT(fd >= 0)) {
            int err = errno;
            GEN_FS_SYSERR("open", err);
            file_error(err, path);
            GEN_FREE(buf);
            return GEN_FS_NO_READ_OPEN;
        }
        // As many calls as the system needs: a call may return less than
        // asked (at most 0x7ffff000 bytes on Linux, or fewer at any time).
        int64_t actual = gen_os::read_full(fd, buf, size > 0 ? size : 1);
        if (!GEN_ASSERT(actual == size)) {
            // A file cut short meanwhile ends early without an error.
            int err = actual < 0 ? errno : EIO;
            GEN_FS_SYSERR("read", err);
            file_error(err, path);
            gen_os::close(fd);
            GEN_FREE(buf);
            return GEN_FS_READ;
        }
        gen_os::close(fd);
    }
    *buf_p = buf;
    if (GEN_PTR_OK(len_p))
        *len_p = size;
    return 0;
}

GEN_API int gen__fs_file_write(const char *path, const void *data, int len)
{
    GEN_CHECK(GEN_PTR_OK(path) && len >= 0 && (len == 0 || GEN_PTR_OK(data)), GEN_FS_INTERNAL);
    int fd = gen_os::open(path, gen_os::kWrite | gen_os::kCreate | gen_os::kTruncate, 0664);
    if (!GEN_ASSERT(fd >= 0)) {
        int err = errno;
        GEN_FS_SYSERR("open", err);
        file_error(err, path);
        return GEN_FS_NO_WRITE_OPEN;
    }
    // Short writes are continued until every byte is out or the system
    // refuses (no space, file size limit).
    int64_t size = len;
    int64_t actual = gen_os::write_full(fd, data, size) ? size : -1;
    if (!GEN_ASSERT(actual == size)) {
        int err = errno;
        GEN_FS_SYSERR("write", err);
        file_error(err, path);
        gen_os::close(fd);
        return GEN_FS_WRITE;
    }
    if (!gen_os::close(fd)) {
        int err = errno;
        GEN_FS_SYSERR("close", err);
        file_error(err, path);
        return GEN_FS_WRITE;
    }
    return 0;
}

GEN_API int gen__fs_file_size(const char *path)
{
    gen_os::FileStat st;
    int64_t size = 0;
    if (!fs_stat_size(path, &st, &size) || size > kMaxFileSize)
        return -1;
    return (int)size;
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
                GEN_FS_SYSERR("fgets", errno);
                return GEN_FS_READ;
            }
            return 0;
        }
        if (feof(fp))
            return 0;
        // The marker survives when the line ended before the buffer's end;
        // otherwise the terminator sits in the last byte.
        if ((unsigned char)buf[size - 1] == kMarker || (size >= 2 && buf[size - 2] == '\n'))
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
    gen_os::FileStat st;
    if (!fs_stat(path, &st) || st.kind != gen_os::Kind::file)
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
    int fd = gen_os::open(path, gen_os::kRead);
    if (fd < 0) {
        GEN_FREE(buf);
        gen__log_write("ERROR", GEN_KEY("gen_fs", 3995, "unable to open file - %s"), path);
        return GEN_FS_NO_READ_OPEN;
    }
    int st_code = 0;
    for (;;) {
        int64_t got = gen_os::read_full(fd, buf, kSample);
        if (got < 0) {
            int err = errno;
            GEN_FS_SYSERR("read", err);
            file_error(err, path);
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
    gen_os::close(fd);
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
        if (gen__str_isspace(name[i]) || !gen__str_isgraph(name + i))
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
        GEN_FS_SYSERR("getcwd", errno);
        return GEN_FS_INTERNAL;
    }
    // The current directory's buffer holds at most 512 characters.
    char buf[520];
    size_t n = strnlen(cwd, sizeof buf - 1);
    memcpy(buf, cwd, n);
    buf[n] = '\0';
    char *path = buf;
    // A drive written as "/c=/..." is the drive "c:/...".
    if (n >= 3 && path[0] == '/' && path[2] == '=') {
        ++path;
        --n;
        path[1] = ':';
    }
    if (n > 1 && path[n - 1] == '/')
        path[--n] = '\0';
    GEN_COPY_FIELD(g_init_path, path);
    return 0;
}

GEN_API int gen__fs_get_init_path(char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_FS_INTERNAL);
    memcpy(dst, g_init_path, strlen(g_init_path) + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Directory listing, search by name and tree walk
// ---------------------------------------------------------------------------

GEN_API int gen__fs_dir(const char *path, const char *name, char ***list, int *num_list, int kind)
{
    int len = GEN_PTR_OK(path) ? (int)strlen(path) : 0;
    GEN_CHECK(len < 512, GEN_FS_INTERNAL);
    GEN_CHECK(path != GEN_NULLP && name != GEN_NULLP && list != GEN_NULLP && num_list != GEN_NULLP,
              GEN_FS_INTERNAL);
    *list = nullptr;
    *num_list = 0;

    gen_os::Dir *dir = gen_os::dir_open(path);
    DirHandle listing(dir);
    if (!dir) {
        file_error(errno, path);
        return GEN_FS_NO_LIST;
    }
    std::vector<char *> names;
    int st = 0;
    try {
        while (const char *n = gen_os::dir_next(dir)) {
            if (!gen__str_cmp_reg(n, name))
                continue;
            if (kind == GEN_FS_DIR_PLAIN && n[0] == '.')
                continue;
            if (kind >= GEN_FS_DIR_FILES && kind <= GEN_FS_DIR_PLAIN) {
                std::string full = std::string(path) + "/" + n;
                unsigned char exists = 0;
                st = gen__unix_check_existance(full.c_str(), &exists);
                if (st != 0) {
                    GEN_TRACE();
                    break;
                }
                // An entry that has gone since it was listed is kept.
                if (exists) {
                    int type = gen__fs_file_type(full.c_str());
                    if (type != 0 && (kind == GEN_FS_DIR_DIRS ? type != 2 : type != 1))
                        continue;
                }
            }
            names.push_back(nullptr);
            names.back() = gen__str_dup_fn(n, GEN_FILE, __LINE__);
            if (!GEN_ASSERT((names.back()) != GEN_NULLP)) {
                names.pop_back();
                st = GEN_FS_NOMEM;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        fs_report_no_memory();
        st = GEN_FS_NOMEM;
    } catch (const std::length_error &) {
        fs_report_no_memory();
        st = GEN_FS_NOMEM;
    }
    listing.reset();
    if (st == 0 && !names.empty()) {
        std::sort(names.begin(), names.end(), [](const char *a, const char *b) { return gen__str_strcmp(a, b) < 0; });
        *list = static_cast<char **>(GEN_MALLOC((int64_t)names.size() * (int64_t)sizeof(char *)));
        if (GEN_ASSERT(*list != GEN_NULLP)) {
            memcpy(*list, names.data(), names.size() * sizeof(char *));
            *num_list = (int)names.size();
            return 0;
        }
        st = GEN_FS_NOMEM;
    }
    for (char *p : names)
        GEN_FREE(p);
    return st;
}

GEN_API int gen__fs_find(const char *path, const char *name, char *npath)
{
    GEN_CHECK(path != GEN_NULLP && name != GEN_NULLP && npath != GEN_NULLP, GEN_FS_INTERNAL);
    return fs_no_throw([&] {
        std::vector<FileId> ancestors;
        return fs_find(path, name, npath, ancestors);
    });
}

GEN_API int gen__fs_parse_dir_ml(char *path, int limit, gen_fs_parse_dir_rec **parse_dir_p, int *parse_dir_len_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(parse_dir_p) && GEN_PTR_OK(parse_dir_len_p), GEN_FS_INTERNAL);
    size_t len = walk_root_len(path);
    path[len] = '\0';
    GEN_PASS(walk_tree(path, len, limit, parse_dir_p, parse_dir_len_p));
    return 0;
}

GEN_API int gen__fs_parse_dir(const char *path, gen_fs_parse_dir_rec **parse_dir_p, int *parse_dir_len_p)
{
    GEN_CHECK(GEN_PTR_OK(path), GEN_FS_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(parse_dir_p) && GEN_PTR_OK(parse_dir_len_p), GEN_FS_INTERNAL);
    GEN_PASS(walk_tree(path, walk_root_len(path), INT_MAX, parse_dir_p, parse_dir_len_p));
    return 0;
}

GEN_API int gen__fs_parse_dir_get_path(const gen_fs_parse_dir_rec *parse_dir, int parse_dir_len, int index,
                                       char **path_p)
{
    GEN_CHECK(GEN_PTR_OK(parse_dir) && GEN_PTR_OK(path_p) && index >= 0 &&
                  (parse_dir_len <= 0 || index < parse_dir_len),
              GEN_FS_INTERNAL);
    int levels[512];
    size_t num_levels = 0;
    int nf = index;
    for (;;) {
        if (!GEN_ASSERT(num_levels < (sizeof(levels)/sizeof((levels)[0]))))
            return GEN_FS_INTERNAL;
        levels[num_levels++] = nf;
        int parent = parse_dir[nf].parent_id;
        if (parent < 0)
            break;
        // The parent comes before the record; its id is its index.
        int pnf = parent < nf && parse_dir[parent].id == parent ? parent : 0;
        if (pnf != parent)
            while (pnf < nf && parse_dir[pnf].id != parent)
                ++pnf;
        if (!GEN_ASSERT(pnf < nf))
            return GEN_FS_INTERNAL;
        nf = pnf;
    }
    char buf[512];
    size_t used = 0;
    for (size_t k = num_levels; k-- > 0;) {
        const gen_fs_parse_dir_rec &r = parse_dir[levels[k]];
        size_t n = strnlen(r.name, sizeof r.name);
        if (n > 299)
            n = 299;
        if (k != num_levels - 1 && used < sizeof buf - 1)
            buf[used++] = '/';
        n = std::min(n, sizeof buf - 1 - used);
        memcpy(buf + used, r.name, n);
        used += n;
    }
    buf[used] = '\0';
    *path_p = gen__str_dup_fn(buf, GEN_FILE, __LINE__);
    if (!GEN_ASSERT((*path_p) != GEN_NULLP))
        return GEN_STR_NOMEM;
    return 0;
}

GEN_API int gen__fs_parse_dir_get_file_name(const char *path, char *dst)
{
    GEN_CHECK(GEN_PTR_OK(path), GEN_FS_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(dst), GEN_FS_INTERNAL);
    // The root record alone carries the name: a walk of level 0 gives it.
    gen_fs_parse_dir_rec *recs = nullptr;
    int num = 0;
    int st = walk_tree(path, walk_root_len(path), 0, &recs, &num);
    if (st == 0 && num > 0)
        memcpy(dst, recs[0].name, strnlen(recs[0].name, sizeof recs[0].name - 1) + 1);
    if (recs)
        GEN_FREE(recs);
    if (st != 0)
        GEN_TRACE();
    return st;
}

}  // extern "C"
