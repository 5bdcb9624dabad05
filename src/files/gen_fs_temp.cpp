// Temporary file names that cannot collide between the processes of
// several hosts sharing a directory (each name carries the host and the
// process id), and the removal of the calling process's temporary files.
#include "gen/gen_fs.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "files/gen_fs_internal.h"
#include "os/gen_os.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Process-wide state: the counter, and the process id and host part taken
// at the first name (the id again in a child after fork).
uint32_t g_counter = 100000;
uint32_t g_pid = 0xFFFFFFFFu;
char g_host_part[513];

constexpr uint32_t kMaxTries = 1u << 20;

// The host name as a valid entity name: lower case, every character
// outside "a-z0-9+-_." replaced by "-", no "." or "-" first and no "."
// last, at most 64 characters.
void make_host_part(const char *host, char *out, size_t cap)
{
    size_t n = 0;
    for (const char *c = host; *c && n < 64 && n + 1 < cap; ++c) {
        char ch = *c;
        if (ch >= 'A' && ch <= 'Z')
            ch = (char)(ch - 'A' + 'a');
        bool legal = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '_' ||
                     ch == '.';
        out[n++] = legal ? ch : '-';
    }
    out[n] = '\0';
    if (n > 0 && (out[0] == '.' || out[0] == '-'))
        out[0] = '_';
    if (n > 0 && out[n - 1] == '.')
        out[n - 1] = '-';
}

// Takes the process id (again after a fork) and, once, the host part.
int take_identity()
{
    uint32_t pid = (uint32_t)gen__unix_getpid();
    if (g_pid == pid && g_host_part[0])
        return 0;
    if (!g_host_part[0]) {
        char host[520];
        GEN_PASS(gen__unix_get_hostname(host, (int)sizeof host));
        make_host_part(host, g_host_part, sizeof g_host_part);
        if (!GEN_ASSERT(g_host_part[0] != '\0'))
            return GEN_FS_INTERNAL;
    }
    g_pid = pid;
    return 0;
}

// The directory of the names without its trailing "/" (the root stays).
void choose_dir(const char *dir, char *out, size_t cap, bool *ok)
{
    *ok = true;
    if (!GEN_PTR_OK(dir) || !dir[0]) {
        // The installation's temporary directory: the platform's until the
        // installation module names its own.
        if (gen__unix_get_temppath(out) != 0) {
            *ok = false;
            return;
        }
    } else {
        size_t n = strlen(dir);
        if (n >= cap) {
            *ok = false;
            return;
        }
        memcpy(out, dir, n + 1);
    }
    size_t n = strlen(out);
    while (n > 1 && out[n - 1] == '/')
        out[--n] = '\0';
}

// Whether the entry name is one of this process's temporary names.
bool own_temp_name(const char *name)
{
    char suffix[600];
    int n = snprintf(suffix, sizeof suffix, ".%s.%u", g_host_part, (unsigned)gen__unix_getpid());
    size_t len = strlen(name);
    return n > 0 && (size_t)n < sizeof suffix && len > (size_t)n &&
           strcasecmp(name + len - (size_t)n, suffix) == 0;
}

enum class Cleanup { normal, force, silent, all_but_one };

int temp_cleanup(const char *dir_path, Cleanup how, const char *keep)
{
    GEN_CHECK(GEN_PTR_OK(dir_path), GEN_FS_INTERNAL);
    // Before the first name of the process there is nothing of its own.
    if (!g_host_part[0])
        return 0;
    char **list = nullptr;
    int num = 0;
    GEN_PASS(gen__fs_dir(dir_path, "*", &list, &num, GEN_FS_DIR_ALL));
    gen_os::FileStat keep_st;
    bool have_keep = how == Cleanup::all_but_one && GEN_PTR_OK(keep) && gen_os::stat(keep, &keep_st);
    int st = 0;
    for (int i = 0; i < num && st == 0; ++i) {
        if (!own_temp_name(list[i]))
            continue;
        char path[1100];
        int n = snprintf(path, sizeof path, "%s/%s", dir_path, list[i]);
        if (n < 0 || (size_t)n >= sizeof path)
            continue;
        if (how == Cleanup::all_but_one) {
            gen_os::FileStat e;
            if ((GEN_PTR_OK(keep) && gen__str_strcmp(path, keep) == 0) ||
                (have_keep && gen_os::stat(path, &e, false) && e.dev == keep_st.dev && e.ino == keep_st.ino))
                continue;
        }
        if (how == Cleanup::silent || how == Cleanup::all_but_one) {
            int s = gen__fs_deldir_silent(path, 0);
            if (s != 0) {
                GEN_TRACE();
                st = s;
            }
            continue;
        }
        int s = gen__fs_deldir(path, 0);
        if (s == 0)
            continue;
        if (how == Cleanup::force) {
            gen__log_write("WARNING", GEN_KEY("gen_fs", 3466, "unable to delete - %s,file in use"), path);
            continue;
        }
        gen__log_write("ERROR", GEN_KEY("gen_fs", 3471, "unable to delete - %s"), path);
        st = s;
    }
    gen__str_list_text_free(list, num);
    return st;
}

