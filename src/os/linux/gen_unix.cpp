// OS call wrappers: descriptors, file tests, directory listing, environment,
// path separators, time and the identity of user, machine and system (the
// start of other programs and the process queries are gen_unix_process.cpp).
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_unix.h"
#include "gen/gen_ombra.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

#define K_PATH_TOO_LONG GEN_KEY("gen_unix", 2155, "Path length exceeds %d symbols, path: %s")
#define K_NOT_EXIST     GEN_KEY("gen_unix", 1422, "%s does not exist")

constexpr int kPathBuf = 512;   // path buffers: 511 characters and the terminator

// Wrappers refuse pointers that fail the pointer rule the way the kernel
// refuses unmapped ones, without touching them.
inline bool bad_ptr(const void *p)
{
    if (GEN_PTR_OK(p))
        return false;
    errno = EFAULT;
    return true;
}

// Copies at most cap - 1 bytes of src into dst and terminates it.
void copy_cut(char *dst, size_t cap, const char *src)
{
    // cap must be at least 1, since cap - 1 would wrap round for 0. With cap 5, "abcdef" becomes
    // "abcd".
    size_t n = strlen(src);
    if (n > cap - 1)
        n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Set by gen__unix_start_sockets and not cleared again.
bool g_sockets_started = false;

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Thin wrappers
// ---------------------------------------------------------------------------

GEN_API int gen__unix_open(const char *path, int flags)
{
    if (bad_ptr(path))
        return -1;
    return open(path, flags);
}

// mode matters only when flags make the call create a file, and the umask narrows it.
GEN_API int gen__unix_open_mode(const char *path, int flags, int mode)
{
    if (bad_ptr(path))
        return -1;
    return open(path, flags, (mode_t)mode);
}

GEN_API int gen__unix_close(int fd)
{
    // A negative descriptor counts as already closed, so cleanup code can call this without a
    // test.
    return fd < 0 ? 0 : close(fd);
}

GEN_API int64_t gen__unix_read(int fd, void *buf, int64_t count)
{
    if (bad_ptr(buf))
        return -1;
    // Cast to size_t, a negative count would turn into a huge one, so it is refused first.
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    return read(fd, buf, (size_t)count);
}

// One plain write: it may take fewer bytes than count, and an interruption comes back as -1 with
// EINTR. The caller has to loop where everything must go out.
GEN_API int64_t gen__unix_write(int fd, const void *buf, int64_t count)
{
    if (bad_ptr(buf))
        return -1;
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    return write(fd, buf, (size_t)count);
}

GEN_API int64_t gen__unix_lseek(int fd, int64_t offset, int origin)
{
    return lseek(fd, (off_t)offset, origin);
}

GEN_API int gen__unix_dup2(int fd, int fd2)
{
    return dup2(fd, fd2);
}

GEN_API int gen__unix_mkdir(const char *path, int mode)
{
    if (bad_ptr(path))
        return -1;
    int rc = mkdir(path, (mode_t)mode);
    // With a umask of 022, a mode of 0777 would leave 0755; this call sets 0777. Its failure is
    // ignored, since the directory does exist.
    if (rc == 0)
        (void)chmod(path, (mode_t)mode);   // the umask must not narrow the permission
    return rc;
}

GEN_API int gen__unix_chmod(const char *path, int mode)
{
    if (bad_ptr(path))
        return -1;
    return chmod(path, (mode_t)mode);
}

GEN_API int gen__unix_unlink(const char *path)
{
    if (bad_ptr(path))
        return -1;
    return unlink(path);
}

GEN_API int gen__unix_chdir(const char *path)
{
    if (bad_ptr(path))
        return -1;
    return chdir(path);
}

// rename(2) replaces an existing target atomically; removing the target
// first would lose it when the rename then fails.
GEN_API int gen__unix_rename(const char *old_path, const char *new_path)
{
    if (bad_ptr(old_path) || bad_ptr(new_path))
        return -1;
    return rename(old_path, new_path);
}

GEN_API int gen__unix_access(const char *path, int mode)
{
    if (bad_ptr(path))
        return -1;
    return access(path, mode);
}

// access tests the real user id, not the effective one. The result is 0 when reading is allowed
// and -1 otherwise, also for a missing path.
GEN_API int gen__unix_check_read_access(const char *path)
{
    return gen__unix_access(path, R_OK);
}

GEN_API int gen__unix_check_write_access(const char *path)
{
    return gen__unix_access(path, W_OK);
}

GEN_API int gen__unix_close_socket(int sock)
{
    return close(sock);
}

GEN_API void gen__unix_sleep(int seconds)
{
    if (seconds <= 0)
        return;
    struct timespec req = {seconds, 0};
    // nanosleep stores the time left in its second argument, here the request itself, so an
    // interrupted 10 seconds goes on with the rest and does not start anew.
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}

// An empty value counts as not set, so callers need to test for null only and may rely on at least
// one character.
GEN_API const char *gen__unix_getenv(const char *name)
{
    if (!GEN_PTR_OK(name) || !*name)
        return nullptr;
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

// One buffer for all callers: each call overwrites the directory handed out before.
static char g_cwd[513];

GEN_API const char *gen__unix_getcwd(void)
{
    // A directory of more than 512 characters does not fit and gives null with ERANGE.
    return getcwd(g_cwd, sizeof(g_cwd)) ? g_cwd : nullptr;
}

static char g_username[100];

// Asks the password database for the effective user, then LOGNAME, then USER. Returns 0 even when
// no name is found, so the caller has to test *name_p for null.
GEN_API int gen__unix_get_username(const char **name_p)
{
    GEN_CHECK(GEN_PTR_OK(name_p), GEN_UNIX_INTERNAL);
    const char *name = nullptr;
    struct passwd pw, *found = nullptr;
    char pwbuf[16384];
    if (getpwuid_r(geteuid(), &pw, pwbuf, sizeof(pwbuf), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        name = found->pw_name;
    if (!name)
        name = gen__unix_getenv("LOGNAME");
    if (!name)
        name = gen__unix_getenv("USER");
    // A name that does not fit the buffer cannot be handed out whole.
    if (name && strlen(name) < sizeof(g_username)) {
        // name may point into pwbuf, which ends with this function, so the text moves to the
        // static buffer. The length was tested just above.
        strcpy(g_username, name);
        *name_p = g_username;
    } else {
        *name_p = nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// File tests
// ---------------------------------------------------------------------------

GEN_API int gen__unix_check_stat(const char *path, int *result)
{
    // The return value speaks of the arguments alone. What stat said, 0 or -1, is in *result, and
    // errno still holds the reason.
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(result), GEN_UNIX_INTERNAL);
    struct stat st;
    *result = stat(path, &st);
    return 0;
}

// A flag of 0 means that stat failed, which covers a path behind a directory without search
// permission as well as a missing one.
GEN_API int gen__unix_check_existance(const char *path, unsigned char *flag)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(flag), GEN_UNIX_INTERNAL);
    struct stat st;
    *flag = stat(path, &st) == 0 ? 1 : 0;
    return 0;
}

// *result_p becomes 2 for a directory, -2 for anything else that exists and -1 when stat fails.
// Links are followed. gen__unix_opendir relies on these values.
GEN_API int gen__unix_path_is_dir(const char *path, int *result_p)
{
    GEN_CHECK(path != GEN_NULLP, GEN_UNIX_INTERNAL);
    GEN_CHECK(result_p != GEN_NULLP, GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(result_p), GEN_UNIX_INTERNAL);
    struct stat st;
    if (stat(path, &st) != 0)
        *result_p = -1;
    else
        *result_p = S_ISDIR(st.st_mode) ? 2 : -2;
    return 0;
}

// 0 when there is nothing to be found, 1 for any entry other than a directory, 2 for a directory.
GEN_API int gen__unix_file_type(const char *path)
{
    struct stat st;
    if (!GEN_PTR_OK(path) || stat(path, &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

// Each output may be null when it is not wanted. A failing stat still returns 0; the sign of it is
// a size of -1, with the other outputs left as they were.
GEN_API int gen__unix_file_info(const char *path, int32_t *size, int32_t *mode,
                                int64_t *atime, int64_t *mtime, int64_t *ctime)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_OPT_PTR_OK(size) && GEN_OPT_PTR_OK(mode) &&
              GEN_OPT_PTR_OK(atime) && GEN_OPT_PTR_OK(mtime) && GEN_OPT_PTR_OK(ctime),
              GEN_UNIX_INTERNAL);
    if (size)
        *size = -1;
    struct stat st;
    if (stat(path, &st) != 0) {
        GEN_SYSERR("stat");
        return 0;
    }
    // A size beyond the 32-bit range cannot be given: it stays -1.
    if (size && st.st_size <= INT32_MAX)
        *size = (int32_t)st.st_size;
    // The whole st_mode, file type bits included, not just the permission.
    if (mode)
        *mode = (int32_t)st.st_mode;
    if (atime)
        *atime = (int64_t)st.st_atime;
    if (mtime)
        *mtime = (int64_t)st.st_mtime;
    if (ctime)
        *ctime = (int64_t)st.st_ctime;
    return 0;
}

}  // extern "C"

namespace {

// Makes path absolute against the current directory and removes empty,
// "." and ".." components and a trailing "/", without consulting the file
// system beyond the current directory.  False when the result does not fit
// a path buffer.
bool absolute_path(const char *path, char out[kPathBuf])
{
    std::string full;
    // Building the string can throw, and the callers are C functions, so an exception ends here as
    // false.
    try {
        if (path[0] != '/') {
            char cwd[4096];
            if (!getcwd(cwd, sizeof(cwd)))
                return false;
            full = cwd;
            full += '/';
        }
        full += path;
    } catch (...) {
        return false;
    }
    size_t len = 0;   // length of out so far; out holds "/a/b" without a trailing "/"
    std::string_view rest(full);
    while (!rest.empty()) {
        size_t cut = rest.find('/');
        std::string_view part = rest.substr(0, cut);
        // After the last component there is no "/", and rest becomes empty, which ends the loop.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".")
            continue;
        // Walks back over the last component and its "/": "/a/b" becomes "/a". At the root len is
        // 0 already and stays 0, so "/.." is "/".
        if (part == "..") {
            while (len > 0 && out[len - 1] != '/')
                --len;
            if (len > 0)
                --len;   // drop the "/" too
            continue;
        }
        // Counts the "/" and the new part and keeps one byte for the terminator, so the longest
        // result has 511 characters.
        if (len + 1 + part.size() >= (size_t)kPathBuf)
            return false;
        out[len++] = '/';
        memcpy(out + len, part.data(), part.size());
        len += part.size();
    }
    // All components have cancelled out, as in "/a/..": the result is the root.
    if (len == 0)
        out[len++] = '/';
    out[len] = '\0';
    return true;
}

}  // namespace

extern "C" {

// Compares by text after normalising: "/a/./b" matches "/a/c/../b", but a link and its target do
// not match. A path that cannot be normalised gives 0, not an error.
GEN_API int gen__unix_match_paths(const char *src_path, const char *dest_path, unsigned char *match_p)
{
    GEN_CHECK(GEN_OPT_PTR_OK(src_path) && GEN_OPT_PTR_OK(dest_path), GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_NONEMPTY(src_path) && GEN_NONEMPTY(dest_path) && GEN_PTR_OK(match_p),
              GEN_UNIX_INTERNAL);
    // Each is filled only when its absolute_path call succeeds; the order of the && terms keeps
    // strcmp away from a buffer that was not.
    char a[kPathBuf], b[kPathBuf];
    *match_p = absolute_path(src_path, a) && absolute_path(dest_path, b) && strcmp(a, b) == 0;
    return 0;
}

GEN_API int gen__unix_fs_same(const char *src_path, const char *dest_path, unsigned char *match_p)
{
    GEN_CHECK(GEN_PTR_OK(src_path) && GEN_PTR_OK(dest_path) && GEN_PTR_OK(match_p),
              GEN_UNIX_INTERNAL);
    // Equal texts match at once, without needing the current directory or the length limit of the
    // path buffers.
    if (strcmp(src_path, dest_path) == 0) {
        *match_p = 1;
        return 0;
    }
    GEN_PASS(gen__unix_match_paths(src_path, dest_path, match_p));
    return 0;
}

// ---------------------------------------------------------------------------
// Directory listing
// ---------------------------------------------------------------------------

struct gen_unix_dir {
    void *block;          // the allocation the handle lies in
    DIR *dp;
    // Entries refer to their names here by offset, since growing the buffer may move it.
    char *names;          // every name read so far, each terminated
    int32_t names_cap;
    int32_t names_len;
    // The single entry that each gen__unix_readdir fills again, so its pointer is good until the
    // next call.
    gen_unix_dirent ent;
};

// Returns a handle to be ended with gen__unix_closedir, or null with errno.
GEN_API gen_unix_dir *gen__unix_opendir(const char *path)
{
    if (!GEN_PTR_OK(path)) {
        errno = EINVAL;
        return nullptr;
    }
    // Accepts at most 260 characters, and strnlen looks no further than 261 bytes.
    if (strnlen(path, 261) >= 261) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int kind = 0;
    if (gen__unix_path_is_dir(path, &kind) != 0 || kind != 2) {
        // For a kind of -1 the errno of the failed stat is left in place.
        if (kind == -2)
            errno = ENOTDIR;
        return nullptr;
    }
    DIR *dp = opendir(path);
    if (!dp) {
        // Reduces the possible reasons to three; missing permission, for example, is reported as
        // EINVAL.
        errno = (errno == ENOENT || errno == ENOTDIR) ? ENOENT : errno == ENOMEM ? ENOMEM : EINVAL;
        return nullptr;
    }
    static_assert(alignof(gen_unix_dir) <= GEN_MEM_ALIGN, "tracked blocks hold the handle");
    void *block = GEN_CALLOC(1, sizeof(gen_unix_dir));
    if (!GEN_PTR_OK(block)) {
        closedir(dp);
        errno = ENOMEM;
        return nullptr;
    }
    auto *dir = static_cast<gen_unix_dir *>(block);
    // names and its two counters are not set here: the code relies on the zeroed block, so the
    // first read finds a capacity of 0 and allocates.
    dir->block = block;
    dir->dp = dp;
    return dir;
}

// Hands out every entry, "." and ".." included. Null comes at the end and on an error.
GEN_API gen_unix_dirent *gen__unix_readdir(gen_unix_dir *dir)
{
    if (!GEN_PTR_OK(dir) || !dir->dp) {
        errno = EBADF;
        return nullptr;
    }
    struct dirent *de = readdir(dir->dp);
    if (!de)
        return nullptr;
    size_t name_len = strlen(de->d_name);
    // A name longer than the field is cut; the cut form goes into both the entry and the names
    // buffer.
    if (name_len > sizeof(dir->ent.d_name) - 1)
        name_len = sizeof(dir->ent.d_name) - 1;
    int32_t len = (int32_t)name_len;
    if (dir->names_len + len + 1 > dir->names_cap) {
        // Starts with 128 bytes, or more for a longer first name, and doubles: with 120 used and a
        // name of 20, 141 bytes are needed and the capacity becomes 256. The 64-bit type lets the
        // doubling pass INT32_MAX, where it is refused.
        int64_t cap = dir->names_cap ? dir->names_cap : (len + 1 > 128 ? len + 1 : 128);
        while (dir->names_len + len + 1 > cap)
            cap *= 2;
        if (cap > INT32_MAX) {
            errno = ENOMEM;
            return nullptr;
        }
        char *grown = (char *)GEN_REALLOC(dir->names, cap);
        if (!GEN_PTR_OK(grown)) {
            // The old buffer is gone with the failed reallocation.
            dir->names = nullptr;
            dir->names_cap = dir->names_len = 0;
            errno = ENOMEM;
            return nullptr;
        }
        dir->names = grown;
        dir->names_cap = (int32_t)cap;
    }
    memcpy(dir->names + dir->names_len, de->d_name, len);
    dir->names[dir->names_len + len] = '\0';
    // The offset of this name in names, taken before names_len moves past it.
    dir->ent.d_pos = dir->names_len;
    dir->ent.d_namlen = len;
    memcpy(dir->ent.d_name, de->d_name, len);
    dir->ent.d_name[len] = '\0';
    dir->names_len += len + 1;
    return &dir->ent;
}

GEN_API int gen__unix_closedir(gen_unix_dir *dir)
{
    if (!GEN_PTR_OK(dir)) {
        errno = EBADF;
        return -1;
    }
    if (dir->dp)
        closedir(dir->dp);
    // names has to go before the block, since the pointer to it is stored there.
    if (dir->names)
        GEN_FREE(dir->names);
    GEN_FREE(dir->block);
    return 0;
}

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

static char g_env_buf[15360];   // the last assignment "name=value"

GEN_API int gen__unix_unputenv(const char *env_name)
{
    // Removing a variable that is not set is no error, and 0 is returned in every case.
    if (GEN_PTR_OK(env_name) && *env_name)
        (void)unsetenv(env_name);
    return 0;
}

// setenv copies name and value; putenv would keep a pointer into storage
// that the caller or this module later reuses.
GEN_API int gen__unix_putenv(const char *env_name, const char *value)
{
    GEN_CHECK(GEN_OPT_PTR_OK(env_name) && GEN_OPT_PTR_OK(value), GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_NONEMPTY(env_name), GEN_UNIX_INTERNAL);
    // An empty value removes the variable, in line with gen__unix_getenv, which treats empty as
    // not set.
    if (!value || !*value)
        return gen__unix_unputenv(env_name);
    int n = snprintf(g_env_buf, sizeof(g_env_buf), "%s=%s", env_name, value);
    // snprintf returns the length it would have needed, so a result at or above the buffer size
    // means a cut. That is refused before the environment is touched.
    GEN_CHECK(n >= 0 && n < (int)sizeof(g_env_buf), GEN_UNIX_INTERNAL);
    if (setenv(env_name, value, 1) != 0) {
        GEN_SYSERR("putenv");
        GEN_TRACE();
        return GEN_UNIX_INTERNAL;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Path separators and quoting
// ---------------------------------------------------------------------------

GEN_API int gen__unix_fix_path_slashes(char *path)
{
    (void)path;   // "/" is already the native separator
    return 0;
}

GEN_API int gen__unix_convert_backslash_to_slash(const char *src, char *dst)
{
    GEN_CHECK(GEN_PTR_OK(src) && GEN_PTR_OK(dst), GEN_UNIX_INTERNAL);
    // dst needs strlen(src) + 1 bytes. It may be src itself, as each position is read before it is
    // written.
    size_t i = 0;
    for (; src[i]; ++i)
        dst[i] = src[i] == '\\' ? '/' : src[i];
    dst[i] = '\0';
    return 0;
}

GEN_API int gen__unix_adjust_path(const char *in_path, char *out_path, int flag)
{
    (void)flag;
    GEN_CHECK(GEN_PTR_OK(in_path) && GEN_PTR_OK(out_path), GEN_UNIX_INTERNAL);
    // Allows up to 511 characters, so out_path must offer kPathBuf bytes.
    if (strnlen(in_path, kPathBuf) >= (size_t)kPathBuf) {
        gen__log_write("INTERNAL", K_PATH_TOO_LONG, kPathBuf, in_path);
        return GEN_UNIX_INTERNAL;
    }
    gen__unix_convert_backslash_to_slash(in_path, out_path);
    // A path in single quotes loses them and whatever follows the closing one: "'/x y' z" becomes
    // "/x y".
    if (out_path[0] == '\'') {
        size_t n = strlen(out_path);
        memmove(out_path, out_path + 1, n);   // the terminator moves too
        char *q = strchr(out_path, '\'');
        if (q)
            *q = '\0';
    }
    return 0;
}

// Five buffers used in turn, so up to five results can stand side by side, say in one command
// line; the sixth call overwrites the first.
static char g_cmd_buf[5][513];
static int g_cmd_next = 0;

GEN_API const char *gen__unix_cmd_friendly(const char *path)
{
    char *buf = g_cmd_buf[g_cmd_next];
    // On failure the caller gets its own pointer back and the turn does not advance, so the result
    // may be path itself and not a copy.
    if (gen__unix_adjust_path(path, buf, 0) != 0)
        return path;
    g_cmd_next = (g_cmd_next + 1) % 5;
    return buf;
}

// Finds whichever of "/" and "\" comes first; *slash_p is null when path has neither.
GEN_API int gen__unix_find_first_slash_pointer(const char *path, char **slash_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(slash_p), GEN_UNIX_INTERNAL);
    *slash_p = (char *)strpbrk(path, "/\\");
    return 0;
}

GEN_API int gen__unix_find_last_slash_pointer(const char *path, char **slash_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(slash_p), GEN_UNIX_INTERNAL);
    // The later of the two positions wins: in "a/b\c" that is the backslash. A character that is
    // missing gives null, which compares below any position, so the other one is taken.
    const char *a = strrchr(path, '/');
    const char *b = strrchr(path, '\\');
    *slash_p = (char *)(a > b ? a : b);
    return 0;
}

// ---------------------------------------------------------------------------
// Temporary directory and shells
// ---------------------------------------------------------------------------

GEN_API int gen__unix_get_temppath(char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_UNIX_INTERNAL);
    const char *dir = gen__unix_getenv("TMPDIR");
    if (!dir)
        dir = "/tmp/";
    size_t n = strlen(dir);
    // n is at least 1 here, because gen__unix_getenv turns an empty value into null.
    bool slash = dir[n - 1] == '/';
    // The result always ends in "/" and has at most 511 characters: 510 without a slash just fits,
    // 511 needs to have it already. dst must offer kPathBuf bytes.
    bool ok = n + (slash ? 0 : 1) < (size_t)kPathBuf;
    GEN_CHECK(ok, GEN_UNIX_INTERNAL);
    memcpy(dst, dir, n);
    if (!slash)
        dst[n++] = '/';
    dst[n] = '\0';
    return 0;
}

static char g_csh_path[513];
// Set only after the file has been seen, so a failure is tried again on the next call while a
// success is not checked again.
static bool g_csh_found = false;

GEN_API int gen__unix_get_csh_path(const char **path_p)
{
    GEN_CHECK(GEN_PTR_OK(path_p), GEN_UNIX_INTERNAL);
    if (!g_csh_found) {
        const char *edir_path = gen__ombra_get_epath();
        GEN_CHECK(edir_path != GEN_NULLP, GEN_UNIX_INTERNAL);
        // Twice the path size: even if snprintf cuts the text here, what remains is longer than
        // 511 characters and gen__unix_adjust_path refuses it.
        char path[2 * kPathBuf];
        snprintf(path, sizeof(path), "%s/nv/bin/csh", edir_path);
        GEN_PASS(gen__unix_adjust_path(path, g_csh_path, 0));
        unsigned char exists = 0;
        GEN_PASS(gen__unix_check_existance(g_csh_path, &exists));
        if (!exists) {
            gen__log_write("ERROR", K_NOT_EXIST, g_csh_path);
            return GEN_UNIX_INTERNAL;
        }
        g_csh_found = true;
    }
    *path_p = g_csh_path;
    return 0;
}

// Builds the path without testing whether the file exists. shell_path must offer kPathBuf bytes.
GEN_API int gen__unix_get_shell_path(const char *edir_path, const char *shell, char *shell_path)
{
    GEN_CHECK(GEN_PTR_OK(shell_path), GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(shell), GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(edir_path), GEN_UNIX_INTERNAL);
    // A first pass that only measures, so a path that does not fit leaves shell_path untouched.
    int n = snprintf(nullptr, 0, "%s/nv/bin/%s", edir_path, shell);
    GEN_CHECK(n >= 0 && n < kPathBuf, GEN_UNIX_INTERNAL);
    snprintf(shell_path, kPathBuf, "%s/nv/bin/%s", edir_path, shell);
    return 0;
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

GEN_API int gen__unix_get_time(gen_unix_timeval *tv)
{
    GEN_CHECK(GEN_PTR_OK(tv), GEN_UNIX_INTERNAL);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = (int32_t)ts.tv_sec;
    // Cut to whole microseconds: 123456789 ns gives 123456.
    tv->tv_usec = (int32_t)(ts.tv_nsec / 1000);
    return 0;
}

// buf_sz counts characters without the terminator, so dst needs buf_sz + 1 bytes. The stamp has 13
// characters: eight digits for the day, a dot and four for the time.
GEN_API int gen__unix_get_time_stamp(char *dst, int buf_sz)
{
    GEN_CHECK(GEN_PTR_OK(dst) && buf_sz >= 0, GEN_UNIX_INTERNAL);
    // Starts empty, so a failed time conversion yields an empty stamp.
    char text[64] = "";
    time_t now = time(nullptr);
    struct tm tmv;
    if (localtime_r(&now, &tmv))
        strftime(text, sizeof(text), "%Y%m%d.%H%M", &tmv);
    const char *tstring = text;
    (void)GEN_ASSERT(((tstring)?(int)strlen(tstring):0) <= (buf_sz));
    copy_cut(dst, (size_t)buf_sz + 1, tstring);
    return 0;
}

}  // extern "C"

namespace {

// The locale's time format with the seconds taken out: "%H:%M:%S" becomes
// "%H:%M", "%I:%M:%S %p" becomes "%I:%M %p", "%H時%M分%S秒" becomes "%H時%M分".
std::string time_format_without_seconds(locale_t loc)
{
    std::string fmt = nl_langinfo_l(T_FMT, loc);
    const char *ampm = nl_langinfo_l(T_FMT_AMPM, loc);
    // Spell out the composite conversions so that their seconds show.
    for (size_t i = 0; i + 1 < fmt.size(); ++i) {
        if (fmt[i] != '%')
            continue;
        const char *with = nullptr;
        switch (fmt[i + 1]) {
        case 'T': with = "%H:%M:%S"; break;
        case 'r': with = ampm && *ampm ? ampm : "%I:%M:%S %p"; break;
        // "%%" is a literal percent sign; both characters are skipped so that the second does not
        // seem to start a conversion.
        case '%': ++i; continue;
        default: break;
        }
        if (with)
            fmt.replace(i, 2, with);
        // Steps over the conversion just seen. After a replacement that is the first one of the
        // inserted text; the rest of it is scanned as well.
        ++i;
    }
    for (size_t i = 0; i + 1 < fmt.size(); ++i) {
        if (fmt[i] != '%')
            continue;
        // Other conversions are passed over two characters at a time, for the same reason as
        // above.
        if (fmt[i + 1] != 'S') {
            ++i;
            continue;
        }
        if (i > 0 && (fmt[i - 1] == ':' || fmt[i - 1] == '.')) {
            // Removes the separator together with the conversion: in "%H:%M:%S" the "%S" is at 6,
            // and three characters from 5 go.
            fmt.erase(i - 1, 3);
        } else {
            // No separator before: drop the seconds and the word after them.
            size_t end = fmt.find('%', i + 2);
            // The text up to the next conversion belongs to the seconds. Without a next one
            // everything to the end goes, and the spaces left before it are trimmed.
            fmt.erase(i, end == std::string::npos ? std::string::npos : end - i);
            while (!fmt.empty() && fmt.back() == ' ')
                fmt.pop_back();
        }
        break;
    }
    return fmt;
}

// Formats the current local time in the user's locale into buf (200 bytes).
const char *locale_text(char *buf, bool want_time)
{
    time_t now = time(nullptr);
    struct tm tmv;
    if (!localtime_r(&now, &tmv)) {
        gen__log_write_severity(5, "Could not get time string: INVALID_PARAMETER");
        return nullptr;
    }
    // Formatting uses a locale object of its own, so the locale of the whole process is not
    // changed. If it cannot be made, the "C" locale takes its place.
    locale_t loc = newlocale(LC_TIME_MASK, "", (locale_t)0);
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", (locale_t)0);
    if (!loc)
        return nullptr;
    size_t n = 0;
    try {
        std::string fmt = want_time ? time_format_without_seconds(loc) : std::string("%x");
        // The 200 must agree with the size of both buffers that the callers pass.
        n = strftime_l(buf, 200, fmt.c_str(), &tmv, loc);
    } catch (...) {
        // The locale object has to be released on this way out too.
        freelocale(loc);
        return nullptr;
    }
    freelocale(loc);
    // strftime_l gives 0 when the text does not fit, and the buffer's content is then undefined.
    if (n == 0) {
        gen__log_write_severity(5, "Could not get time string: INSUFFICIENT_BUFFER");
        return nullptr;
    }
    return buf;
}

// Handed out by the two functions below, so each call overwrites its previous text.
char g_system_time[200];
char g_system_date[200];

// Timer stack.
gen_unix_timeval tp_start[30];
// The number of timers running, which is also the index of the next free slot.
int cur_tp = 0;
uint32_t g_overhead = 0xFFFFFFFFu;   // not yet measured

// Widens to 64 bits before multiplying. From 10 s 900000 us to 12 s 100000 us gives 2000000 +
// 100000 - 900000 = 1200000.
int64_t usec_between(const gen_unix_timeval &from, const gen_unix_timeval &to)
{
    return ((int64_t)to.tv_sec - from.tv_sec) * 1000000 + to.tv_usec - from.tv_usec;
}

}  // namespace

extern "C" {

GEN_API const char *gen__unix_get_system_time(void)
{
    return locale_text(g_system_time, true);
}

GEN_API const char *gen__unix_get_system_date(void)
{
    return locale_text(g_system_date, false);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"

// Timers nest: each start stores the time in the next slot, and gen__unix_end_time ends the latest
// one still running.
GEN_API int gen__unix_start_time(void)
{
    // With all 30 slots in use the stack begins again at the first one, so nothing is written past
    // the array.
    if (!GEN_ASSERT(cur_tp < (sizeof(tp_start)/sizeof((tp_start)[0]))))
        cur_tp = 0;
    gen__unix_get_time(&tp_start[cur_tp++]);
    return 0;
}

GEN_API int gen__unix_end_time(uint32_t *usec)
{
    GEN_CHECK(GEN_PTR_OK(usec), GEN_UNIX_INTERNAL);
    // Measured at the first end and then kept for the whole run.
    if (g_overhead == 0xFFFFFFFFu) {
        // Time one clock reading, the cost of a start/end pair, without
        // touching the stack (it may be full).
        gen_unix_timeval a, b;
        gen__unix_get_time(&a);
        gen__unix_get_time(&b);
        int64_t d = usec_between(a, b);
        g_overhead = d > 0 ? (uint32_t)d : 0;
    }
    gen_unix_timeval now;
    gen__unix_get_time(&now);
    // The clock is read before the stack is touched, so this bookkeeping is not part of the
    // interval.
    --cur_tp;
    // An end without a start is measured from whatever slot 0 holds.
    if (!GEN_ASSERT(cur_tp >= 0))
        cur_tp = 0;
    int64_t elapsed = usec_between(tp_start[cur_tp], now) - g_overhead;
    // A clock set back, or an interval shorter than the overhead, gives 0;
    // one beyond 32 bits gives the largest value rather than a wrapped one.
    if (elapsed < 0)
        elapsed = 0;
    if (elapsed > (int64_t)UINT32_MAX)
        elapsed = UINT32_MAX;
    *usec = (uint32_t)elapsed;
    return 0;
}

// Null empties the stack. A negative *depth asks for the current depth, and any other value sets
// it. A caller can thus note the depth and return to it later when code in between left without
// ending its timers.
GEN_API int gen__unix_reset_time(int *depth)
{
    if (!depth) {
        cur_tp = 0;
        return 0;
    }
    GEN_CHECK(GEN_PTR_OK(depth), cur_tp);
    if (*depth < 0) {
        *depth = cur_tp;
        return cur_tp;
    }
    cur_tp = *depth;
    // The depth may equal the number of slots, which is a full stack, so the test is <= where
    // gen__unix_start_time has <.
    if (!GEN_ASSERT(cur_tp <= (sizeof(tp_start)/sizeof((tp_start)[0]))))
        cur_tp = (int)(sizeof(tp_start) / sizeof(tp_start[0]));
    return cur_tp;
}

#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------

static char g_hostname[513];
static int hostname_len = -1;   // -1 until the name is known

// Linux needs no start of a socket layer, so setting the flag is all that happens.
GEN_API int gen__unix_start_sockets(void)
{
    g_sockets_started = true;
    return 0;
}

GEN_API int gen__unix_sockets_started(void)
{
    return g_sockets_started;
}

// The name is asked for once and then kept, so a host renamed during the run still shows its old
// name.
GEN_API int gen__unix_get_hostname(char *name, int len)
{
    if (hostname_len < 0) {
        int rc = gethostname(g_hostname, sizeof(g_hostname) - 1);
        if (rc != 0 && !g_sockets_started) {
            gen__unix_start_sockets();
            rc = gethostname(g_hostname, sizeof(g_hostname) - 1);
        }
        if (rc != 0) {
            GEN_TRACE();
            return GEN_UNIX_NO_HOSTNAME;
        }
        // gethostname need not terminate a name that it had to cut.
        g_hostname[sizeof(g_hostname) - 1] = '\0';
        hostname_len = (int)strlen(g_hostname);
    }
    // Strictly greater, because the terminator is copied too: a name of 8 characters needs a len
    // of 9.
    GEN_CHECK(GEN_PTR_OK(name) && len > hostname_len, GEN_UNIX_INTERNAL);
    memcpy(name, g_hostname, (size_t)hostname_len + 1);
    return 0;
}

}  // extern "C"

namespace {

// The errno that tells why a host lookup failed.
int lookup_errno(int rc, int sys_errno)
{
    switch (rc) {
    // An errno of 0 would look like success to the caller, so EIO stands in for it.
    case EAI_SYSTEM: return sys_errno ? sys_errno : EIO;
    case EAI_MEMORY: return ENOMEM;
    case EAI_AGAIN: return EAGAIN;
    case EAI_NONAME:
#ifdef EAI_NODATA
    // Some C library settings leave this code undefined, hence the guard around it.
    case EAI_NODATA:
#endif
        return ENOENT;
    default: return EINVAL;
    }
}

// Host lookups start the socket layer first, as every lookup path does.
void lookup_prepare()
{
    if (!g_sockets_started)
        gen__unix_start_sockets();
}

// Reads the value of key from an os-release file ("KEY=value", the value
// possibly quoted, with backslash escapes inside double quotes).
bool os_release_value(const char *file, const char *key, std::string &value)
{
    FILE *fp = fopen(file, "r");
    if (!fp)
        return false;
    char line[1024];
    size_t klen = strlen(key);
    bool found = false;
    while (!found && fgets(line, sizeof(line), fp)) {
        // The "=" right after the key keeps NAME from matching a longer key that begins with it,
        // and comparing from the start of the line keeps it from matching PRETTY_NAME.
        if (strncmp(line, key, klen) != 0 || line[klen] != '=')
            continue;
        const char *p = line + klen + 1;
        std::string v;
        // Remembers which quote opened the value, so the other kind may stand inside it; 0 means
        // unquoted, and the value runs to the end of the line.
        char quote = (*p == '"' || *p == '\'') ? *p++ : 0;
        for (; *p && *p != '\n'; ++p) {
            if (quote && *p == quote)
                break;
            // Drops the backslash and takes the next character as it is, so an escaped double
            // quote does not end the value. Within single quotes a backslash is ordinary text.
            if (quote == '"' && *p == '\\' && p[1] && p[1] != '\n')
                ++p;
            v += *p;
        }
        value = v;
        // An empty value does not count, and the search goes on with the next line.
        found = !v.empty();
    }
    fclose(fp);
    return found;
}

// The distribution's name, else the kernel's system name.
bool distribution_name(std::string &name)
{
    // Tried in this order, and each file is asked for both keys before the next one is opened.
    static const char *const files[] = {"/etc/os-release", "/usr/lib/os-release"};
    for (const char *f : files)
        if (os_release_value(f, "PRETTY_NAME", name) || os_release_value(f, "NAME", name))
            return true;
    struct utsname u;
    if (uname(&u) == 0 && u.sysname[0]) {
        name = u.sysname;
        return true;
    }
    return false;
}

// "armv7l" is 32-bit as an arm name without "64", while "x86_64" and "aarch64" are found by their
// "64". An unknown machine adds nothing to the name.
const char *word_size(const char *machine)
{
    std::string_view m(machine);
    if (m == "i386" || m == "i486" || m == "i586" || m == "i686" || m == "x86" ||
        (m.substr(0, 3) == "arm" && m.find("64") == std::string_view::npos))
        return ", 32-bit";
    if (m.find("64") != std::string_view::npos || m == "s390x")
        return ", 64-bit";
    return "";
}

// A system name built once: the text ("%.256s" of the name) and whether
// it is built yet.
struct OsName {
    char text[257];
    bool named;
};
// Static storage starts zeroed, so both begin as not yet named.
OsName g_os_plain, g_os_detailed;

// The distribution's name; the detailed form adds the kernel release and
// the word size.
bool build_os_name(bool detailed, std::string &name)
{
    // String operations may throw, and the functions at the end of this chain are called from C.
    try {
        if (!distribution_name(name))
            return false;
        if (detailed) {
            struct utsname u;
            if (uname(&u) != 0)
                return false;
            // Gives a form such as "X (kernel 1.2.3), 64-bit".
            name = name + " (kernel " + u.release + ")" + word_size(u.machine);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The flag is set only after the text is complete, so a failure is tried again next time. The
// pointer handed out leads to static storage and must not be freed.
int give_os_name(const char **name_p, OsName &cache, bool detailed)
{
    GEN_CHECK(GEN_PTR_OK(name_p), GEN_UNIX_INTERNAL);
    if (!cache.named) {
        std::string name;
        bool named = build_os_name(detailed, name);
        GEN_CHECK(named, GEN_UNIX_INTERNAL);
        snprintf(cache.text, sizeof(cache.text), "%.256s", name.c_str());
        cache.named = true;
    }
    *name_p = cache.text;
    return 0;
}

}  // namespace

extern "C" {

// dst needs len + 1 bytes. A failed lookup still returns 0; the caller can tell it by an empty dst
// and by errno.
GEN_API int gen__unix_full_name(const char *name, int len, char *dst)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(dst) && len >= 0, GEN_UNIX_INTERNAL);
    lookup_prepare();
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *res = nullptr;
    // Cleared so that lookup_errno can see whether a system error really set it.
    errno = 0;
    int rc = getaddrinfo(name, nullptr, &hints, &res);
    int lookup_err = 0;
    if (rc == 0 && res && res->ai_canonname) {
        // The canonical name belongs to the result list, so it is copied before the list is freed.
        copy_cut(dst, (size_t)len + 1, res->ai_canonname);
    } else {
        dst[0] = '\0';
        lookup_err = rc ? lookup_errno(rc, errno) : ENOENT;
    }
    if (res)
        freeaddrinfo(res);
    gen__log_write_severity(2, "\n QRT SERVER Host name is: %s\n", dst);
    if (lookup_err)
        errno = lookup_err;   // after the log, which may change errno
    return 0;
}

GEN_API int gen__unix_uname(gen_unix_utsname *rec)
{
    GEN_CHECK(GEN_PTR_OK(rec), GEN_UNIX_INTERNAL);
    struct utsname u;
    if (uname(&u) != 0) {
        GEN_SYSERR("uname");
        return GEN_UNIX_INTERNAL;
    }
    // Each field is cut to the size it has in rec, so long names may come out shortened.
    copy_cut(rec->sysname, sizeof(rec->sysname), u.sysname);
    copy_cut(rec->nodename, sizeof(rec->nodename), u.nodename);
    copy_cut(rec->release, sizeof(rec->release), u.release);
    copy_cut(rec->version, sizeof(rec->version), u.version);
    copy_cut(rec->machine, sizeof(rec->machine), u.machine);
    return 0;
}

GEN_API int gen__unix_get_os_name(const char **name_p)
{
    return give_os_name(name_p, g_os_plain, false);
}

// Has a cache of its own, so the plain and the detailed name do not overwrite each other.
GEN_API int gen__unix_get_os_info(const char **name_p)
{
    return give_os_name(name_p, g_os_detailed, true);
}

}  // extern "C"
