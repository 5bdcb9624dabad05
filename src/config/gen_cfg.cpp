// gen_cfg.cpp - the parameter table, layered values and the layer files.
//
// The table is one tracked array of gen_cfg_prm records, sorted by name at
// the end of every successful registration.  Every record owns its texts
// (name, description, legal characters, default, the four layer texts) and
// its effective value, a small tracked block in the parameter's native form.
// The table is placed at a 16-byte boundary inside its block, and native
// values are copied in and out with memcpy.
//
// A layer file is rewritten through a temporary file next to it: the new
// content is written, flushed and synced there and then renamed over the
// old file, so that the old file stays whole until the new one is complete.
// The ready lock callbacks therefore lock a sibling "<file>.lock", which is
// never replaced.  Every platform call goes through the OS layer, and no
// growing container is used, so no exception can leave an operation.
#include "gen/gen_log.h"
#include "gen/gen_err.h"
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "gen/gen_fs.h"
#include "gen/gen_unix.h"
#include "gen/gen_cfg.h"
#include "memory/gen_mem_internal.h"
#include "os/gen_os.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kInternal = GEN_CFG_INTERNAL;
constexpr int kNoMem = GEN_CFG_NOMEM;
constexpr int kDupFailed = GEN_STR_NOMEM;   // a text could not be duplicated
constexpr int64_t kMinStep = 20;
constexpr int kLineBuf = 499;               // layer file lines are read in pieces of 498
constexpr int kFieldLen = 199;              // longest name and value of a line
constexpr char kBakSuffix[] = ".BAK";

// The table starts at the first 16-byte boundary of its tracked block
// (cfgs_block), so that records and their 8-byte fields are aligned.
constexpr int64_t kAlign = 16;
void *cfgs_block = nullptr;
gen_cfg_prm *cfgs = nullptr;
int32_t num_cfgs = 0;
int32_t alloc_cfgs = 0;

char cfg_sys_file[GEN_CFG_FILE_LEN + 1];
char cfg_host_file[GEN_CFG_FILE_LEN + 1];
char cfg_dc_file[GEN_CFG_FILE_LEN + 1];
char cfg_user_file[GEN_CFG_FILE_LEN + 1];
gen_cfg_lock_func lock_func = nullptr;
gen_cfg_lock_func unlock_func = nullptr;
bool is_rov = false;

// A value text converted to the parameter's type.
struct Native {
    int32_t i = 0;
    double d = 0.0;
    unsigned char b = 0;
};

void free_text(const char *&p)
{
    if (p)
        GEN_FREE(const_cast<char *>(p));
    p = nullptr;
}

bool debug_on()
{
    return gen__log_print_debug("gen_cfg") != 0;
}

// Index of the parameter named name (letter case ignored), or -1.  A name
// that fails the pointer check is reported and finds nothing.
int find_prm(const char *name)
{
    if (!GEN_ASSERT(GEN_PTR_OK(name)))
        return -1;
    for (int32_t i = 0; i < num_cfgs; ++i)
        if (cfgs[i].name && gen__str_eq_nc_not_multibyte(cfgs[i].name, name))
            return i;
    return -1;
}

// Reads one integer the way "%d" does (leading white space, optional sign,
// decimal digits up to the first other character), without the undefined
// behaviour of an overflowing conversion: the result saturates far outside
// the 32-bit range.
bool read_int(const char *s, int64_t *n)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    if (*s < '0' || *s > '9')
        return false;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v < (int64_t{1} << 40))
            v = v * 10 + (*s - '0');
    *n = neg ? -v : v;
    return true;
}

// Validates value as a value of the parameter at cnum; on success *out holds
// the native value.  Rejections leave the extended error text.
int validate(int cnum, const char *value, Native *out)
{
    GEN_CHECK(GEN_PTR_OK(value), kInternal);
    const gen_cfg_prm *cp = &cfgs[cnum];
    const char *name = cp->name;
    switch (cfgs[cnum].type) {
    case GEN_CFG_TYPE_INT: {
        int64_t n = 0;
        if (!read_int(value, &n)) {
            gen__err_ext(GEN_CFG_BAD_INT, GEN_KEY("gen_cfg", 1022, "illegal integer value (%s) for config param %s"),
                         value, name);
            return GEN_CFG_BAD_INT;
        }
        double d = static_cast<double>(n);
        if (!(cp->min_val <= d && d <= cp->max_val) || n < INT32_MIN || n > INT32_MAX) {
            gen__err_ext(GEN_CFG_BAD_INT,
                         GEN_KEY("gen_cfg", 1028, "out of bounds integer value (%s) for config param %s"), value, name);
            return GEN_CFG_BAD_INT;
        }
        out->i = static_cast<int32_t>(n);
        break;
    }
    case GEN_CFG_TYPE_FLOAT: {
        double d = 0.0;
        if (sscanf(value, "%lf", &d) != 1) {
            gen__err_ext(GEN_CFG_BAD_FLOAT, GEN_KEY("gen_cfg", 1100, "illegal float value (%s) for config param %s"),
                         value, name);
            return GEN_CFG_BAD_FLOAT;
        }
        if (!(cp->min_val <= d && d <= cp->max_val)) {
            gen__err_ext(GEN_CFG_BAD_FLOAT,
                         GEN_KEY("gen_cfg", 1106, "out of bounds float value (%s) for config param %s"), value, name);
            return GEN_CFG_BAD_FLOAT;
        }
        out->d = d;
        break;
    }
    case GEN_CFG_TYPE_BOOL:
        if (gen__str_eq_nc_not_multibyte(value, "yes")) {
            out->b = 1;
        } else if (gen__str_eq_nc_not_multibyte(value, "no")) {
            out->b = 0;
        } else {
            gen__err_ext(GEN_CFG_BAD_BOOL, GEN_KEY("gen_cfg", 1178, "illegal boolean value (%s) for config param %s"),
                         value, name);
            return GEN_CFG_BAD_BOOL;
        }
        break;
    case GEN_CFG_TYPE_TEXT: {
        size_t len = strlen(value);
        if (static_cast<int64_t>(len) < cp->min_len || static_cast<int64_t>(len) > cp->max_len) {
            gen__err_ext(GEN_CFG_BAD_TEXT, GEN_KEY("gen_cfg", 1246, "text length out of bounds (%s) for config param %s"),
                         value, name);
            return GEN_CFG_BAD_TEXT;
        }
        if (cp->legal_chars && strspn(value, cp->legal_chars) != len) {
            gen__err_ext(GEN_CFG_BAD_TEXT,
                         GEN_KEY("gen_cfg", 1253, "text (%s) contains illegal chars for config param %s"), value, name);
            return GEN_CFG_BAD_TEXT;
        }
        break;
    }
    default:
        (void)GEN_ASSERT(cfgs[cnum].type & 0);
        return kInternal;
    }
    if (cp->check_func) {
        int st = cp->check_func(name, value);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
    }
    return 0;
}

