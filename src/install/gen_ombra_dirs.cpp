// Installation environment: the directory layout, the file search through
// the layers, design centers, the checklist name and the copper weight.
//
// Every directory is computed on its first request and kept for the life of
// the process.  A directory that does not fit its field is reported once; a
// getter hands out the cut text, but such a directory is never searched,
// created or written into (a cut path names another place).
#include "gen/gen_cfg.h"
#include "gen/gen_fs.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_ombra.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "install/gen_ombra_internal.h"
#include "os/gen_os.h"

#include <cstdlib>
#include <cstring>

#define K_NO_EDIR      GEN_KEY("gen_ombra", 1549, "$PERIDOT_EDIR is not defined")
#define K_NO_DFM2      GEN_KEY("gen_ombra", 1553, "dfm2 folder %s is not defined")
#define K_SUPPLIER_DIR \
    GEN_KEY("gen_ombra", 1554, "Environment SUPPLIER_DIR doesn't point to a folder: %s ")

// A const object at namespace scope is private to its file by default in C++; the extern "C" on
// the definition gives it a name that other modules can link to.
extern "C" GEN_API const char gen__ombra_dfm2_prefix[] = "__ff";

namespace {

// Two below the field size, so a path of this length and its terminator leave one byte of the
// field spare.
constexpr size_t kPathMax = GEN_OMBRA_PATH_SIZE - 2;   // 511 characters

// A kept directory.  ok is false when it is unknown or did not fit.
struct Dir {
    // The text is terminated even when ok is false, because the public getters return it directly.
    char path[GEN_OMBRA_PATH_SIZE];
    // Length of path without its terminator. A len of 0 together with ok false marks a layer that
    // does not exist, while a cut path has ok false and a len above 0; search treats the two
    // differently.
    size_t len;
    bool ok;
    // Set once the field has been filled, whether or not that succeeded, so a failure is not
    // computed and reported again on the next request.
    bool done;
};

// Static storage starts zeroed, so each field begins with done false and an empty path. The
// accessors below fill them without any locking. Once a field is filled, later changes of the
// environment variables behind it have no effect on it.
Dir g_root, g_edir, g_user, g_host, g_sys, g_inst, g_tmp, g_share, g_recent;
char g_root_sub[GEN_OMBRA_PATH_SIZE];
char g_host_name[GEN_OMBRA_PATH_SIZE];
char g_current_dc[GEN_OMBRA_DC_NAME_MAX + 1];
char g_checklist[GEN_OMBRA_DC_NAME_MAX + 1];
// Owned copy of the directory given to gen__ombra_set_tmp, or null when g_tmp applies.
char *g_tmp_override = nullptr;
bool g_cu_read = false;
double g_cu_density = 1.35;

// Sets d to the concatenation of the parts (null parts are skipped).  A
// result longer than kPathMax is reported, kept cut and marked unusable.
void dir_join(Dir &d, const char *a, const char *b = nullptr, const char *c = nullptr)
{
    // Only the first part may be d.path: it is copied onto itself at offset 0, whereas a later
    // part would already have been overwritten by the ones before it.
    const char *parts[3] = {a, b, c};
    size_t total = 0;
    for (const char *p : parts)
        if (p)
            total += strlen(p);
    // The full length is judged before anything is copied. Parts of 500, 4 and 20 characters total
    // 524, so fits is false; the first two are kept whole, the third is cut to 7, and len ends at
    // 511.
    bool fits = GEN_ASSERT(total <= kPathMax);
    size_t len = 0;
    for (const char *p : parts) {
        if (!p)
            continue;
        size_t n = strlen(p);
        // Once len has reached kPathMax, this gives n = 0 for the remaining parts, so the
        // terminator still lands inside the field.
        if (len + n > kPathMax)
            n = kPathMax - len;
        memmove(d.path + len, p, n);   // a part may be d.path itself
        len += n;
    }
    d.path[len] = '\0';
    d.len = len;
    d.ok = fits;
    d.done = true;
}

// Sets d to a path under parent: parent's path followed by the parts.  d is
// usable only when parent is.
void dir_under(Dir &d, const Dir &parent, const char *b, const char *c = nullptr)
{
    dir_join(d, parent.path, b, c);
    // dir_join sets ok from the length alone, so the parent's state has to be combined afterwards.
    // Otherwise a short suffix on a cut parent could pass as a usable path.
    d.ok = d.ok && parent.ok;
}

// Sets d to path with "\" turned into "/"; a path too long for that is
// reported and kept cut, unusable.
void dir_adjust(Dir &d, const char *path)
{
    int status = gen__unix_adjust_path(path, d.path, 0);
    d.done = true;
    if (!GEN_ASSERT(status == 0)) {
        // The conversion failed, so the field is refilled from the unconverted text. ok is then
        // forced to false, because dir_join sets it to true whenever that text fits.
        dir_join(d, path);
        d.ok = false;
        return;
    }
    d.len = strlen(d.path);
    d.ok = true;
}

bool exists(const char *path)
{
    return gen__unix_access(path, 0) == 0;
}

void make_dir(const Dir &d)
{
    // A failed mkdir is only traced and d.ok stays true, so the path is still handed out and
    // searched, and its candidates are simply not found.
    if (!d.ok || exists(d.path))
        return;
    if (gen__unix_mkdir(d.path, 0755) != 0) {
        GEN_SYSERR("mkdir");
        GEN_TRACE();
    }
}

const Dir &root()
{
    if (!g_root.done) {
        // OMBRA_DIR wins when not empty; PERIDOT_DIR counts even when empty.
        const char *v = getenv("OMBRA_DIR");
        // An empty OMBRA_DIR counts as unset here, unlike an empty PERIDOT_DIR below.
        if (!v || !*v)
            v = getenv("PERIDOT_DIR");
        if (!v)
            v = "/peridot";
        dir_adjust(g_root, v);
    }
    return g_root;
}

const Dir &edir()
{
    if (!g_edir.done) {
        const char *v = gen__unix_getenv("OMBRA_EDIR");
        if (!v)
            v = gen__unix_getenv("PERIDOT_EDIR");
        if (!v) {
            gen__log_write("ERROR", K_NO_EDIR);
            v = "";
        }
        // Converted in a local first, because the test for an absolute path has to see "/" even
        // where the variable was written with "\".
        Dir adjusted{};
        dir_adjust(adjusted, v);
        const Dir &r = root();
        if (adjusted.path[0] == '/') {
            // The copy also carries done, which dir_adjust set, so g_edir is not computed again.
            g_edir = adjusted;
        } else {
            // A relative value is taken from the root and not from the working directory: "bin"
            // under "/peridot" becomes "/peridot/bin". It is usable only if both pieces were.
            dir_join(g_edir, r.path, "/", adjusted.path);
            g_edir.ok = g_edir.ok && adjusted.ok && r.ok;
        }
    }
    return g_edir;
}

// One entry of a home list as a user directory candidate.
bool user_candidate(Dir &d, const char *entry, size_t n)
{
    char buf[GEN_OMBRA_PATH_SIZE];
    // One trailing slash is dropped, so "/home/u/" and "/home/u" give the same "/home/u/.peridot".
    if (n > 0 && entry[n - 1] == '/')
        --n;
    const size_t suffix = sizeof("/.peridot") - 1;
    // The suffix has 9 characters, so an entry of up to 502 fits. A longer one is reported and
    // passed over, and the caller goes on with the rest of the list.
    if (!GEN_ASSERT(n + suffix <= kPathMax))
        return false;
    memcpy(buf, entry, n);
    memcpy(buf + n, "/.peridot", suffix + 1);
    dir_adjust(d, buf);
    return d.ok;
}

const Dir &user_dir()
{
    if (g_user.done)
        return g_user;
    // Set before the work starts, with the "no such layer" state below, so that the early return
    // for a missing home also leaves a finished answer.
    g_user.done = true;
    g_user.ok = false;
    g_user.path[0] = '\0';
    g_user.len = 0;
    const char *home = gen__unix_getenv("OMBRA_HOME");
    if (!home)
        home = gen__unix_getenv("HOME");
    // Declared at function level because home may point into it for the rest of the search.
    char pw_home[GEN_OMBRA_PATH_SIZE];
    if (!home && gen_os::user_home(pw_home, sizeof(pw_home)))
        home = pw_home;
    if (!GEN_ASSERT_EX(home != GEN_NULLP, GEN_REPORT_NO_ECHO))
        return g_user;   // no home at all: the user layer is skipped

    // The value is a list separated by ":". The first entry whose directory exists wins, and only
    // if none exists is the first fitting one created. With "/a:/b" and only "/b/.peridot"
    // present, the result is "/b/.peridot"; with neither present, "/a/.peridot" is made.
    Dir first{};
    bool have_first = false;
    const char *s = home;
    while (true) {
        const char *e = strchr(s, ':');
        size_t n = e ? (size_t)(e - s) : strlen(s);
        // Empty entries, as in "/a::/b" or after a trailing ":", are skipped; they would otherwise
        // name "/.peridot".
        if (n > 0) {
            Dir cand{};
            if (user_candidate(cand, s, n)) {
                if (exists(cand.path)) {
                    g_user = cand;
                    return g_user;
                }
                if (!have_first) {
                    first = cand;
                    have_first = true;
                }
            }
        }
        if (!e)
            break;
        s = e + 1;
    }
    if (have_first) {
        g_user = first;
        make_dir(g_user);
    }
    return g_user;
}

const Dir &sys_dir()
{
    if (!g_sys.done) {
        const Dir &r = root();
        dir_under(g_sys, r, "/sys");
        // Only the sys directory and the user directory are created on request; the host, share
        // and installation directories are used as they are found.
        make_dir(g_sys);
    }
    return g_sys;
}

const Dir &inst_dir()
{
    if (!g_inst.done) {
        const Dir &e = edir();
        dir_under(g_inst, e, "/all");
    }
    return g_inst;
}

// The machine's name up to its first ".", at most 99 characters; "" when
// it cannot be obtained.
void short_host_name(char *dst)
{
    char name[256];
    dst[0] = '\0';
    if (gen__unix_get_hostname(name, (int)sizeof(name)) != 0)
        return;
    size_t n = strcspn(name, ".");
    // dst must hold 100 bytes, as the buffer in host_dir does: 99 characters and the terminator.
    if (n > 99)
        n = 99;
    memcpy(dst, name, n);
    dst[n] = '\0';
}

const Dir &host_dir()
{
    if (!g_host.done) {
        char name[100];
        short_host_name(name);
        const Dir &r = root();
        if (!name[0]) {
            // No machine name: no host layer.
            g_host.done = true;
            // The same state as a user directory without a home, which search reads as a layer to
            // pass over without reporting.
            g_host.ok = false;
            g_host.len = 0;
            g_host.path[0] = '\0';
            return g_host;
        }
        dir_under(g_host, r, "/hosts/", name);
    }
    return g_host;
}

const Dir &recent_file()
{
    if (!g_recent.done) {
        const Dir &u = user_dir();
        if (u.ok) {
            // Lives in the user directory, so without a usable one gen__ombra_set_current_dc
            // writes no file and gen__ombra_get_last_current_dc reports an empty name.
            dir_join(g_recent, u.path, "/recent_dc");
        } else {
            g_recent.done = true;
            g_recent.ok = false;
        }
    }
    return g_recent;
}

// The design-center directory into d.
void dc_dir(Dir &d)
{
    // Worked out anew on each call, unlike the kept directories, so a change of OMBRA_DC_DIR takes
    // effect at once. Its value is used as written, without turning "\" into "/".
    const char *v = gen__unix_getenv("OMBRA_DC_DIR");
    if (v) {
        dir_join(d, v);
        return;
    }
    const Dir &r = root();
    // Built from the root and not through sys_dir, so asking for this path does not create the sys
    // directory.
    dir_under(d, r, "/sys", "/design_centers");
}

// Copies the n bytes of src into dst[cap] when they fit; otherwise reports,
// empties dst and returns false.
bool put_result(char *dst, int cap, const char *src, size_t n, bool usable)
{
    // The comparison is strict because the terminator needs a byte too: 20 characters need a cap
    // of at least 21.
    if (!GEN_ASSERT(usable && n < (size_t)cap)) {
        dst[0] = '\0';
        return false;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
    return true;
}

// The file search shared by gen__ombra_get_dir and
// gen__ombra_get_containing_dir.
int search(int mode, const char *name, bool containing, char *path, int path_size,
           unsigned char *found)
{
    GEN_CHECK(GEN_PTR_OK(path) && path_size > 0, GEN_OMBRA_INTERNAL);
    // mode is a set of layers: 0x10 user, 0x08 current design center, 0x04 host, 0x02 sys, 0x01
    // installation. At least one of these bits must be set.
    GEN_CHECK(mode & (0x01 | 0x02 | 0x04 | 0x08 | 0x10), GEN_OMBRA_INTERNAL);
    bool want_found = GEN_PTR_OK(found);
    if (want_found)
        *found = 0;
    // Without a name the layer directories themselves are the candidates.
    const size_t name_len = GEN_PTR_OK(name) ? strlen(name) : 0;
    const size_t cap = (size_t)path_size;

    char cand[2 * GEN_OMBRA_PATH_SIZE];
    size_t cand_len = 0;
    bool cand_usable = true;
    bool tried = false;
    Dir dc{};
    // The order is fixed from the highest bit down, whatever the caller combines: mode 0x13 tries
    // the user, sys and installation layers in that order, and the first existing candidate ends
    // the search.
    for (int bit = 0x10; bit; bit >>= 1) {
        if (!(mode & bit))
            continue;
        const Dir *d = nullptr;
        switch (bit) {
        case 0x10: d = &user_dir(); break;
        case 0x08:
            // This continue belongs to the for loop, not the switch: with no current design center
            // the layer is left out and does not count as tried.
            if (!g_current_dc[0])
                continue;
            dc_dir(dc);
            {
                // Saved first, because dir_join overwrites dc.ok while extending dc.path in place.
                bool ok = dc.ok;
                dir_join(dc, dc.path, "/", g_current_dc);
                dc.ok = dc.ok && ok;
            }
            d = &dc;
            break;
        case 0x04: d = &host_dir(); break;
        case 0x02: d = &sys_dir(); break;
        default: d = &inst_dir(); break;
        }
        if (!d->ok && d->len == 0)
            continue;   // no such layer (no home directory, no machine name)
        // The separator is added even if name starts with "/". For "/peridot/sys" and "/adm" this
        // is 12 + 1 + 4 = 17, so the caller's buffer needs at least 18 bytes.
        size_t total = d->len + (name_len ? 1 + name_len : 0);
        tried = true;
        // A candidate that does not fit is never tested: its cut form would
        // name another file.
        cand_usable = d->ok && GEN_ASSERT(total < cap) && total < sizeof(cand);
        // The flag and cand describe the latest layer tried, not all of them. A later layer that
        // fits sets them again, so one oversized candidate does not fail the whole search.
        if (!cand_usable) {
            cand_len = 0;
            continue;
        }
        memcpy(cand, d->path, d->len);
        cand_len = d->len;
        if (name_len) {
            cand[cand_len++] = '/';
            memcpy(cand + cand_len, name, name_len);
            cand_len += name_len;
        }
        cand[cand_len] = '\0';
        if (exists(cand)) {
            if (want_found)
                *found = 1;
            // The caller wants the layer that holds the file, so the directory is returned without
            // the name.
            if (containing)
                return put_result(path, path_size, d->path, d->len, true) ? 0 : GEN_OMBRA_INTERNAL;
            memcpy(path, cand, cand_len + 1);
            return 0;
        }
    }
    // With no hit, the installation directory is the answer even if mode does not include it. The
    // status is 0, so only found tells this from a real match.
    if (containing) {
        const Dir &i = inst_dir();
        return put_result(path, path_size, i.path, i.len, i.ok) ? 0 : GEN_OMBRA_INTERNAL;
    }
    // Every requested layer was left out, which counts as success with an empty path.
    if (!tried) {
        path[0] = '\0';
        return 0;
    }
    if (!cand_usable) {
        path[0] = '\0';
        return GEN_OMBRA_INTERNAL;
    }
    // A file that exists nowhere is not an error: the caller gets the candidate of the last layer
    // tried, with found at 0. gen__ombra_dfm2_dir uses that path in its message.
    memcpy(path, cand, cand_len + 1);
    return 0;
}

// A boolean or float configuration parameter, when registered with that
// type: 1 found, 0 not; -1 on a failed read (traced).
int cfg_value(const char *name, int type, void *dst)
{
    int index = 0;
    int t = -1;
    // A parameter registered with another type counts as absent, so a value is fetched only when
    // it matches what the caller declared dst for.
    if (!gen__cfg_exists(name, &index, &t) || t != type)
        return 0;
    unsigned char found = 0;
    if (gen__cfg_get(name, dst, &found) != 0) {
        GEN_TRACE();
        return -1;
    }
    return found ? 1 : 0;
}

}  // namespace

double gen_ombra_cu_density()
{
    if (!g_cu_read) {
        // Set before the read, so a missing parameter or a failed read is not tried again and the
        // default of 1.35 stays for the life of the process.
        g_cu_read = true;
        double v = 0;
        if (cfg_value("copper_weight", GEN_CFG_TYPE_FLOAT, &v) == 1)
            g_cu_density = v;
    }
    return g_cu_density;
}

extern "C" {

GEN_API const char *gen__ombra_get_root(const char *sub)
{
    const Dir &r = root();
    if (!GEN_PTR_OK(sub))
        return r.path;
    // The text is put together in a local, so sub may itself be an earlier result held in
    // g_root_sub. No separator is inserted: sub has to bring its own "/", since "lib" would give
    // "/peridotlib".
    char buf[2 * GEN_OMBRA_PATH_SIZE];
    size_t n = strlen(sub);
    if (!GEN_ASSERT(r.len + n <= kPathMax))
        n = kPathMax - r.len;
    memcpy(buf, r.path, r.len);
    memcpy(buf + r.len, sub, n);
    buf[r.len + n] = '\0';
    // If the conversion fails, the joined text is kept unconverted; it has at most 511 characters,
    // so it fits. The next call with a sub overwrites the returned buffer.
    if (gen__unix_adjust_path(buf, g_root_sub, 0) != 0)
        memcpy(g_root_sub, buf, r.len + n + 1);
    return g_root_sub;
}

GEN_API const char *gen__ombra_get_epath(void)
{
    return edir().path;
}

GEN_API int gen__ombra_set_epath(const char *dir)
{
    GEN_CHECK(GEN_PTR_OK(dir), GEN_OMBRA_INTERNAL);
    // edir reads this variable once, on its first request, and only if OMBRA_EDIR is unset, so the
    // value must be set before then to count.
    GEN_PASS(gen__unix_putenv("PERIDOT_EDIR", dir));
    return 0;
}

GEN_API const char *gen__ombra_get_tmp(void)
{
    // Tested before the kept directory, so an override works even after g_tmp has been computed,
    // and removing it brings g_tmp back.
    if (g_tmp_override)
        return g_tmp_override;
    if (!g_tmp.done) {
        const char *v = gen__unix_getenv("PERIDOT_TMP");
        // A value that is too long is reported and then ignored in favour of the next choice, so
        // no cut path is handed out here.
        if (v && GEN_ASSERT(strlen(v) <= kPathMax)) {
            dir_adjust(g_tmp, v);
            return g_tmp.path;
        }
        const Dir &r = root();
        Dir rt{};
        dir_join(rt, r.path, "/tmp");
        // Type 2 is a directory. The root's "tmp" is used only if it already exists as one; it is
        // not created.
        if (r.ok && rt.ok && gen__unix_file_type(rt.path) == 2) {
            g_tmp = rt;
            return g_tmp.path;
        }
        char plat[GEN_OMBRA_PATH_SIZE];
        int status = gen__unix_get_temppath(plat);
        if (!GEN_ASSERT(status == 0))
            strcpy(plat, "/tmp");
        size_t n = strlen(plat);
        // The trailing slash goes so that callers can append "/name"; the length test keeps a
        // plain "/" intact.
        if (n > 1 && plat[n - 1] == '/')
            plat[n - 1] = '\0';
        dir_adjust(g_tmp, plat);
    }
    return g_tmp.path;
}

GEN_API int gen__ombra_set_tmp(const char *dir)
{
    // The old override is released first, so a pointer that gen__ombra_get_tmp returned for it
    // ends here. A null dir stops after this step, and if the copy below fails, the computed
    // directory applies again.
    if (g_tmp_override) {
        GEN_FREE(g_tmp_override);
        g_tmp_override = nullptr;
    }
    if (!GEN_PTR_OK(dir))
        return 0;
    char *tmp_override = GEN_STR_DUP(dir);
    if (!GEN_ASSERT((tmp_override) != GEN_NULLP))
        return GEN_STR_NOMEM;
    g_tmp_override = tmp_override;
    return 0;
}

GEN_API const char *gen__ombra_get_user_dir(void)
{
    return user_dir().path;
}

GEN_API const char *gen__ombra_get_share_dir(void)
{
    if (!g_share.done) {
        const char *v = gen__unix_getenv("PERIDOT_SHAREDIR");
        if (v) {
            dir_adjust(g_share, v);
        } else {
            const Dir &r = root();
            dir_under(g_share, r, "/share");
        }
    }
    return g_share.path;
}

GEN_API const char *gen__ombra_get_sys(void)
{
    return sys_dir().path;
}

GEN_API const char *gen__ombra_get_host_name(void)
{
    // Asked anew on each call and written to a shared buffer, while host_dir keeps the name it saw
    // first.
    short_host_name(g_host_name);
    return g_host_name;
}

GEN_API int gen__ombra_get_dir(int mode, const char *name, char *path, int path_size,
                               unsigned char *found)
{
    return search(mode, name, false, path, path_size, found);
}

GEN_API int gen__ombra_get_containing_dir(int mode, const char *name, char *path, int path_size,
                                          unsigned char *found)
{
    return search(mode, name, true, path, path_size, found);
}

GEN_API int gen__ombra_dfm2_dir(int mode, char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_OMBRA_INTERNAL);
    char cand[GEN_OMBRA_PATH_SIZE];
    unsigned char found = 0;
    int st = gen__ombra_get_dir(mode, "/adm", cand, (int)sizeof(cand), &found);
    if (st != 0 || !found) {
        if (st == 0)
            gen__log_write("ERROR", K_NO_DFM2, cand);
        dst[0] = '\0';
        GEN_TRACE();
        return GEN_OMBRA_INTERNAL;
    }
    char dir[GEN_OMBRA_PATH_SIZE];
    // The second search repeats the first but yields the layer directory, to which "/adm" is added
    // with a single slash; the candidate above has two, because search adds its own.
    GEN_PASS(gen__ombra_get_containing_dir(mode, "/adm", dir, (int)sizeof(dir), &found));
    size_t n = strlen(dir);
    if (!GEN_ASSERT(n + 4 <= kPathMax)) {
        dst[0] = '\0';
        return GEN_OMBRA_INTERNAL;
    }
    // Five bytes: the four characters and the terminator. dst receives no size, so it must have
    // room for a path of 511 characters and its terminator.
    memcpy(dir + n, "/adm", 5);
    GEN_PASS(gen__unix_adjust_path(dir, dst, 0));
    return 0;
}

GEN_API int gen__ombra_dfm2_supplier_dir(char *dst, unsigned char *found)
{
    GEN_CHECK(GEN_PTR_OK(dst) && GEN_PTR_OK(found), GEN_OMBRA_INTERNAL);
    dst[0] = '\0';
    *found = 0;
    const char *v = gen__unix_getenv("OMBRA_ADM_DIR");
    if (!v)
        return 0;
    if (!GEN_ASSERT(strlen(v) <= kPathMax))
        return 0;   // too long to be named: treated as missing
    int type = gen__unix_file_type(v);
    // A path that does not exist is a normal "not found" with status 0; only something that exists
    // and is no directory is an error.
    if (type == 0)
        return 0;
    if (type != 2) {
        gen__log_write("ERROR", K_SUPPLIER_DIR, v);
        return GEN_OMBRA_INTERNAL;
    }
    memcpy(dst, v, strlen(v) + 1);
    *found = 1;
    return 0;
}

GEN_API const char *gen__ombra_get_dfm2_prefix(void)
{
    return gen__ombra_dfm2_prefix;
}

GEN_API int gen__ombra_get_current_dc(char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_OMBRA_INTERNAL);
    // dst must hold GEN_OMBRA_DC_NAME_MAX + 1 bytes. The text is empty while no design center is
    // set.
    memcpy(dst, g_current_dc, strlen(g_current_dc) + 1);
    return 0;
}

