// Copy, compare, delete, rename and directories of the gen_fs module: file
// and tree copies (the kernel copies the bytes where it can), the pattern
// copy, the byte comparison, tree removal and emptying that never follow a
// symbolic link, rename with a copy-and-delete fallback across file
// systems, path creation, the tree time query and the overwrite check.
#include "gen/gen_cfg.h"
#include "gen/gen_fs.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "files/gen_fs_internal.h"
#include "os/gen_os.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using gen_fs_files::file_error;

namespace {

struct DirCloser {
    void operator()(gen_os::Dir *d) const { gen_os::dir_close(d); }
};
using DirHandle = std::unique_ptr<gen_os::Dir, DirCloser>;

// The reports of a path that could not be examined (err is the system's
// error number); returns 2004.
int stat_error(int err, const char *path)
{
    GEN_FS_SYSERR("stat", err);
    file_error(err, path);
    return GEN_FS_NO_STAT;
}

// The reports of a directory that could not be listed; returns 2006.
int list_error(int err, const char *path)
{
    GEN_FS_SYSERR("opendir", err);
    file_error(err, path);
    return GEN_FS_NO_LIST;
}

bool same_file(const gen_os::FileStat &a, const gen_os::FileStat &b)
{
    return a.dev == b.dev && a.ino == b.ino;
}

// ---------------------------------------------------------------------------
// One file
// ---------------------------------------------------------------------------

constexpr int64_t kBlock = 65536;

// Copies fd1 (the file src) to fd2 (the file dst) through a buffer in
// blocks of 64 KiB from the current offsets; 0, or 2009 / 2010 after the
// reports.
int copy_blocks(int fd1, const char *src, int fd2, const char *dst)
{
    std::unique_ptr<char[]> mem(new (std::nothrow) char[kBlock]);
    char *buf = mem.get();
    if (!GEN_ASSERT((buf) != GEN_NULLP))
        return GEN_FS_NOMEM;
    for (;;) {
        int64_t actual = gen_os::read_full(fd1, buf, kBlock);
        if (actual == 0)
            return 0;
        if (actual < 0) {
            int err = errno;
            (void)GEN_ASSERT(actual == 0);
            GEN_FS_SYSERR("read", err);
            file_error(err, src);
            return GEN_FS_READ;
        }
        int64_t w_actual = gen_os::write_full(fd2, buf, actual) ? actual : -1;
        if (!GEN_ASSERT(actual == w_actual)) {
            int err = errno;
            GEN_FS_SYSERR("write", err);
            file_error(err, dst);
            return GEN_FS_WRITE;
        }
    }
}

// Copies the bytes of fd1 to fd2: inside the kernel while it offers that
// for the pair, the rest (or all) through a buffer, which also gives the
// failures their reports.
int copy_data(int fd1, const char *src, int fd2, const char *dst, bool regular)
{
    if (regular) {
        for (;;) {
            int64_t n = gen_os::copy_range(fd1, fd2, 1 << 30);
            if (n == 0)
                return 0;
            if (n < 0)
                break;   // not offered here, or a failure the buffer copy meets again
        }
    }
    return copy_blocks(fd1, src, fd2, dst);
}

// The file that is to replace dst once it is complete: a new name beside
// dst (into tmp[cap]), created exclusively and never through a link, with
// permission perm and, when dst exists, its owner.  -1 when it cannot be
// made.
int open_beside(const char *dst, const gen_os::FileStat *old, uint32_t perm, char *tmp, size_t cap)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint32_t r = 0;
        if (!gen_os::random_bytes(&r, sizeof r))
            return -1;
        int n = snprintf(tmp, cap, "%s.%08x~", dst, (unsigned)r);
        if (n < 0 || (size_t)n >= cap) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = gen_os::create_new(tmp, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        gen_os::FileStat now;
        bool owner_ok = !old || (gen_os::fstat(fd, &now) && now.uid == old->uid && now.gid == old->gid) ||
                        gen_os::fchown(fd, old->uid, old->gid);
        if (!owner_ok || !gen_os::fchmod(fd, perm)) {
            int err = errno;
            gen_os::close(fd);
            gen_os::unlink(tmp);
            errno = err;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether dst is replaced by a new file (true) or written in place: a
// symbolic link, a file with other names or a device is written in place,
// so that every name of it sees the new bytes (unless the name itself is
// to be replaced, as when a file is moved).
bool replaces_name(const char *dst, bool exists, const gen_os::FileStat &old, bool move)
{
    if (!exists || move)
        return true;
    uint64_t links = 0;
    return old.kind == gen_os::Kind::file && gen_os::link_count(dst, &links) && links == 1 &&
           gen__unix_access(dst, 2) == 0;
}

}  // namespace

namespace gen_fs_files {

int copy_file(const char *src, const char *dst, bool move, bool in_tree)
{
    if (strcmp(src, dst) == 0)
        return 0;
    int fd1 = gen_os::open(src, gen_os::kRead);
    if (!GEN_ASSERT(fd1 >= 0)) {
        int err = errno;
        GEN_FS_SYSERR("open", err);
        file_error(err, src);
        return GEN_FS_NO_READ_OPEN;
    }
    // Another name of the source (a hard link, a symbolic link, "d/./f"):
    // truncating the target would empty the source, and there is nothing
    // to copy.
    gen_os::FileStat sst, tst;
    bool have_src = gen_os::fstat(fd1, &sst);
    if (have_src && gen_os::stat(dst, &tst) && same_file(sst, tst)) {
        gen_os::close(fd1);
        return 0;
    }
    gen_os::FileStat old;
    bool exists = gen_os::stat(dst, &old, false);
    bool replacing = replaces_name(dst, exists, old, move);
    uint32_t perm = 0664u & ~gen_os::umask_now();
    if (move && have_src)
        perm = sst.perm;
    else if (exists && old.kind == gen_os::Kind::file)
        perm = old.perm;

    char tmp[4096];
    int fd2 = -1;
    // A new file of a tree copy is made at its name at once (there is no
    // old file to keep, and a failure removes it); the tree is synced as a
    // whole when the copy ends.
    bool fresh = false;
    if (in_tree && !exists) {
        fd2 = gen_os::create_new(dst, perm);
        fresh = fd2 >= 0 && (!move || gen_os::fchmod(fd2, perm));
        if (fd2 >= 0 && !fresh) {
            gen_os::close(fd2);
            gen_os::unlink(dst);
            fd2 = -1;
        }
        replacing = fresh ? false : replacing;
    }
    if (replacing && !fresh) {
        fd2 = open_beside(dst, exists && old.kind == gen_os::Kind::file ? &old : nullptr, perm, tmp, sizeof tmp);
        // A name beside that cannot be made (a directory that may not be
        // written, a name too long): the target is written in place when it
        // can be, as long as it is not to be moved there.
        if (fd2 < 0 && !move && exists)
            replacing = false;
    }
    if (!replacing && !fresh)
        fd2 = gen_os::open(dst, gen_os::kWrite | gen_os::kCreate | gen_os::kTruncate, 0664);
    if (!GEN_ASSERT(fd2 >= 0)) {
        int err = errno;
        GEN_FS_SYSERR("open", err);
        file_error(err, dst);
        gen_os::close(fd1);
        return GEN_FS_NO_WRITE_OPEN;
    }
    int st = copy_data(fd1, src, fd2, dst, have_src && sst.kind == gen_os::Kind::file);
    gen_os::close(fd1);
    // The new bytes are on the disk before they take the name.
    if (st == 0 && replacing && !gen_os::fsync(fd2)) {
        int err = errno;
        GEN_FS_SYSERR("fsync", err);
        file_error(err, dst);
        st = GEN_FS_WRITE;
    }
    // Write errors may show only when the file is closed.
    if (!gen_os::close(fd2) && st == 0) {
        int err = errno;
        GEN_FS_SYSERR("close", err);
        file_error(err, dst);
        st = GEN_FS_WRITE;
    }
    if (replacing) {
        if (st == 0 && gen__unix_rename(tmp, dst) != 0) {
            int err = errno;
            GEN_FS_SYSERR("rename", err);
            file_error(err, dst);
            st = GEN_FS_NO_WRITE_OPEN;
        }
        if (st != 0)
            gen_os::unlink(tmp);
    }
    if (fresh && st != 0)
        gen_os::unlink(dst);
    return st;
}

int write_replace(const char *path, const void *data, int64_t len)
{
    gen_os::FileStat old;
    bool exists = gen_os::stat(path, &old);
    uint32_t perm = exists && old.kind == gen_os::Kind::file ? old.perm : 0666u & ~gen_os::umask_now();
    // The name of a link is kept: the file it names is replaced.
    char real[4096];
    const char *target = path;
    gen_os::FileStat lst;
    if (gen_os::stat(path, &lst, false) && lst.kind == gen_os::Kind::link && exists &&
        gen_os::realpath(path, real, sizeof real))
        target = real;
    char tmp[4096];
    int fd = open_beside(target, exists && old.kind == gen_os::Kind::file ? &old : nullptr, perm, tmp, sizeof tmp);
    if (!GEN_ASSERT(fd >= 0)) {
        int err = errno;
        GEN_FS_SYSERR("open", err);
        file_error(err, path);
        return GEN_FS_NO_WRITE_OPEN;
    }
    int st = 0;
    const char *call = nullptr;
    if (!gen_os::write_full(fd, data, len))
        call = "write";
    else if (!gen_os::fsync(fd))
        call = "fsync";
    if (call) {
        int err = errno;
        GEN_FS_SYSERR(call, err);
        file_error(err, path);
        gen_os::close(fd);
        st = GEN_FS_WRITE;
    } else if (!gen_os::close(fd)) {
        int err = errno;
        GEN_FS_SYSERR("close", err);
        file_error(err, path);
        st = GEN_FS_WRITE;
    } else if (gen__unix_rename(tmp, target) != 0) {
        int err = errno;
        GEN_FS_SYSERR("rename", err);
        file_error(err, path);
        st = GEN_FS_NO_WRITE_OPEN;
    }
    if (st != 0)
        gen_os::unlink(tmp);
    return st;
}

}  // namespace gen_fs_files

namespace {

using gen_fs_files::copy_file;

// ---------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------

struct Entry {
    std::string name;
    gen_os::FileStat st;   // the entry itself, a link not followed
};

// The entries of the directory path (a final link is followed only for the
// root a caller named); 0 or 2006 after the reports.
int list_entries(const std::string &path, bool root, std::vector<Entry> &out)
{
    gen_os::Dir *dir = root ? gen_os::dir_open(path.c_str()) : gen_os::dir_open_nofollow(path.c_str());
    DirHandle listing(dir);
    if (!GEN_ASSERT(dir != GEN_NULLP))
        return list_error(errno, path.c_str());
    errno = 0;
    while (const char *n = gen_os::dir_next(dir)) {
        Entry e;
        e.name = n;
        if (!gen_os::dir_stat(dir, n, &e.st, false)) {
            if (errno == ENOENT)
                continue;   // gone since it was listed
            int err = errno;
            int result = -1;
            (void)GEN_ASSERT(result != -1);
            return stat_error(err, (path + "/" + e.name).c_str());
        }
        out.push_back(std::move(e));
    }
    return 0;
}

// The canonical form of path, also when its last component does not exist
// yet (its directory resolved, the leaf appended); "" when the directory
// cannot be resolved either.
std::string canonical(const std::string &path)
{
    char buf[4096];
    if (gen_os::realpath(path.c_str(), buf, sizeof buf))
        return buf;
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!gen_os::realpath(dir.c_str(), buf, sizeof buf))
        return "";
    std::string r = buf;
    if (r != "/")
        r += "/";
    return r + leaf;
}

// Makes the directory dst for a copy; an existing directory is taken.  0 or
// 2005 after the reports.
int make_target_dir(const char *dst, uint32_t perm)
{
    if (gen__unix_mkdir(dst, (int)perm) == 0)
        return 0;
    int err = errno;
    gen_os::FileStat st;
    if (err == EEXIST && gen_os::stat(dst, &st) && st.kind == gen_os::Kind::dir)
        return 0;
    GEN_FS_SYSERR("mkdir", err);
    file_error(err, dst);
    return GEN_FS_NO_MKDIR;
}

// Copies the symbolic link src as a link with the same text to dst.
int copy_link(const char *src, const char *dst)
{
    char text[4096];
    if (!gen_os::read_link(src, text, sizeof text)) {
        int err = errno;
        GEN_FS_SYSERR("readlink", err);
        file_error(err, src);
        return GEN_FS_READ;
    }
    if (!gen_os::make_link(text, dst)) {
        gen_os::FileStat st;
        if (errno == EEXIST && gen_os::stat(dst, &st, false) && st.kind == gen_os::Kind::link &&
            gen_os::unlink(dst) && gen_os::make_link(text, dst))
            return 0;
        int err = errno;
        GEN_FS_SYSERR("symlink", err);
        file_error(err, dst);
        return GEN_FS_NO_WRITE_OPEN;
    }
    return 0;
}

struct TreeCopy {
    std::string target_prefix;   // the normalised target with its "/"
    bool move;                   // keep permission bits, replace names
};

// Copies the directory src (already examined: st) into dst.
int copy_tree(TreeCopy &c, const std::string &src, const std::string &dst, const gen_os::FileStat &st, bool root)
{
    GEN_PASS(make_target_dir(dst.c_str(), 0775));
    std::vector<Entry> entries;
    GEN_PASS(list_entries(src, root, entries));
    for (const Entry &e : entries) {
        std::string from = src + "/" + e.name;
        std::string to = dst + "/" + e.name;
        // The target inside the source is not copied into itself.
        if ((from + "/").compare(0, c.target_prefix.size(), c.target_prefix) == 0)
            continue;
        char new_path[512];
        const char *path = from.size() > to.size() ? from.c_str() : to.c_str();
        if (!GEN_FITS(path, new_path))
            return GEN_FS_INTERNAL;
        int s = 0;
        switch (e.st.kind) {
        case gen_os::Kind::dir: s = copy_tree(c, from, to, e.st, false); break;
        case gen_os::Kind::link: s = copy_link(from.c_str(), to.c_str()); break;
        case gen_os::Kind::file: s = copy_file(from.c_str(), to.c_str(), c.move, true); break;
        case gen_os::Kind::other: break;   // pipes and devices hold no data to copy
        }
        if (s != 0) {
            GEN_TRACE();
            return s;
        }
    }
    if (c.move && gen__unix_chmod(dst.c_str(), (int)st.perm) != 0) {
        int err = errno;
        GEN_FS_SYSERR("chmod", err);
        file_error(err, dst.c_str());
        return GEN_FS_NO_MKDIR;
    }
    return 0;
}

int copy_dir(const char *path1, const char *path2, bool move)
{
    char new_path1[512], new_path2[512];
    if (!GEN_FITS(path1, new_path1) || !GEN_FITS(path2, new_path2))
        return GEN_FS_INTERNAL;
    gen_os::FileStat st;
    int result = gen_os::stat(path1, &st) ? (st.kind == gen_os::Kind::dir ? 2 : -2) : -1;
    if (!GEN_ASSERT(result != -1))
        return stat_error(errno, path1);
    GEN_PASS(gen__unix_adjust_path(path1, new_path1, 0));
    GEN_PASS(gen__unix_adjust_path(path2, new_path2, 0));
    if (result != 2) {
        GEN_PASS(copy_file(new_path1, new_path2, move));
        return 0;
    }
    return gen_fs_files::no_throw([&]() -> int {
        std::string src = new_path1, dst = new_path2;
        while (src.size() > 1 && src.back() == '/')
            src.pop_back();
        while (dst.size() > 1 && dst.back() == '/')
            dst.pop_back();
        // A tree is never copied into its own subtree (which would grow
        // while it is copied).
        std::string real_src = canonical(src), real_dst = canonical(dst);
        bool target_outside_source =
            real_src.empty() || real_dst.empty() ||
            !(real_dst == real_src || (real_dst + "/").compare(0, real_src.size() + 1, real_src + "/") == 0 ||
              real_src == "/");
        if (!GEN_ASSERT(target_outside_source))
            return GEN_FS_INTERNAL;
        TreeCopy c{dst + "/", move};
        GEN_PASS(copy_tree(c, src, dst, st, true));
        // The new files are on the disk before the copy counts as done.
        if (!gen_os::sync_fs(dst.c_str())) {
            int err = errno;
            GEN_FS_SYSERR("syncfs", err);
            file_error(err, dst.c_str());
            return GEN_FS_WRITE;
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// The pattern of the pattern copy
// ---------------------------------------------------------------------------

// The source path matches when the pieces of the pattern between its "*"
// are found in it in order, the first at the very start unless the pattern
// begins with "*"; both are compared in lower case.
bool wild_match(const char *text, const char *wild)
{
    char my_text[200], my_wild[200];
    while (*wild == ' ' || *wild == '\t')
        ++wild;
    size_t text_len = strlen(text);
    size_t wild_len = strlen(wild);
    while (wild_len > 0 && (wild[wild_len - 1] == ' ' || wild[wild_len - 1] == '\t'))
        --wild_len;
    if (!GEN_ASSERT(text_len < sizeof(my_text)) || !GEN_ASSERT(wild_len < sizeof(my_wild)))
        return false;
    for (size_t i = 0; i <= text_len; ++i)
        my_text[i] = (char)tolower((unsigned char)text[i]);
    for (size_t i = 0; i < wild_len; ++i)
        my_wild[i] = (char)tolower((unsigned char)wild[i]);
    my_wild[wild_len] = '\0';
    const char *t = my_text;
    const char *p = my_wild;
    bool anchored = *p != '*';
    while (*p) {
        while (*p == '*')
            ++p;
        if (!*p)
            break;
        const char *star = strchr(p, '*');
        std::string piece(p, star ? (size_t)(star - p) : strlen(p));
        if (!*t)
            return true;   // the path ran out while pieces remain
        if (anchored) {
            if (strncmp(t, piece.c_str(), piece.size()) != 0)
                return false;
            t += piece.size();
            anchored = false;
        } else {
            const char *hit = strstr(t, piece.c_str());
            if (!hit)
                return false;
            t = hit + piece.size();
        }
        p += piece.size();
    }
    return true;
}

int copy_wild(const std::string &from, const std::string &to, const char *pattern, int *count)
{
    const char *path1 = from.c_str();
    const char *path2 = to.c_str();
    char new_path1[500], new_path2[500];
    if (!GEN_FITS(path1, new_path1) || !GEN_FITS(path2, new_path2))
        return GEN_FS_INTERNAL;
    if (!wild_match(path1, pattern))
        return 0;
    gen_os::FileStat st;
    int result = gen_os::stat(path1, &st, false) ? (st.kind == gen_os::Kind::dir ? 2 : -2) : -1;
    if (!GEN_ASSERT(result != -1))
        return stat_error(errno, path1);
    if (result == 2) {
        GEN_PASS(make_target_dir(path2, 0775));
        std::vector<Entry> entries;
        GEN_PASS(list_entries(from, false, entries));
        for (const Entry &e : entries)
            GEN_PASS(copy_wild(from + "/" + e.name, to + "/" + e.name, pattern, count));
        return 0;
    }
    if (st.kind == gen_os::Kind::link)
        GEN_PASS(copy_link(path1, path2));
    else
        GEN_PASS(copy_file(path1, path2, false));
    if (GEN_PTR_OK(count))
        ++*count;
    return 0;
}

// ---------------------------------------------------------------------------
// Deleting
// ---------------------------------------------------------------------------

// A path whose last component is empty, "." or ".." names no entry that
// can be deleted (and "." would be the working directory itself).
int name_check(const char *path, unsigned char *ok_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(ok_p), GEN_FS_INTERNAL);
    const char *slash = strrchr(path, '/');
    const char *leaf = slash ? slash + 1 : path;
    bool ok = !(strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0 || (slash && leaf[0] == '\0'));
    *ok_p = ok ? 1 : 0;
    if (!GEN_ASSERT(ok)) {
        file_error(EINVAL, path);
        return GEN_FS_INTERNAL;
    }
    return 0;
}

// The arguments of a tree deletion: a path that names an entry and fits
// the path buffers, mode 0 (the tree) or 1 (what is in it).
int deldir_check(char *path, int mode)
{
    unsigned char ok = 0;
    GEN_PASS(name_check(path, &ok));
    char new_path[512];
    if (!GEN_FITS(path, new_path))
        return GEN_FS_INTERNAL;
    if (mode != 0 && mode != 1) {
        (void)GEN_ASSERT(mode & 0);
        return GEN_FS_INTERNAL;
    }
    return 0;
}

int unlink_reported(const char *path)
{
    if (gen_os::unlink(path))
        return 0;
    int err = errno;
    int status = -1;
    (void)GEN_ASSERT(status == 0);
    GEN_FS_SYSERR("unlink", err);
    file_error(err, path);
    return GEN_FS_NO_DELETE;
}

// Removes the directory path (not a link) with everything in it; links in
// it are removed as links.
int remove_dir(const std::string &path)
{
    std::vector<std::string> dirs;
    {
        gen_os::Dir *dir = gen_os::dir_open_nofollow(path.c_str());
        DirHandle listing(dir);
        if (!GEN_ASSERT(dir != GEN_NULLP))
            return list_error(errno, path.c_str());
        for (;;) {
            gen_os::Kind kind = gen_os::Kind::other;
            const char *n = gen_os::dir_next_kind(dir, &kind);
            if (!n) {
                if (errno == 0)
                    break;
                int err = errno;
                int result = -1;
                (void)GEN_ASSERT(result != -1);
                return stat_error(err, path.c_str());
            }
            if (kind == gen_os::Kind::dir) {
                dirs.push_back(path + "/" + n);
                continue;
            }
            if (!gen_os::dir_remove(dir, n, false) && errno != ENOENT) {
                int err = errno;
                std::string child = path + "/" + n;
                GEN_FS_SYSERR("unlink", err);
                file_error(err, child.c_str());
                return GEN_FS_NO_DELETE;
            }
        }
    }
    for (const std::string &d : dirs)
        GEN_PASS(remove_dir(d));
    if (!gen_os::rmdir(path.c_str())) {
        int err = errno;
        GEN_FS_SYSERR("rmdir", err);
        file_error(err, path.c_str());
        return GEN_FS_NO_RMDIR;
    }
    return 0;
}

// Removes the file, link or tree at path.
int remove_path(char *path)
{
    gen__unix_fix_path_slashes(path);
    gen_os::FileStat st;
    int result = gen_os::stat(path, &st, false) ? 0 : -1;
    if (!GEN_ASSERT(result != -1))
        return stat_error(errno, path);
    if (st.kind != gen_os::Kind::dir) {
        if (!gen_os::unlink(path)) {
            int err = errno;
            GEN_FS_SYSERR("unlink", err);
            file_error(err, path);
            return GEN_FS_NO_DELETE;
        }
        return 0;
    }
    return gen_fs_files::no_throw([&] { return remove_dir(path); });
}

// Empties the directory path (not through a link); -1 when it is no
// directory.
int empty_dir(const char *path)
{
    gen_os::FileStat st;
    int result = gen_os::stat(path, &st, false) ? (st.kind == gen_os::Kind::dir ? 2 : -2) : -1;
    if (!GEN_ASSERT(result != -1))
        return stat_error(errno, path);
    if (!GEN_ASSERT(result == 2))
        return -1;
    return gen_fs_files::no_throw([&]() -> int {
        std::vector<Entry> entries;
        GEN_PASS(list_entries(path, false, entries));
        for (const Entry &e : entries) {
            std::string child = std::string(path) + "/" + e.name;
            if (e.st.kind != gen_os::Kind::dir) {
                GEN_PASS(unlink_reported(child.c_str()));
                continue;
            }
            int status = remove_dir(child);
            (void)GEN_ASSERT(status == 0);
        }
        return 0;
    });
}

// Whether the path exists (a link, even a dangling one, counts); a path
// that cannot be examined for another reason than its absence counts as
// existing, so that the failure is reported.
bool exists_nofollow(const char *path)
{
    gen_os::FileStat st;
    return gen_os::stat(path, &st, false) || (errno != ENOENT && errno != ENOTDIR);
}

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

struct TimeWalk {
    int kind;
    int64_t oldest;
    int64_t newest;
};

int visit_times(TimeWalk &w, const std::string &path, bool root)
{
    int64_t t[3];
    int result = gen_os::stat_times(path.c_str(), root, &t[0], &t[1], &t[2]) ? 0 : -1;
    if (!GEN_ASSERT(result != -1))
        return stat_error(errno, path.c_str());
    int64_t v = t[w.kind];
    w.oldest = std::min(w.oldest, v);
    w.newest = std::max(w.newest, v);
    gen_os::FileStat st;
    if (!gen_os::stat(path.c_str(), &st, !root ? false : true) || st.kind != gen_os::Kind::dir)
        return 0;
    std::vector<Entry> entries;
    GEN_PASS(list_entries(path, root, entries));
    for (const Entry &e : entries)
        GEN_PASS(visit_times(w, path + "/" + e.name, false));
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__fs_copy_file(const char *path1, const char *path2)
{
    GEN_CHECK(GEN_PTR_OK(path1) && GEN_PTR_OK(path2), GEN_FS_INTERNAL);
    return gen_fs_files::no_throw([&] { return copy_file(path1, path2, false); });
}

GEN_API int gen__fs_copy_dir(const char *path1, const char *path2)
{
    GEN_CHECK(GEN_PTR_OK(path1) && GEN_PTR_OK(path2), GEN_FS_INTERNAL);
    GEN_PASS(copy_dir(path1, path2, false));
    return 0;
}

GEN_API int gen__fs_copy_wild(const char *path1, const char *path2, const char *pattern, int *count)
{
    GEN_CHECK(GEN_PTR_OK(path1) && GEN_PTR_OK(path2) && GEN_PTR_OK(pattern), GEN_FS_INTERNAL);
    GEN_PASS(gen_fs_files::no_throw([&] { return copy_wild(path1, path2, pattern, count); }));
    return 0;
}

GEN_API int gen__fs_comp_files(const char *path1, const char *path2)
{
    if (!GEN_ASSERT(GEN_PTR_OK(path1) && GEN_PTR_OK(path2)))
        return 0;
    int fd1 = gen_os::open(path1, gen_os::kRead);
    if (!GEN_ASSERT(fd1 >= 0)) {
        int err = errno;
        GEN_FS_SYSERR("open", err);
        file_error(err, path1);
        return 0;
    }
    int fd2 = gen_os::open(path2, gen_os::kRead);
    if (!GEN_ASSERT(fd2 >= 0)) {
        int err = errno;
        GEN_FS_SYSERR("open", err);
        file_error(err, path2);
        gen_os::close(fd1);
        return 0;
    }
    std::unique_ptr<char[]> mem(new (std::nothrow) char[2 * kBlock]);
    int same = mem ? 1 : 0;
    while (same) {
        int64_t n1 = gen_os::read_full(fd1, mem.get(), kBlock);
        int64_t n2 = gen_os::read_full(fd2, mem.get() + kBlock, kBlock);
        if (n1 < 0 || n2 < 0 || n1 != n2 || memcmp(mem.get(), mem.get() + kBlock, (size_t)n1) != 0)
            same = 0;
        else if (n1 == 0)
            break;
    }
    gen_os::close(fd1);
    gen_os::close(fd2);
    return same;
}

GEN_API int gen__fs_deldir(char *path, int mode)
{
    if (int bad = deldir_check(path, mode); bad != 0)
        return bad;
    if (!path[0] || !exists_nofollow(path))
        return 0;
    int st = mode == 0 ? remove_path(path) : empty_dir(path);
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__fs_deldir_silent(char *path, int mode)
{
    GEN_CHECK(GEN_PTR_OK(path), GEN_FS_INTERNAL);
    if (int bad = deldir_check(path, mode); bad != 0)
        return bad;
    gen_os::FileStat st;
    if (!path[0] || !exists_nofollow(path))
        return 0;
    if (!gen_os::stat(path, &st, false))
        (void)remove_path(path);   // reports why it cannot be examined
    else if (st.kind != gen_os::Kind::dir)
        gen_os::unlink(path);
    else if (mode == 0)
        (void)remove_path(path);
    else
        (void)empty_dir(path);
    return 0;
}

GEN_API int gen__fs_rename(const char *path1, const char *path2)
{
    GEN_CHECK(GEN_PTR_OK(path1) && GEN_PTR_OK(path2), GEN_FS_INTERNAL);
    // rename replaces an existing target in one step; the old target is
    // never removed first.
    if (gen__unix_rename(path1, path2) == 0)
        return 0;
    int err = errno;
    gen_os::FileStat st;
    if (err == EXDEV && gen_os::stat(path1, &st, false)) {
        // Another file system: copy (with the permission bits), then delete.
        if (st.kind == gen_os::Kind::link)
            GEN_PASS(copy_link(path1, path2));
        else
            GEN_PASS(copy_dir(path1, path2, true));
        char new_path[512];
        if (!GEN_FITS(path1, new_path))
            return GEN_FS_INTERNAL;
        memcpy(new_path, path1, strlen(path1) + 1);
        if (st.kind == gen_os::Kind::dir)
            GEN_PASS(gen__fs_deldir(new_path, 0));
        else
            (void)gen_os::unlink(path1);
        return 0;
    }
    GEN_FS_SYSERR("rename", err);
    gen__log_write("INTERNAL", GEN_KEY("gen_fs", 1159, "Error when renaming %s to %s"), path1, path2);
    return GEN_FS_RENAME;
}

GEN_API int gen__fs_create_dir(const char *path, uint16_t perm, unsigned char create_file, int *fd_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && (!create_file || GEN_PTR_OK(fd_p)), GEN_FS_INTERNAL);
    char new_path[512];
    if (!GEN_FITS(path, new_path))
        return GEN_FS_INTERNAL;
    int status = gen__unix_adjust_path(path, new_path, 0);
    if (!GEN_ASSERT(status == 0)) {
        GEN_TRACE();
        return status;
    }
    // The part that is not created: "//host/" or the leading "/".
    size_t skip = 0;
    if (new_path[0] == '/' && new_path[1] == '/') {
        const char *host_end = strchr(new_path + 2, '/');
        skip = host_end ? (size_t)(host_end - new_path) + 1 : strlen(new_path);
    } else if (new_path[0] == '/') {
        skip = 1;
    }
    unsigned char user_mask = 0;
    int mode = perm;
    if (gen__cfg_get_bool_cp("get_user_dir_mask", -1, &user_mask, nullptr) == 1 && user_mask)
        mode = 0777;

    std::string built(new_path, skip);
    std::vector<std::string> parts;
    {
        std::string rest = new_path + skip;
        size_t at = 0;
        while (at <= rest.size()) {
            size_t slash = rest.find('/', at);
            std::string c = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (!c.empty())
                parts.push_back(c);
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
    }
    const void *ptr = parts.empty() ? nullptr : parts.front().c_str();
    GEN_CHECK(ptr != GEN_NULLP, GEN_FS_INTERNAL);
    for (size_t i = 0; i < parts.size(); ++i) {
        built += parts[i];
        bool last = i + 1 == parts.size();
        if (last && create_file) {
            int fd = gen_os::open(built.c_str(), gen_os::kRead | gen_os::kWrite | gen_os::kCreate | gen_os::kTruncate,
                                  (uint32_t)mode);
            if (fd < 0) {
                int err = errno;
                GEN_FS_SYSERR("open", err);
                file_error(err, built.c_str());
                return GEN_FS_NO_CREATE_FINAL;
            }
            *fd_p = fd;
            return 0;
        }
        gen_os::FileStat st;
        if (!gen_os::stat(built.c_str(), &st) && gen__unix_mkdir(built.c_str(), mode) != 0) {
            int err = errno;
            // Another process may have made it meanwhile.
            if (!(err == EEXIST && gen_os::stat(built.c_str(), &st) && st.kind == gen_os::Kind::dir)) {
                GEN_FS_SYSERR("mkdir", err);
                file_error(err, built.c_str());
                return GEN_FS_NO_MKDIR;
            }
        }
        built += "/";
    }
    if (GEN_PTR_OK(fd_p))
        *fd_p = -1;
    return 0;
}

GEN_API int gen__fs_create_dir2(const char *path, uint16_t perm, unsigned char create_file, int *fd_p,
                                unsigned char parent_only)
{
    if (!parent_only)
        return gen__fs_create_dir(path, perm, create_file, fd_p);
    GEN_CHECK(GEN_PTR_OK(path), GEN_FS_INTERNAL);
    char buf[513];
    if (!GEN_FITS(path, buf))
        return GEN_FS_INTERNAL;
    memcpy(buf, path, strlen(path) + 1);
    char *cut = nullptr;
    for (char *p = buf; *p; ++p)
        if (*p == '/' || *p == '\\')
            cut = p;
    if (!cut)
        return 0;
    cut[1] = '\0';
    if (buf[0])
        (void)gen__fs_create_dir(buf, 0777, 0, nullptr);
    return 0;
}

GEN_API int gen__fs_dir_time(const char *path, int kind, int64_t *oldest_p, int64_t *newest_p)
{
    GEN_CHECK(GEN_PTR_OK(path), GEN_FS_INTERNAL);
    int mode = kind;
    if (!(mode >= 0 && mode <= 2)) {
        (void)GEN_ASSERT(mode & 0);
        return GEN_FS_INTERNAL;
    }
    int64_t now = 0;
    int msec = 0;
    gen_os::clock_now(&now, &msec);
    TimeWalk w{kind, now, 0};
    GEN_PASS(gen_fs_files::no_throw([&] { return visit_times(w, path, true); }));
    if (GEN_PTR_OK(oldest_p))
        *oldest_p = w.oldest;
    if (GEN_PTR_OK(newest_p))
        *newest_p = w.newest;
    return 0;
}

GEN_API int gen__fs_check_overwrite(const char *path, unsigned char overwrite)
{
    GEN_CHECK(GEN_PTR_OK(path), GEN_FS_INTERNAL);
    gen_os::FileStat st;
    if (!gen_os::stat(path, &st, false))
        return 0;
    if (st.kind != gen_os::Kind::dir) {
        if (!overwrite)
            return GEN_FS_IS_FILE;
        GEN_PASS(unlink_reported(path));
        return 0;
    }
    if (!overwrite)
        return GEN_FS_IS_DIR;
    char new_path[512];
    if (!GEN_FITS(path, new_path))
        return GEN_FS_INTERNAL;
    memcpy(new_path, path, strlen(path) + 1);
    GEN_PASS(gen__fs_deldir(new_path, 0));
    return 0;
}

GEN_API int gen__fs_access_lwr_modify(char *path)
{
    if (!GEN_ASSERT(GEN_PTR_OK(path)))
        return 1;
    int size = gen__fs_file_size(path);
    if (gen__fs_file_type(path) != 0)
        return size < 1 ? 1 : 0;
    char lwr_path[513];
    if (!GEN_FITS(path, lwr_path))
        return 1;
    int len = (int)strlen(path);
    if (!GEN_ASSERT(len > 0))
        return 1;
    memcpy(lwr_path, path, (size_t)len + 1);
    unsigned char last = (unsigned char)lwr_path[len - 1];
    if (!(last >= 'A' && last <= 'Z'))
        return 1;
    lwr_path[len - 1] = (char)(last - 'A' + 'a');
    if (gen__fs_file_type(lwr_path) == 0)
        return 1;
    path[len - 1] = lwr_path[len - 1];
    return gen__fs_file_size(path) < 1 ? 1 : 0;
}

GEN_API int gen__fs_is_file_path(const char *path, unsigned char *flag_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(flag_p), GEN_FS_INTERNAL);
    *flag_p = (strchr(path, '/') || strchr(path, '\\')) ? 1 : 0;
    return 0;
}

}  // extern "C"