// The text the effective value comes from: the highest layer that holds
// one, else the default.
const char *effective_text(const gen_cfg_prm *cp)
{
    for (const char *t : {cp->user_val, cp->dc_val, cp->host_val, cp->sys_val})
        if (t)
            return t;
    return cp->def_val;
}

// Makes t (absent: the text of the layers) the effective value of the
// parameter at cnum.  On failure the old value stays.
int derive(int cnum, const char *t)
{
    gen_cfg_prm *cp = &cfgs[cnum];
    if (!t)
        t = effective_text(cp);
    Native nv;
    int st = validate(cnum, t, &nv);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    void *old = cp->val;
    int nomem = kNoMem;
    switch (cp->type) {
    case GEN_CFG_TYPE_INT:
        cp->val = GEN_MALLOC(sizeof nv.i);
        if (GEN_PTR_OK(cp->val))
            memcpy(cp->val, &nv.i, sizeof nv.i);
        break;
    case GEN_CFG_TYPE_FLOAT:
        cp->val = GEN_MALLOC(sizeof nv.d);
        if (GEN_PTR_OK(cp->val))
            memcpy(cp->val, &nv.d, sizeof nv.d);
        break;
    case GEN_CFG_TYPE_BOOL:
        cp->val = GEN_MALLOC(sizeof nv.b);
        if (GEN_PTR_OK(cp->val))
            memcpy(cp->val, &nv.b, sizeof nv.b);
        break;
    default:
        cp->val = GEN_STR_DUP(t);
        nomem = kDupFailed;
        break;
    }
    if (!GEN_ASSERT(GEN_PTR_OK(cp->val))) {
        cp->val = old;
        return nomem;
    }
    if (old)
        GEN_FREE(old);
    return 0;
}

// Would setting v in the layer of mode change the visible value?
bool visible_change(const gen_cfg_prm *cp, const char *v, uint32_t mode)
{
    const char *x;
    switch (mode) {
    case GEN_CFG_USER:
    case GEN_CFG_ROV_USER:
        x = cp->user_val;
        break;
    case GEN_CFG_DC:
        if (cp->user_val)
            return false;
        x = cp->dc_val;
        break;
    case GEN_CFG_HOST:
        if (cp->user_val || cp->dc_val)
            return false;
        x = cp->host_val;
        break;
    case GEN_CFG_SYS:
        if (cp->user_val || cp->dc_val || cp->host_val)
            return false;
        x = cp->sys_val;
        break;
    default:
        return false;
    }
    if (!x)
        return v != nullptr;
    if (!v)
        return true;
    return gen__str_strcmp(v, x) != 0;
}

// Replaces one layer text of cp with a copy of value (null: removes it).
// The old text stays when the copy cannot be had.
#define CFG_STORE_LAYER(field)                                        \
    do {                                                              \
        const char *old_ = cp->field;                                 \
        cp->field = value ? GEN_STR_DUP(value) : nullptr;             \
        if (value && !GEN_ASSERT((cp->field) != GEN_NULLP)) {         \
            cp->field = old_;                                         \
            dup_failed = true;                                        \
        } else {                                                      \
            free_text(old_);                                          \
        }                                                             \
    } while (0)

int grow_table()
{
    int64_t step = gen_mem_growth_step(alloc_cfgs, kMinStep);
    int64_t want = std::min<int64_t>(int64_t{num_cfgs} + step, INT32_MAX / static_cast<int64_t>(sizeof(gen_cfg_prm)));
    void *_new_buf = nullptr;
    if (want > alloc_cfgs)
        _new_buf = GEN_MALLOC(want * static_cast<int64_t>(sizeof(gen_cfg_prm)) + kAlign);
    GEN_CHECK(GEN_PTR_OK(_new_buf), kNoMem);
    auto start = (reinterpret_cast<uintptr_t>(_new_buf) + (kAlign - 1)) & ~static_cast<uintptr_t>(kAlign - 1);
    auto *table = reinterpret_cast<gen_cfg_prm *>(start);
    if (cfgs_block) {
        if (num_cfgs > 0)
            memcpy(table, cfgs, static_cast<size_t>(num_cfgs) * sizeof(gen_cfg_prm));
        GEN_FREE(cfgs_block);
    }
    cfgs_block = _new_buf;
    cfgs = table;
    alloc_cfgs = static_cast<int32_t>(want);
    return 0;
}

