// Installation environment: locating the installation from the running
// program, the env files and single environment variables.
#include "gen/gen_fs.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_ombra.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "install/gen_ombra_internal.h"
#include "memory/gen_mem_internal.h"
#include "os/gen_os.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#define K_ENV_LINE_ERROR GEN_KEY("gen_ombra", 1550, "Error detected in env file, see line: %d.\n")
#define K_ENV_NO_OPEN \
    GEN_KEY("gen_ombra", 1551, "Unable to open environment variables file for reading: %s\n")
#define K_ENV_NO_READ GEN_KEY("gen_ombra", 1552, "Error reading environment variables file: %s\n")

namespace {

constexpr size_t kEnvPathBuf = 512;   // env-file names, terminator included
constexpr size_t kExeBuf = 1025;      // the running program's path

// A growable tracked text.
struct Text {
    char *p = nullptr;
    size_t len = 0;
    size_t cap = 0;
    ~Text()
    {
        if (p)
            GEN_FREE(p);
    }
    bool reserve(size_t need)
    {
        if (need <= cap)
            return true;
        size_t ncap = cap;
        while (ncap < need)
            ncap += (size_t)gen_mem_growth_step((int64_t)ncap, 256);
        char *np = (char *)GEN_REALLOC(p, ncap);
        if (!np)
            return false;
        p = np;
        cap = ncap;
        return true;
    }
    bool append(const char *s, size_t n)
    {
        if (!reserve(len + n + 1))
            return false;
        memcpy(p + len, s, n);
        len += n;
        p[len] = '\0';
        return true;
    }
    void clear()
    {
        len = 0;
        if (p)
            p[0] = '\0';
    }
};

// Reads the next line whole (any length) without its line end ("\n" and
// the carriage returns before it, or trailing carriage returns at the end
// of the file).  False at the end of the file with nothing read, or when
// memory fails (*nomem set).
bool read_line(FILE *fp, Text &line, bool *nomem)
{
    line.clear();
    *nomem = false;
    int c;
    bool any = false;
    char chunk[256];
    size_t n = 0;
    while ((c = getc_unlocked(fp)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        chunk[n++] = (char)c;
        if (n == sizeof(chunk)) {
            if (!line.append(chunk, n)) {
                *nomem = true;
                return false;
            }
            n = 0;
        }
    }
    if (!any)
        return false;
    if (!line.append(chunk, n)) {
        *nomem = true;
        return false;
    }
    // A NUL byte ends the line's text.
    line.len = strlen(line.p);
    while (line.len > 0 && line.p[line.len - 1] == '\r')
        line.p[--line.len] = '\0';
    return true;
}

bool debug_env_file()
{
    const char *v = gen__unix_getenv("OMBRA_DEBUG_VALUES");
    return v && (strstr(v, "env_file") || strstr(v, "all"));
}

// Opens an env file for reading; null when it is missing, unreadable or no
// regular file (logged at severity 2 when asked for).
FILE *open_env_file(char *path)
{
    gen__unix_fix_path_slashes(path);
    if (gen__unix_check_read_access(path) == 0 && gen__unix_file_type(path) == 1) {
        FILE *fp = gen__fs_fopen(path, "rb", GEN_FILE, __LINE__);
        if (!fp && debug_env_file())
            gen__log_write_severity(2, K_ENV_NO_OPEN, path);
        return fp;
    }
    if (debug_env_file())
        gen__log_write_severity(2, K_ENV_NO_READ, path);
    return nullptr;
}

// Applies the env file at path (copied into a field of 512 bytes; a longer
// name is reported and not opened).
int apply_env_file(const char *path)
{
    char buf[kEnvPathBuf];
    if (!GEN_FITS(path, buf))
        return 0;
    memcpy(buf, path, strlen(path) + 1);
    FILE *fp = open_env_file(buf);
    if (!fp)
        return 0;
    int st = gen_ombra_apply_env_stream(fp);
    gen__fs_fclose(fp, GEN_FILE, __LINE__);
    if (st != 0)
        GEN_TRACE();
    return st;
}

// Assigns value to name (the empty text removes it), and the same to the
// PERIDOT_ mirror of an OMBRA_ name.
int assign(const char *name, const char *value)
{
    GEN_PASS(gen__unix_putenv(name, value));
    size_t n = strlen(name);
    if (n >= 7 && strncmp(name, "OMBRA_", 6) == 0) {
        Text mirror;
        if (!mirror.append("PERIDOT_", 8) || !mirror.append(name + 6, n - 6)) {
            GEN_TRACE();
            return GEN_STR_NOMEM;
        }
        GEN_PASS(gen__unix_putenv(mirror.p, value));
    }
    return 0;
}

// Expands the %NAME% references of value into out.  False for an unclosed
// reference (*bad set) or a memory failure.
bool expand(char *value, Text &out, bool *bad)
{
    *bad = false;
    out.clear();
    if (!out.reserve(1))
        return false;
    char *s = value;
    while (*s) {
        char *pct = strchr(s, '%');
        if (!pct)
            return out.append(s, strlen(s));
        if (!out.append(s, (size_t)(pct - s)))
            return false;
        char *end = strchr(pct + 1, '%');
        if (!end) {
            *bad = true;
            return false;
        }
        if (end > pct + 1) {
            *end = '\0';
            const char *v = gen__unix_getenv(pct + 1);
            *end = '%';
            if (v && !out.append(v, strlen(v)))
                return false;
        }
        s = end + 1;
    }
    return true;
}

// Locates the installation from the running program: edir and root
// receive the executables and root directories (each "" when not found).
void locate(char *edir, char *root, size_t cap)
{
    edir[0] = root[0] = '\0';
    char path[kExeBuf + 8];
    long n = gen_os::self_exe(path, kExeBuf);
    if (n <= 0)
        return;   // unknown, or too long to be named whole: not located
    char *slash = strrchr(path, '/');
    bool have_edir = false;
    // Walk up from the program's directory.  "/" itself is not a candidate:
    // its "sys" is the kernel's, not an installation's.
    while (slash && slash > path) {
        *slash = '\0';
        size_t len = (size_t)(slash - path);
        if (!have_edir) {
            memcpy(path + len, "/get", 5);
            bool is = gen__unix_file_type(path) == 2;
            path[len] = '\0';
            if (is && len < cap) {
                memcpy(edir, path, len + 1);
                have_edir = true;
            }
        }
        memcpy(path + len, "/sys", 5);
        bool is_root = gen__unix_file_type(path) == 2;
        path[len] = '\0';
        if (is_root) {
            if (len < cap)
                memcpy(root, path, len + 1);
            break;
        }
        slash = strrchr(path, '/');
    }
}

// The start-up shared by the smart and the plain form: the smart form
// applies the user's env file (the value OMBRA_ENV_FILE had) before the
// installation's and gives the variable its value back; the plain form
// removes it.
int init_env(bool smart)
{
    char *kept = nullptr;
    const char *old = gen__unix_getenv("OMBRA_ENV_FILE");
    if (old && smart) {
        kept = GEN_STR_DUP(old);
        if (!kept) {
            GEN_TRACE();
            return GEN_STR_NOMEM;
        }
    }
    gen__unix_unputenv("OMBRA_ENV_FILE");

    int st = 0;
    const char *dbg = gen__unix_getenv("OMBRA_DEBUG_ENV_FILE");
    if (dbg) {
        st = gen__unix_putenv("OMBRA_ENV_FILE", dbg);
        if (st != 0)
            GEN_TRACE();
        if (kept)
            GEN_FREE(kept);
        return st;
    }

    char edir[kExeBuf];
    char root[kExeBuf];
    locate(edir, root, sizeof(edir));
    if (edir[0] && root[0]) {
        st = gen__unix_putenv("OMBRA_EDIR", edir);
        if (st == 0)
            st = gen__unix_putenv("OMBRA_DIR", root);
        if (st != 0) {
            GEN_TRACE();
            if (kept) {
                gen__unix_putenv("OMBRA_ENV_FILE", kept);
                GEN_FREE(kept);
            }
            return st;
        }
    } else {
        edir[0] = '\0';
    }

    if (kept && kept[0] && apply_env_file(kept) != 0)
        GEN_TRACE();

    // The installation's env file comes last, so its assignments prevail.
    Text inst;
    if (!inst.append(edir, strlen(edir)) || !inst.append("/env_file", 9)) {
        GEN_TRACE();
        st = GEN_STR_NOMEM;
    } else if (gen__unix_putenv("OMBRA_ENV_FILE", inst.p) == 0) {
        if (gen__ombra_init_env_vars() != 0)
            GEN_TRACE();
    } else {
        GEN_TRACE();
    }

    if (kept) {
        gen__unix_putenv("OMBRA_ENV_FILE", kept);
        GEN_FREE(kept);
    } else {
        gen__unix_unputenv("OMBRA_ENV_FILE");
    }
    return st;
}

}  // namespace

int gen_ombra_apply_env_stream(FILE *fp)
{
    Text line;
    Text value;
    int lineno = 0;
    bool nomem = false;
    while (read_line(fp, line, &nomem)) {
        ++lineno;
        char *eq = strchr(line.p, '=');
        if (!eq)
            continue;
        if (strncasecmp(line.p, "rem ", 4) == 0)
            continue;
        *eq = '\0';
        char *name = line.p;
        char *val = eq + 1;
        gen__str_trim(name);
        gen__str_trim(val);
        if (!name[0] || name[0] == '#')
            continue;
        if (!val[0]) {
            gen__unix_unputenv(name);
            continue;
        }
        bool bad = false;
        if (!expand(val, value, &bad)) {
            if (!bad) {
                GEN_TRACE();
                return GEN_STR_NOMEM;
            }
            fprintf(stdout, gen__nls_nlst(K_ENV_LINE_ERROR), lineno);
            fflush(stdout);
            continue;
        }
        GEN_PASS(assign(name, value.p));
    }
    if (nomem) {
        GEN_TRACE();
        return GEN_STR_NOMEM;
    }
    return 0;
}

extern "C" {

GEN_API int gen__ombra_init_env_vars(void)
{
    const char *path = gen__unix_getenv("OMBRA_ENV_FILE");
    if (!path)
        return 0;
    GEN_PASS(apply_env_file(path));
    return 0;
}

GEN_API int gen__ombra_init_env_vars_smart(void)
{
    GEN_PASS(init_env(true));
    return 0;
}

GEN_API int gen__ombra_init_env_vars_no_env_file(void)
{
    GEN_PASS(init_env(false));
    return 0;
}

GEN_API int gen__ombra_init_env_vars_4lynx(void)
{
    GEN_PASS(init_env(false));
    return 0;
}

GEN_API int gen__ombra_get_env_var(const char *name, char **dst)
{
    GEN_CHECK(GEN_NONEMPTY(name), GEN_OMBRA_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(dst), GEN_OMBRA_INTERNAL);
    *dst = nullptr;
    const char *v = gen__unix_getenv(name);
    if (!v)
        return 0;
    char *copy = GEN_STR_DUP(v);
    if (!copy) {
        GEN_TRACE();
        return GEN_STR_NOMEM;
    }
    if (gen__str_trim(copy) > 0)
        *dst = copy;
    else
        GEN_FREE(copy);
    return 0;
}

}  // extern "C"