// The process id of a temporary name made on the host whose host part is
// host: "[<prefix>-]peridot<hex>.<host>.<pid>"; 0 for any other name.
int temp_name_pid(const char *name, const char *host)
{
    const size_t len = strlen(name), host_len = strlen(host);
    // ".<pid>": decimal digits without a leading zero, a positive int.
    size_t i = len;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
        --i;
    const size_t digits = len - i;
    if (digits == 0 || digits > 10 || name[i] == '0' || i == 0 || name[i - 1] != '.')
        return 0;
    long long pid = 0;
    for (size_t k = i; k < len; ++k)
        pid = pid * 10 + (name[k] - '0');
    if (pid > INT32_MAX)
        return 0;
    // ".<host>" before it, compared as the cleanup of own names does.
    size_t host_end = i - 1;
    if (host_end < host_len + 1 || name[host_end - host_len - 1] != '.' ||
        strncasecmp(name + host_end - host_len, host, host_len) != 0)
        return 0;
    // "peridot<hex>" before that, at the start or after "<prefix>-".
    size_t j = host_end - host_len - 1, hex_end = j;
    while (j > 0 && ((name[j - 1] >= '0' && name[j - 1] <= '9') || (name[j - 1] >= 'a' && name[j - 1] <= 'f')))
        --j;
    if (j == hex_end || hex_end - j > 8 || j < 7 || strncmp(name + j - 7, "peridot", 7) != 0)
        return 0;
    j -= 7;
    if (j > 0 && name[j - 1] != '-')
        return 0;
    return (int)pid;
}

// A list of paths handed to the caller (tracked blocks, released with
// gen__str_list_text_free); false when memory runs out (nothing made).
bool make_list(const std::vector<std::string> &paths, char ***list_p)
{
    *list_p = nullptr;
    if (paths.empty())
        return true;
    char **list = static_cast<char **>(GEN_MALLOC((int64_t)(paths.size() * sizeof(char *))));
    if (!GEN_PTR_OK(list))
        return false;
    for (size_t i = 0; i < paths.size(); ++i) {
        list[i] = static_cast<char *>(GEN_MALLOC((int64_t)paths[i].size() + 1));
        if (!GEN_PTR_OK(list[i])) {
            gen__str_list_text_free(list, (int)i);
            return false;
        }
        memcpy(list[i], paths[i].c_str(), paths[i].size() + 1);
    }
    *list_p = list;
    return true;
}

int temp_clean(const char *dir_path, bool dry_run, char ***names_p, int32_t *count_p)
{
    // The host part this host's names carry, as the first name of a
    // process takes it (the module state stays as it is).
    char host[520], host_part[513];
    GEN_PASS(gen__unix_get_hostname(host, (int)sizeof host));
    make_host_part(host, host_part, sizeof host_part);
    if (!GEN_ASSERT(host_part[0] != '\0'))
        return GEN_FS_INTERNAL;
    char dir[512];
    size_t dir_len = strlen(dir_path);
    if (!GEN_ASSERT(dir_len > 0 && dir_len < sizeof dir))
        return GEN_FS_INTERNAL;
    memcpy(dir, dir_path, dir_len + 1);
    while (dir_len > 1 && dir[dir_len - 1] == '/')
        dir[--dir_len] = '\0';

    char **list = nullptr;
    int num = 0;
    GEN_PASS(gen__fs_dir(dir, "*", &list, &num, GEN_FS_DIR_ALL));
    const int own_pid = gen__unix_getpid();
    std::vector<std::string> removed;
    int st = 0;
    try {
        for (int i = 0; i < num; ++i) {
            const int pid = temp_name_pid(list[i], host_part);
            // A process that still runs (this one too) keeps its names; a
            // reused id keeps them as well, to be on the safe side.
            if (pid == 0 || pid == own_pid || gen_os::process_exists(pid))
                continue;
            char path[1100];
            int n = snprintf(path, sizeof path, "%s%s%s", dir, dir[dir_len - 1] == '/' ? "" : "/", list[i]);
            if (n < 0 || (size_t)n >= 512)
                continue;
            if (!dry_run) {
                // Links are removed as links: nothing outside the directory
                // is touched.
                int s = gen__fs_deldir(path, 0);
                if (s != 0) {
                    gen__log_write("WARNING", GEN_KEY("gen_fs", 3466, "unable to delete - %s,file in use"), path);
                    if (st == 0)
                        st = s;
                    continue;
                }
            }
            removed.emplace_back(path);
        }
    } catch (const std::bad_alloc &) {
        // What was removed before stays counted.
        *count_p = (int32_t)removed.size();
        gen__str_list_text_free(list, num);
        (void)GEN_ASSERT(!"memory for the list of removed names");
        return GEN_FS_NOMEM;
    }
    gen__str_list_text_free(list, num);
    *count_p = (int32_t)removed.size();
    if (names_p && !make_list(removed, names_p)) {
        (void)GEN_ASSERT(!"memory for the list of removed names");
        return st != 0 ? st : GEN_FS_NOMEM;
    }
    if (st != 0)
        GEN_TRACE();
    return st;
}

}  // namespace