int compare_names(const void *a, const void *b)
{
    return gen__str_strcmp(static_cast<const gen_cfg_prm *>(a)->name, static_cast<const gen_cfg_prm *>(b)->name);
}

// Copies the host's record src into the new slot dst with its own texts.
int copy_record(gen_cfg_prm *dst, const gen_cfg_prm *src)
{
    memcpy(dst, src, sizeof *dst);
    dst->name = dst->desc = dst->legal_chars = dst->def_val = nullptr;
    dst->user_val = dst->dc_val = dst->host_val = dst->sys_val = nullptr;
    dst->val = nullptr;
    dst->set_mask = 0;
    dst->host_slot = -1;
    dst->name = GEN_STR_DUP(src->name);
    if (!GEN_ASSERT((dst->name) != GEN_NULLP))
        return kDupFailed;
    if (GEN_PTR_OK(src->desc)) {
        dst->desc = GEN_STR_DUP(src->desc);
        if (!GEN_ASSERT((dst->desc) != GEN_NULLP))
            return kDupFailed;
    }
    if (GEN_PTR_OK(src->legal_chars)) {
        dst->legal_chars = GEN_STR_DUP(src->legal_chars);
        if (!GEN_ASSERT((dst->legal_chars) != GEN_NULLP))
            return kDupFailed;
    }
    if (GEN_PTR_OK(src->def_val)) {
        dst->def_val = GEN_STR_DUP(src->def_val);
        if (!GEN_ASSERT((dst->def_val) != GEN_NULLP))
            return kDupFailed;
    }
    return 0;
}

// The record a _cp query is about: the one at index when in range, else
// the one named name.
const gen_cfg_prm *query_record(const char *name, int index, int32_t type)
{
    const gen_cfg_prm *cp = nullptr;
    if (index >= 0 && index < num_cfgs) {
        cp = &cfgs[index];
    } else {
        int c = find_prm(name);
        if (c < 0)
            return nullptr;
        cp = &cfgs[c];
    }
    return cp->type == type ? cp : nullptr;
}