GEN_API int gen__ombra_set_current_dc(const char *name)
{
    GEN_CHECK(GEN_PTR_OK(name), GEN_OMBRA_INTERNAL);
    GEN_COPY_FIELD(g_current_dc, name);
    // The variable DC follows the current name, and an empty name removes it. If setting it fails,
    // g_current_dc has already changed but the recent file is not written.
    if (g_current_dc[0]) {
        GEN_PASS(gen__unix_putenv("DC", g_current_dc));
    } else {
        gen__unix_unputenv("DC");
    }
    const Dir &f = recent_file();
    // Written through a new file renamed over the old one, so a failed
    // write leaves the last design center readable.
    if (f.ok && gen__fs_write_binary_buffer(f.path, g_current_dc, (int32_t)strlen(g_current_dc), 0) != 0)
        GEN_TRACE();
    return 0;
}

GEN_API int gen__ombra_get_dc_dir(char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_OMBRA_INTERNAL);
    Dir d{};
    dc_dir(d);
    // A cut path is copied here as well, whereas gen__ombra_get_dc_path refuses it with an error.
    // dst needs GEN_OMBRA_PATH_SIZE bytes.
    memcpy(dst, d.path, d.len + 1);
    return 0;
}

GEN_API int gen__ombra_get_dc_path(const char *name, char *dst)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(dst), GEN_OMBRA_INTERNAL);
    Dir d{};
    dc_dir(d);
    // Kept aside because the join below sets d.ok again from the length alone.
    bool ok = d.ok;
    dir_join(d, d.path, "/", name);
    if (!(ok && d.ok)) {
        dst[0] = '\0';
        return GEN_OMBRA_INTERNAL;
    }
    memcpy(dst, d.path, d.len + 1);
    return 0;
}