extern "C" {

GEN_API int gen__fs_temp_clean(const char *dir_path, unsigned char dry_run, char ***names_p, int32_t *count_p)
{
    GEN_CHECK(GEN_PTR_OK(dir_path) && GEN_OPT_PTR_OK(names_p) && GEN_PTR_OK(count_p), GEN_FS_INTERNAL);
    *count_p = 0;
    if (names_p)
        *names_p = nullptr;
    return temp_clean(dir_path, dry_run != 0, names_p, count_p);
}

GEN_API int gen__fs_tempname(const char *dir, const char *prefix, char *tempname_p)
{
    GEN_CHECK(GEN_PTR_OK(tempname_p), GEN_FS_INTERNAL);
    char use_dir[520];
    bool dir_ok = false;
    choose_dir(dir, use_dir, sizeof use_dir, &dir_ok);
    gen_os::FileStat dst;
    if (!dir_ok || gen__unix_access(use_dir, 6) != 0 || !gen_os::stat(use_dir, &dst) ||
        dst.kind != gen_os::Kind::dir) {
        gen__log_write("INTERNAL", GEN_KEY("gen_fs", 3328, "Directory %s does not exist"),
                       dir_ok ? use_dir : (GEN_PTR_OK(dir) ? dir : ""));
        return GEN_FS_WRITE;
    }
    GEN_PASS(take_identity());
    bool with_prefix = GEN_PTR_OK(prefix);
    char candidate[1200];
    for (uint32_t tries = 0;; ++tries) {
        if (!GEN_ASSERT(tries < kMaxTries))
            return GEN_FS_WRITE;
        ++g_counter;
        int n = with_prefix ? snprintf(candidate, sizeof candidate, "%s/%s-peridot%x.%s.%u", use_dir, prefix,
                                       (unsigned)g_counter, g_host_part, (unsigned)g_pid)
                            : snprintf(candidate, sizeof candidate, "%s/peridot%x.%s.%u", use_dir,
                                       (unsigned)g_counter, g_host_part, (unsigned)g_pid);
        char new_path[512];
        if (n < 0 || !GEN_FITS(candidate, new_path))
            return GEN_FS_INTERNAL;
        // A link, even a dangling one, takes the name.
        gen_os::FileStat st;
        if (!gen_os::stat(candidate, &st, false) && errno == ENOENT)
            break;
    }
    int status = gen__unix_adjust_path(candidate, tempname_p, 0);
    if (!GEN_ASSERT(status == 0))
        return 0;
    return 0;
}

GEN_API int gen__fs_temp_delete(const char *dir_path)
{
    GEN_PASS(temp_cleanup(dir_path, Cleanup::normal, nullptr));
    return 0;
}

GEN_API int gen__fs_temp_delete_force(const char *dir_path, unsigned char force)
{
    GEN_PASS(temp_cleanup(dir_path, force ? Cleanup::force : Cleanup::normal, nullptr));
    return 0;
}

GEN_API int gen__fs_temp_delete_silent(const char *dir_path)
{
    GEN_PASS(temp_cleanup(dir_path, Cleanup::silent, nullptr));
    return 0;
}

GEN_API int gen__fs_temp_delete_all_but_one_silent(const char *dir_path, const char *keep_path)
{
    GEN_PASS(temp_cleanup(dir_path, Cleanup::all_but_one, keep_path));
    return 0;
}

}  // extern "C"