int to_int32(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    if (d >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int>(d);
}

// ---------------------------------------------------------------------------
// Layer files

constexpr uint32_t kLockOrder[] = {GEN_CFG_SYS, GEN_CFG_HOST, GEN_CFG_DC, GEN_CFG_USER};

// The file of the layer of a single mode bit; another mode is reported.
const char *layer_file(uint32_t mode)
{
    switch (mode) {
    case GEN_CFG_USER:
    case GEN_CFG_ROV_USER:
        return cfg_user_file;
    case GEN_CFG_DC:
        return cfg_dc_file;
    case GEN_CFG_HOST:
        return cfg_host_file;
    case GEN_CFG_SYS:
        return cfg_sys_file;
    default:
        (void)GEN_ASSERT(mode & 0);
        return nullptr;
    }
}

const char *layer_text(const gen_cfg_prm *cp, uint32_t mode)
{
    switch (mode) {
    case GEN_CFG_USER:
    case GEN_CFG_ROV_USER:
        return cp->user_val;
    case GEN_CFG_DC:
        return cp->dc_val;
    case GEN_CFG_HOST:
        return cp->host_val;
    case GEN_CFG_SYS:
        return cp->sys_val;
    default:
        return nullptr;
    }
}

// Releases the host's locks of the layers of mask; without a lock callback
// nothing was locked and nothing is released.
int unlock_layers(uint32_t mask, char kind)
{
    if (!lock_func || !unlock_func)
        return 0;
    int last = 0;
    for (uint32_t b : kLockOrder)
        if (mask & b) {
            int st = unlock_func(layer_file(b), kind);
            if (st != 0)
                last = st;
        }
    return last;
}

// Takes the host's locks of the layers of mask (sys, host, dc, user); a
// failure releases the locks this call took.
int lock_layers(uint32_t mask, char kind)
{
    if (!lock_func)
        return 0;
    uint32_t locked = 0;
    for (uint32_t b : kLockOrder) {
        if (!(mask & b))
            continue;
        int st = lock_func(layer_file(b), kind);
        if (st != 0) {
            (void)unlock_layers(locked, kind);
            if (b == GEN_CFG_SYS)
                GEN_TRACE();
            return st;
        }
        locked |= b;
    }
    return 0;
}

// Applies the entries of file to the layers of mask; mask 15 is the
// defaults file, whose entries go to every layer the parameter allows.
int apply_file(const char *file, uint32_t mask)
{
    FILE *fp = gen__fs_fopen(file, "r", GEN_FILE, __LINE__);
    GEN_CHECK(fp != GEN_NULLP, kInternal);
    char line[kLineBuf];
    while (fgets(line, sizeof line, fp)) {
        gen__str_rmnl(line);
        gen__str_trim(line);
        if (line[0] == '\0' || line[0] == '#')
            continue;
        char *p = strchr(line, '=');
        if (!p)
            continue;
        *p = '\0';
        char name[kFieldLen + 1];
        char val[kFieldLen + 1];
        GEN_COPY_FIELD(name, line);
        GEN_COPY_FIELD(val, p+1);
        gen__str_trim(name);
        gen__str_trim(val);
        for (uint32_t b : {GEN_CFG_USER, GEN_CFG_DC, GEN_CFG_HOST, GEN_CFG_SYS, GEN_CFG_ROV_USER}) {
            if (!(mask & b))
                continue;
            if (mask == GEN_CFG_DEFAULTS) {
                int cnum = find_prm(name);
                if (cnum < 0) {
                    gen__fs_fclose(fp, GEN_FILE, __LINE__);
                    return 0;
                }
                if (!(cfgs[cnum].loc_mask & b))
                    continue;
            }
            if (gen__cfg_set(name, val, b) != 0)
                GEN_TRACE();
        }
    }
    if (ferror(fp))
        GEN_SYSERR("fgets");
    gen__fs_fclose(fp, GEN_FILE, __LINE__);
    return 0;
}

int read_layer(uint32_t mode)
{
    const char *file = layer_file(mode);
    if (!file)
        return kInternal;
    if (gen__unix_access(file, 0) != 0)
        return 0;
    int st = lock_layers(mode, 'r');
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    st = apply_file(file, mode);
    (void)unlock_layers(mode, 'r');
    return st;
}

// Room for a layer file's path after links are resolved, with a suffix.
constexpr size_t kPathCap = 4096 + 64;

// Copies text into out[cap]; false when it does not fit.
bool copy_path(char *out, size_t cap, const char *text)
{
    size_t n = strlen(text);
    if (n >= cap)
        return false;
    memcpy(out, text, n + 1);
    return true;
}

// The file a rewrite of path replaces, into out[kPathCap]: the target of a
// symbolic link, so that the link stays a link.  False when it does not fit.
bool rewrite_target(const char *path, char *out)
{
    gen_os::FileStat st;
    if (gen_os::stat(path, &st, false) && st.kind == gen_os::Kind::link && gen_os::realpath(path, out, kPathCap))
        return true;
    return copy_path(out, kPathCap, path);
}

// A name for the new content next to target that is not in use, into
// out[kPathCap].
bool temp_name(const char *target, char *out)
{
    char base[kPathCap];
    int n = snprintf(base, sizeof base, "%s.%d.tmp", target, gen__unix_getpid());
    if (n < 0 || static_cast<size_t>(n) >= sizeof base || !copy_path(out, kPathCap, base))
        return false;
    for (int k = 1; k < 100 && gen__unix_access(out, 0) == 0; ++k) {
        n = snprintf(out, kPathCap, "%s%d", base, k);
        if (n < 0 || static_cast<size_t>(n) >= kPathCap)
            return false;
    }
    return true;
}

// The directory that holds path, into out[kPathCap] ("." for a bare name).
void parent_dir(const char *path, char *out)
{
    const char *slash = strrchr(path, '/');
    if (!slash) {
        out[0] = '.';
        out[1] = '\0';
        return;
    }
    size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    memcpy(out, path, n);
    out[n] = '\0';
}

// Writes the new content of the layer file into a fresh file next to it,
// syncs it and renames it over the old one.  The old file is untouched
// until the rename, and the temporary file is removed on failure.
int replace_layer_file(const char *file, uint32_t mode)
{
    char target[kPathCap];
    char tmp[kPathCap];
    tmp[0] = '\0';
    GEN_CHECK(rewrite_target(file, target), kInternal);
    if (file[0])
        GEN_CHECK(temp_name(target, tmp), kInternal);
    FILE *fp = gen__fs_fopen(tmp, "wx", GEN_FILE, __LINE__);
    GEN_CHECK(fp != GEN_NULLP, kInternal);
    int fd = fileno(fp);
    gen_os::FileStat old_st;
    if (gen_os::stat(target, &old_st)) {
        // The new file takes over the old one's permissions (and owner,
        // where the process may give it).
        if (!gen_os::fchown(fd, old_st.uid, old_st.gid)) {
            // Not the owner's to give: the file stays the writer's.
        }
        (void)gen_os::fchmod(fd, old_st.perm);
    }
    bool ok = true;
    for (int32_t i = 0; i < num_cfgs && ok; ++i) {
        const gen_cfg_prm *cp = &cfgs[i];
        if (!(cp->set_mask & mode))
            continue;
        if (!GEN_ASSERT(mode & cp->loc_mask))
            continue;
        const char *text = layer_text(cp, mode);
        if (!text)
            continue;  // the bit outlived its text (e.g. set in mode 1, removed in mode 16)
        if (fprintf(fp, "%s=%s\n", cp->name, text) < 0) {
            GEN_SYSERR("fprintf");
            ok = false;
        }
    }
    if (ok && fflush(fp) != 0) {
        GEN_SYSERR("fflush");
        ok = false;
    }
    if (ok && !gen_os::fsync(fd)) {
        GEN_SYSERR("fsync");
        ok = false;
    }
    if (gen__fs_fclose(fp, GEN_FILE, __LINE__) != 0) {
        GEN_TRACE();
        ok = false;
    }
    if (ok && gen__unix_rename(tmp, target) != 0) {
        GEN_SYSERR("rename");
        ok = false;
    }
    if (!ok) {
        (void)gen__unix_unlink(tmp);
        return kInternal;
    }
    // Make the rename itself durable.
    char dir[kPathCap];
    parent_dir(target, dir);
    (void)gen_os::fsync_dir(dir);
    return 0;
}

// ---------------------------------------------------------------------------
// Ready lock callbacks: a record lock on "<layer file>.lock"
//
// The lock is never taken on the layer file itself: a rewrite renames a new
// file over it, so a lock on the old file's inode would exclude nobody who
// opens the name afterwards.  The lock file stays in place for good (removing
// it would bring the same race back).  Record locks belong to the process,
// and closing any descriptor of the file drops all of them, so the process
// keeps one descriptor per lock file with counts of the read and write holds
// it has granted: a read request under this process's own write lock is
// counted without touching the record lock, and the record lock follows the
// counts (write while any write hold remains, read while only read holds
// remain, none after the last).

struct HeldLock {
    bool used;
    int fd;              // -1: a read hold granted without a record lock
    uint64_t dev;        // the lock file (fd >= 0)
    uint64_t ino;
    int32_t reads;
    int32_t writes;
    char path[kPathCap]; // the lock file's name as first asked for
};

constexpr int kMaxHeld = 8;
HeldLock held[kMaxHeld];
int held_pid = 0;        // the process the table belongs to

// A forked child inherits the table but none of the record locks: it starts
// with an empty table of its own (closing its copies releases nothing of the
// parent's).
void forget_inherited_locks()
{
    int pid = gen__unix_getpid();
    if (held_pid == pid)
        return;
    if (held_pid != 0)
        for (HeldLock &h : held)
            if (h.used && h.fd >= 0)
                (void)gen_os::close(h.fd);
    for (HeldLock &h : held)
        h.used = false;
    held_pid = pid;
}

// The lock file of a layer file, into out[kPathCap]: next to the file a
// rewrite replaces.
bool lock_file_name(const char *file, char *out)
{
    char target[kPathCap];
    if (!rewrite_target(file, target))
        return false;
    int n = snprintf(out, kPathCap, "%s.lock", target);
    return n >= 0 && static_cast<size_t>(n) < kPathCap;
}

// The hold of the lock file path: the same name, or another name of the same
// file.
HeldLock *find_held(const char *path)
{
    for (HeldLock &h : held)
        if (h.used && strcmp(h.path, path) == 0)
            return &h;
    gen_os::FileStat st;
    if (!gen_os::stat(path, &st))
        return nullptr;
    for (HeldLock &h : held)
        if (h.used && h.fd >= 0 && h.dev == st.dev && h.ino == st.ino)
            return &h;
    return nullptr;
}

HeldLock *free_slot()
{
    for (HeldLock &h : held)
        if (!h.used)
            return &h;
    return nullptr;
}

// Opens the lock file path, creating it with the permissions of the layer
// file target (so that whoever may read the layer may read-lock it).  A read
// lock can do with a descriptor for reading.
int open_lock_file(const char *path, const char *target, bool write)
{
    gen_os::FileStat st;
    uint32_t perm = gen_os::stat(target, &st) ? st.perm & 0666 : 0666;
    int fd = gen_os::open(path, gen_os::kRead | gen_os::kWrite | gen_os::kCreate, perm);
    if (fd < 0 && !write && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        int first = errno;
        fd = gen_os::open(path, gen_os::kRead);
        if (fd < 0 && errno == ENOENT)
            errno = first;  // missing, and not ours to create
    }
    return fd;
}

// Opens the lock file of a hold and records which file it is.
bool open_held(HeldLock *h, const char *target, bool write)
{
    int fd = open_lock_file(h->path, target, write);
    if (fd < 0)
        return false;
    gen_os::FileStat st;
    if (!gen_os::fstat(fd, &st)) {
        int e = errno;
        (void)gen_os::close(fd);
        errno = e;
        return false;
    }
    h->fd = fd;
    h->dev = st.dev;
    h->ino = st.ino;
    return true;
}

int take_file_lock(const char *file, char kind)
{
    GEN_CHECK(GEN_PTR_OK(file) && (kind == 'r' || kind == 'w'), kInternal);
    forget_inherited_locks();
    char path[kPathCap];
    char target[kPathCap];
    GEN_CHECK(lock_file_name(file, path) && rewrite_target(file, target), kInternal);
    bool write = kind == 'w';
    if (HeldLock *h = find_held(path)) {
        if (!write) {
            ++h->reads;  // under this process's own read or write hold
            return 0;
        }
        if (h->writes == 0) {
            // From read to write (waits for the readers of other processes).
            if (h->fd < 0 && !open_held(h, target, true)) {
                GEN_SYSERR("open");
                h->fd = -1;
                return kInternal;
            }
            if (!gen_os::lock(h->fd, true, true)) {
                GEN_SYSERR("fcntl");
                return kInternal;
            }
        }
        ++h->writes;
        return 0;
    }
    HeldLock *slot = free_slot();
    GEN_CHECK(slot != GEN_NULLP, kInternal);
    *slot = HeldLock{};
    slot->fd = -1;
    (void)copy_path(slot->path, sizeof slot->path, path);
    if (!open_held(slot, target, write)) {
        if (!write && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // No lock file and no right to make one: no process holds a lock
            // on it, and a rewrite replaces the layer file whole, so reading
            // without the record lock sees either the old or the new file.
            slot->used = true;
            slot->reads = 1;
            return 0;
        }
        GEN_SYSERR("open");
        return kInternal;
    }
    if (!gen_os::lock(slot->fd, write, true)) {
        GEN_SYSERR("fcntl");
        (void)gen_os::close(slot->fd);
        return kInternal;
    }
    slot->used = true;
    slot->reads = write ? 0 : 1;
    slot->writes = write ? 1 : 0;
    return 0;
}

int release_file_lock(const char *file, char kind)
{
    GEN_CHECK(GEN_PTR_OK(file) && (kind == 'r' || kind == 'w'), kInternal);
    forget_inherited_locks();
    char path[kPathCap];
    GEN_CHECK(lock_file_name(file, path), kInternal);
    HeldLock *h = find_held(path);
    GEN_CHECK(h != GEN_NULLP && (kind == 'w' ? h->writes : h->reads) > 0, kInternal);
    if (kind == 'w')
        --h->writes;
    else
        --h->reads;
    if (h->reads == 0 && h->writes == 0) {
        int st = 0;
        if (h->fd >= 0) {
            if (!gen_os::unlock(h->fd)) {
                GEN_SYSERR("fcntl");
                st = kInternal;
            }
            (void)gen_os::close(h->fd);  // drops the lock in any case
        }
        h->used = false;
        return st;
    }
    // Down to read holds only: the exclusive lock becomes a shared one in
    // place (never waits).
    if (kind == 'w' && h->writes == 0 && h->fd >= 0 && !gen_os::lock(h->fd, false, false)) {
        GEN_SYSERR("fcntl");
        return kInternal;
    }
    return 0;
}

int write_layer(uint32_t mode)
{
    bool any = false;
    for (int32_t i = 0; i < num_cfgs && !any; ++i)
        any = (cfgs[i].set_mask & mode) != 0;
    if (!any)
        return 0;
    const char *file = layer_file(mode);
    if (!file)
        return kInternal;
    if (file[0] && gen__unix_access(file, 0) == 0) {
        // The backup name is always the whole file name with ".BAK": a
        // shortened name could be the layer file itself.
        char bakfile[GEN_CFG_FILE_LEN + sizeof kBakSuffix];
        snprintf(bakfile, sizeof bakfile, "%s%s", file, kBakSuffix);
        GEN_PASS(gen__fs_copy_file(file, bakfile));
    }
    GEN_PASS(replace_layer_file(file, mode));
    return 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Set-up

GEN_API int gen__cfg_init(const char *sys_file, const char *host_file, const char *dc_file, const char *user_file,
                          gen_cfg_lock_func lock_fn, gen_cfg_lock_func unlock_fn)
{
    GEN_CHECK(GEN_PTR_OK(sys_file) && GEN_PTR_OK(host_file) && GEN_OPT_PTR_OK(dc_file) && GEN_PTR_OK(user_file),
              kInternal);
    GEN_COPY_FIELD(cfg_sys_file, sys_file);
    GEN_COPY_FIELD(cfg_host_file, host_file);
    GEN_COPY_FIELD(cfg_dc_file, dc_file);
    GEN_COPY_FIELD(cfg_user_file, user_file);
    lock_func = lock_fn;
    unlock_func = unlock_fn;
    return 0;
}

GEN_API int gen__cfg_set_dc_file(const char *dc_file)
{
    GEN_CHECK(GEN_PTR_OK(dc_file), kInternal);
    GEN_COPY_FIELD(cfg_dc_file, dc_file);
    return 0;
}

GEN_API void gen__cfg_set_rov(void)
{
    is_rov = true;
}

GEN_API int gen__cfg_init_rov(const char *user_file)
{
    GEN_CHECK(is_rov, kInternal);
    GEN_CHECK(GEN_PTR_OK(user_file), kInternal);
    GEN_COPY_FIELD(cfg_user_file, user_file);
    return 0;
}

GEN_API int gen__cfg_add_prms(const gen_cfg_prm *prm_list, int num_prm_list)
{
    GEN_CHECK(GEN_PTR_OK(prm_list) && num_prm_list > 0, kInternal);
    for (int n = 0; n < num_prm_list; ++n) {
        const gen_cfg_prm *src = &prm_list[n];
        if (is_rov && !(src->loc_mask & GEN_CFG_ROV_USER))
            continue;
        if (!GEN_ASSERT(GEN_PTR_OK(src->name)))
            return kInternal;
        if (find_prm(src->name) >= 0) {
            gen__log_write_severity(5, GEN_KEY("gen_cfg", 164, "Configuration param %s appears twice\n"), src->name);
            GEN_TRACE();
            return GEN_CFG_DUPLICATE;
        }
        if (num_cfgs >= alloc_cfgs)
            GEN_PASS(grow_table());
        int cnum = num_cfgs++;
        GEN_PASS(copy_record(&cfgs[cnum], src));
        GEN_PASS(derive(cnum, nullptr));
        gen_cfg_func post = cfgs[cnum].post_change_func;
        if (post) {
            int st = post(cfgs[cnum].name, cfgs[cnum].def_val);
            if (st != 0) {
                GEN_TRACE();
                return st;
            }
        }
        if (debug_on())
            gen__log_write_severity(0, "cfg #%d %s = %s\n", cnum, cfgs[cnum].name, cfgs[cnum].def_val);
    }
    if (num_cfgs > 1)
        qsort(cfgs, static_cast<size_t>(num_cfgs), sizeof(gen_cfg_prm), compare_names);
    return 0;
}

GEN_API int gen__cfg_free(void)
{
    for (int32_t i = 0; i < num_cfgs; ++i) {
        gen_cfg_prm *cp = &cfgs[i];
        for (const char **t : {&cp->name, &cp->desc, &cp->legal_chars, &cp->def_val, &cp->sys_val, &cp->host_val,
                               &cp->dc_val, &cp->user_val})
            free_text(*t);
        if (cp->val)
            GEN_FREE(cp->val);
        cp->val = nullptr;
    }
    if (cfgs_block)
        GEN_FREE(cfgs_block);
    cfgs_block = nullptr;
    cfgs = nullptr;
    num_cfgs = 0;
    alloc_cfgs = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Values

GEN_API int gen__cfg_get(const char *name, void *dest, unsigned char *found)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(dest) && GEN_OPT_PTR_OK(found), kInternal);
    int cnum = find_prm(name);
    if (debug_on())
        gen__log_write("NONE", GEN_KEY("gen_cfg", 234, "Used configuration parameter #%d %s\n"), cnum, name);
    if (cnum < 0) {
        if (found)
            *found = 0;
        return 0;
    }
    const gen_cfg_prm *cp = &cfgs[cnum];
    GEN_CHECK(GEN_PTR_OK(cp->val), kInternal);
    switch (cp->type) {
    case GEN_CFG_TYPE_INT:
        memcpy(dest, cp->val, sizeof(int32_t));
        break;
    case GEN_CFG_TYPE_FLOAT:
        memcpy(dest, cp->val, sizeof(double));
        break;
    case GEN_CFG_TYPE_BOOL:
        memcpy(dest, cp->val, 1);
        break;
    default: {
        const char *text = static_cast<const char *>(cp->val);
        memcpy(dest, &text, sizeof text);
        break;
    }
    }
    if (found)
        *found = 1;
    return 0;
}

GEN_API int gen__cfg_set(const char *name, const char *value, uint32_t mode)
{
    GEN_CHECK(GEN_PTR_OK(name), kInternal);
    GEN_CHECK(GEN_OPT_PTR_OK(value), kInternal);
    int cnum = find_prm(name);
    if (debug_on())
        gen__log_write("NONE", GEN_KEY("gen_cfg", 358, "Set %sconfiguration parameter #%d %s to %s\n"),
                       cnum < 0 ? "unrecognized " : "", cnum, name, value ? value : "(null)");
    if (cnum < 0)
        return 0;
    gen_cfg_prm *cp = &cfgs[cnum];
    if (mode != 0 && !(mode & cp->loc_mask))
        gen__log_write("WARNING", GEN_KEY("gen_cfg", 368, "Illegal mode for parameter %s, ignored\n"), name);
    GEN_PASS(derive(cnum, value));
    bool visible = visible_change(cp, value, mode);
    if (visible && cp->pre_change_func) {
        int st = cp->pre_change_func(cp->name, value);
        if (st != 0) {
            if (derive(cnum, nullptr) != 0)
                GEN_TRACE();
            GEN_TRACE();
            return st;
        }
        cp = &cfgs[cnum];
    }
    bool dup_failed = false;
    switch (mode) {
    case GEN_CFG_USER:
    case GEN_CFG_ROV_USER:
        CFG_STORE_LAYER(user_val);
        break;
    case GEN_CFG_DC:
        CFG_STORE_LAYER(dc_val);
        break;
    case GEN_CFG_HOST:
        CFG_STORE_LAYER(host_val);
        break;
    case GEN_CFG_SYS:
        CFG_STORE_LAYER(sys_val);
        break;
    default:
        break;
    }
    if (dup_failed) {
        if (derive(cnum, nullptr) != 0)
            GEN_TRACE();
        return kDupFailed;
    }
    if (value)
        cp->set_mask |= mode;
    else
        cp->set_mask &= ~mode;
    GEN_PASS(derive(cnum, nullptr));
    if (visible && cp->post_change_func) {
        int st = cp->post_change_func(cp->name, value);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
    }
    return 0;
}

GEN_API int gen__cfg_val(const char *name, const char *value)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(value), kInternal);
    int cnum = find_prm(name);
    if (cnum < 0)
        return GEN_CFG_UNKNOWN;
    Native nv;
    return validate(cnum, value, &nv);
}