GEN_API int gen__ombra_get_dc_list(char ***list, int *count)
{
    GEN_CHECK(GEN_PTR_OK(list) && GEN_PTR_OK(count), GEN_OMBRA_INTERNAL);
    *list = nullptr;
    *count = 0;
    Dir d{};
    dc_dir(d);
    // A missing design-center directory is an empty list with status 0, not an error.
    if (!d.ok || gen__unix_file_type(d.path) != 2)
        return 0;
    GEN_PASS(gen__fs_dir(d.path, "*", list, count, GEN_FS_DIR_DIRS));
    return 0;
}

GEN_API int gen__ombra_get_last_current_dc(char *dc_name_p)
{
    GEN_CHECK(GEN_PTR_OK(dc_name_p), GEN_OMBRA_INTERNAL);
    dc_name_p[0] = '\0';
    const Dir &f = recent_file();
    if (!f.ok || !exists(f.path))
        return 0;
    FILE *fp = gen__fs_fopen(f.path, "rb", GEN_FILE, __LINE__);
    if (!fp)
        return 0;
    char line[GEN_OMBRA_DC_NAME_MAX + 2];
    // The limit is one below the size of line, so at most GEN_OMBRA_DC_NAME_MAX characters are
    // read and the copy fits a dst of that length plus a terminator. An empty file leaves dst
    // empty.
    if (fgets(line, (int)sizeof(line) - 1, fp)) {
        line[strcspn(line, "\r\n")] = '\0';
        memcpy(dc_name_p, line, strlen(line) + 1);
    }
    gen__fs_fclose(fp, GEN_FILE, __LINE__);
    return 0;
}

GEN_API int gen__ombra_get_current_chklist(char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_OMBRA_INTERNAL);
    memcpy(dst, g_checklist, strlen(g_checklist) + 1);
    return 0;
}

GEN_API int gen__ombra_set_current_checklist(const char *name)
{
    GEN_CHECK(GEN_OPT_PTR_OK(name), GEN_OMBRA_INTERNAL);
    // Unlike the design center, the checklist name lives only in this process: no environment
    // variable or file follows it.
    GEN_COPY_FIELD(g_checklist, name);
    return 0;
}

GEN_API double gen__ombra_get_cu_density(void)
{
    return gen_ombra_cu_density();
}

}  // extern "C"