GEN_API int gen__cfg_val_mode(const char *name, uint32_t mode)
{
    GEN_CHECK(GEN_PTR_OK(name), kInternal);
    int cnum = find_prm(name);
    if (cnum < 0)
        return GEN_CFG_UNKNOWN;
    return (mode & ~cfgs[cnum].loc_mask) == 0 ? 0 : GEN_CFG_BAD_MODE;
}

GEN_API int gen__cfg_exists(const char *name, int *index_p, int *type_p)
{
    if (!GEN_PTR_OK(name))
        return 0;
    int cnum = find_prm(name);
    if (cnum < 0)
        return 0;
    if (GEN_PTR_OK(index_p))
        *index_p = cnum;
    if (GEN_PTR_OK(type_p))
        *type_p = cfgs[cnum].type;
    return 1;
}

GEN_API int gen__cfg_get_int_cp(const char *name, int index, int *min_p, int *max_p, int *value_p,
                                const char **desc_p)
{
    const gen_cfg_prm *cp = query_record(name, index, GEN_CFG_TYPE_INT);
    if (!cp)
        return 0;
    if (GEN_PTR_OK(min_p))
        *min_p = to_int32(cp->min_val);
    if (GEN_PTR_OK(max_p))
        *max_p = to_int32(cp->max_val);
    if (GEN_PTR_OK(value_p) && cp->val)
        memcpy(value_p, cp->val, sizeof(int32_t));
    if (GEN_PTR_OK(desc_p))
        *desc_p = cp->desc;
    return 1;
}

GEN_API int gen__cfg_get_double_cp(const char *name, int index, double *min_p, double *max_p, double *value_p,
                                   const char **desc_p)
{
    const gen_cfg_prm *cp = query_record(name, index, GEN_CFG_TYPE_FLOAT);
    if (!cp)
        return 0;
    if (GEN_PTR_OK(min_p))
        *min_p = cp->min_val;
    if (GEN_PTR_OK(max_p))
        *max_p = cp->max_val;
    if (GEN_PTR_OK(value_p) && cp->val)
        memcpy(value_p, cp->val, sizeof(double));
    if (GEN_PTR_OK(desc_p))
        *desc_p = cp->desc;
    return 1;
}

GEN_API int gen__cfg_get_text_cp(const char *name, int index, int *min_len_p, int *max_len_p,
                                 const char **value_p, const char **legal_chars_p, const char **desc_p)
{
    const gen_cfg_prm *cp = query_record(name, index, GEN_CFG_TYPE_TEXT);
    if (!cp)
        return 0;
    if (GEN_PTR_OK(min_len_p))
        *min_len_p = cp->min_len;
    if (GEN_PTR_OK(max_len_p))
        *max_len_p = cp->max_len;
    if (GEN_PTR_OK(value_p) && cp->val)
        *value_p = static_cast<const char *>(cp->val);
    if (GEN_PTR_OK(legal_chars_p))
        *legal_chars_p = cp->legal_chars;
    if (GEN_PTR_OK(desc_p))
        *desc_p = cp->desc;
    return 1;
}

GEN_API int gen__cfg_get_bool_cp(const char *name, int index, unsigned char *value_p, const char **desc_p)
{
    const gen_cfg_prm *cp = query_record(name, index, GEN_CFG_TYPE_BOOL);
    if (!cp)
        return 0;
    if (GEN_PTR_OK(value_p) && cp->val)
        memcpy(value_p, cp->val, 1);
    if (GEN_PTR_OK(desc_p))
        *desc_p = cp->desc;
    return 1;
}

GEN_API int gen__cfg_get_table(gen_cfg_prm **prm_list_p, int *num_prms_p)
{
    GEN_CHECK(GEN_PTR_OK(prm_list_p) && GEN_PTR_OK(num_prms_p), kInternal);
    *prm_list_p = cfgs;
    *num_prms_p = num_cfgs;
    return 0;
}

GEN_API int gen__cfg_validate_ref_lyrtype(const char *name, const char *value)
{
    GEN_CHECK(GEN_PTR_OK(value), kInternal);
    const char *shown = GEN_PTR_OK(name) ? name : "<unknown>";
    for (const char *ok : {"sig", "sp", "sm"})
        if (gen__str_eq_nc_not_multibyte(value, ok))
            return 0;
    gen__err_ext(GEN_CFG_BAD_TEXT, GEN_KEY("gen_cfg", 1366, "Illegal value %s for config param %s"), value, shown);
    return GEN_CFG_BAD_TEXT;
}

GEN_API int gen__cfg_validate_default_net_type(const char *name, const char *value)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(value), kInternal);
    if (!strchr(value, '_'))
        return 0;
    gen__err_ext(GEN_CFG_BAD_TEXT, GEN_KEY("gen_cfg", 1383, "Illegal value %s for config param %s"), value, name);
    return GEN_CFG_BAD_TEXT;
}

// ---------------------------------------------------------------------------
// Layer files

GEN_API int gen__cfg_read(uint32_t mask)
{
    if (mask & GEN_CFG_ROV_USER)
        return read_layer(GEN_CFG_ROV_USER);
    for (uint32_t b : kLockOrder) {
        if (!(mask & b))
            continue;
        int st = read_layer(b);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
    }
    return 0;
}

GEN_API int gen__cfg_read_default(const char *file)
{
    GEN_CHECK(GEN_PTR_OK(file), kInternal);
    if (gen__unix_access(file, 0) != 0)
        return 0;
    GEN_PASS(apply_file(file, GEN_CFG_DEFAULTS));
    return 0;
}

GEN_API int gen__cfg_update(const char *name, const char *value, uint32_t mode)
{
    GEN_CHECK(GEN_PTR_OK(name), kInternal);
    GEN_CHECK(GEN_OPT_PTR_OK(value), kInternal);
    int cnum = find_prm(name);
    if (cnum < 0)
        return GEN_CFG_UNKNOWN;
    if ((mode & ~cfgs[cnum].loc_mask) != 0)
        return GEN_CFG_BAD_MODE;
    int st = lock_layers(mode, 'w');
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    st = read_layer(mode);
    if (st == 0) {
        st = gen__cfg_set(name, value, mode);
        if (st == 0) {
            st = write_layer(mode);
            if (st != 0)
                GEN_TRACE();
            (void)unlock_layers(mode, 'w');
            return st;
        }
    }
    GEN_TRACE();
    (void)unlock_layers(mode, 'w');
    return st;
}

// ---------------------------------------------------------------------------
// Lock callbacks

GEN_API int gen__cfg_lock_file(const char *file, char kind)
{
    return take_file_lock(file, kind);
}

GEN_API int gen__cfg_unlock_file(const char *file, char kind)
{
    return release_file_lock(file, kind);
}

}  // extern "C"
