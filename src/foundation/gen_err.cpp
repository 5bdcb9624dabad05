// Error catalog, extended error text and the error sound.
//
// The catalog keeps its texts in two character pools (English and
// translated) addressed by 32-bit offsets, one entry per status code
// (module index, code, English offset, translated offset), a list of
// module names and an integer hash table from code to entry index.
#include "gen/gen_log.h"
#include "gen/gen_err.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_sort.h"
#include "gen/gen_fs.h"
#include "gen/gen_unix.h"
#include "gen/gen_cfg.h"
#include "memory/gen_mem_internal.h"
#include "os/gen_os.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <strings.h>

namespace {

// ---------------------------------------------------------------------------
// Catalog state
// ---------------------------------------------------------------------------

struct ErrEntry {
    int32_t module;        // index into the module list
    int32_t code;          // status code
    int32_t err_offset;    // English text in errs_buf, -1 when absent
    int32_t trans_offset;  // translated text in trans_buf, -1 when absent
};

typedef char ModuleName[100];

constexpr int64_t kModulesStep = 100;
constexpr int64_t kEntriesStep = 1000;
constexpr int64_t kPoolStep = 10000;
constexpr int kHashBuckets = 4099;
constexpr int kLineMax = 498;   // characters kept of one line

ModuleName *modules = nullptr;
int32_t num_modules = 0;
int32_t alloc_modules = 0;

ErrEntry *errs_table = nullptr;
int32_t num_errs_table = 0;
int32_t alloc_errs_table = 0;

char *errs_buf = nullptr;
int32_t num_errs_buf = 0;
int32_t alloc_errs_buf = 0;

char *trans_buf = nullptr;
int32_t num_trans_buf = 0;
int32_t alloc_trans_buf = 0;

int errs_hash = 0;              // code -> entry index
int32_t last_module_ind = -1;   // module of the previous registration
ModuleName last_module = "";

char trans_path[1024] = "";     // translated errors directory set by the host

#define ERR_IN_RANGE(i, n) ((i) >= 0 && (i) < (n))

// The capacity after one growth by the library's rule.
int64_t grown(int64_t cap, int64_t step)
{
    return cap + gen_mem_growth_step(cap, step);
}

void catalog_free()
{
    if (modules)
        GEN_FREE(modules);
    if (errs_table)
        GEN_FREE(errs_table);
    if (errs_buf)
        GEN_FREE(errs_buf);
    if (trans_buf)
        GEN_FREE(trans_buf);
    modules = nullptr;
    errs_table = nullptr;
    errs_buf = trans_buf = nullptr;
    num_modules = alloc_modules = 0;
    num_errs_table = alloc_errs_table = 0;
    num_errs_buf = alloc_errs_buf = 0;
    num_trans_buf = alloc_trans_buf = 0;
    last_module_ind = -1;
    last_module[0] = '\0';
    gen__sort_hdestroy2(&errs_hash);
}

// Room for `need` more bytes in a pool; false when the pool cannot grow
// (its pointer is then null and the caller reports it).
bool pool_room(char *&buf, int32_t used, int32_t &alloc, int64_t need)
{
    if ((int64_t)used + need <= alloc)
        return true;
    int64_t cap = std::max<int64_t>(grown(alloc, need + kPoolStep), (int64_t)used + need);
    if (cap > INT32_MAX) {
        if (buf)
            GEN_FREE(buf);
        buf = nullptr;
        return false;
    }
    buf = static_cast<char *>(GEN_REALLOC(buf, cap));
    alloc = buf ? (int32_t)cap : 0;
    return buf != nullptr;
}

// Index of the module (appended when new), or -1 after a report.
int32_t module_index(const char *module)
{
    if (last_module_ind >= 0 && strcmp(module, last_module) == 0)
        return last_module_ind;
    int32_t ind = -1;
    for (int32_t i = 0; i < num_modules; ++i)
        if (strcmp(modules[i], module) == 0) {
            ind = i;
            break;
        }
    if (ind < 0) {
        if (num_modules == alloc_modules) {
            int64_t cap = grown(alloc_modules, kModulesStep);
            modules = static_cast<ModuleName *>(GEN_REALLOC(modules, cap * (int64_t)sizeof(ModuleName)));
            if (!GEN_ASSERT(modules != GEN_NULLP))
                return -1;
            alloc_modules = (int32_t)cap;
        }
        ind = num_modules++;
        gen__log_copy_field(modules[ind], sizeof(ModuleName), module);
    }
    last_module_ind = ind;
    GEN_COPY_FIELD(last_module, module);
    return ind;
}

bool duplicates_reported()
{
    const char *v = gen__unix_getenv("GEN_ERR_REPORT_DUPLICATES");
    return v != nullptr && v[0] != '\0' && strcmp(v, "NO") != 0;
}

// Registers one entry; module has at most 99 characters.  0, or -1 after a
// report when memory runs out (the catalog is then emptied).
int register_entry(int code, const char *module, const char *text, bool translated)
{
    int32_t mod = module_index(module);
    if (mod < 0) {
        catalog_free();
        return -1;
    }
    unsigned char found = 0;
    int err_ind = num_errs_table;
    if (gen__sort_hadd(errs_hash, code, num_errs_table, 1, &found, &err_ind) != 0) {
        GEN_TRACE();
        catalog_free();
        return -1;
    }
    if (found) {
        if (!GEN_ASSERT(ERR_IN_RANGE(err_ind, num_errs_table)))
            return 0;
        const ErrEntry &old = errs_table[err_ind];
        if (!(translated && old.module == mod)) {
            if (duplicates_reported())
                gen__log_write("INTERNAL", "Error number duplicated: %d\n   Found in modules %s and %s\n",
                               code, modules[old.module], module);
            return 0;
        }
    } else {
        if (num_errs_table == alloc_errs_table) {
            int64_t cap = grown(alloc_errs_table, kEntriesStep);
            errs_table = static_cast<ErrEntry *>(GEN_REALLOC(errs_table, cap * (int64_t)sizeof(ErrEntry)));
            if (!GEN_ASSERT(errs_table != GEN_NULLP)) {
                catalog_free();
                return -1;
            }
            for (int64_t i = alloc_errs_table; i < cap; ++i)
                errs_table[i] = ErrEntry{-1, -1, -1, -1};
            alloc_errs_table = (int32_t)cap;
        }
        err_ind = num_errs_table++;
        errs_table[err_ind].module = mod;
        errs_table[err_ind].code = code;
    }
    int64_t len = (int64_t)strlen(text) + 1;
    if (translated) {
        if (!pool_room(trans_buf, num_trans_buf, alloc_trans_buf, len)) {
            (void)GEN_ASSERT(trans_buf != GEN_NULLP);
            catalog_free();
            return -1;
        }
        memcpy(trans_buf + num_trans_buf, text, (size_t)len);
        errs_table[err_ind].trans_offset = num_trans_buf;
        num_trans_buf += (int32_t)len;
    } else {
        if (!pool_room(errs_buf, num_errs_buf, alloc_errs_buf, len)) {
            (void)GEN_ASSERT(errs_buf != GEN_NULLP);
            catalog_free();
            return -1;
        }
        memcpy(errs_buf + num_errs_buf, text, (size_t)len);
        errs_table[err_ind].err_offset = num_errs_buf;
        num_errs_buf += (int32_t)len;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Errors-file reader
// ---------------------------------------------------------------------------

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view strip(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Reads the next line (without its line feed, a carriage return before the
// line feed and NUL bytes dropped, cut to kLineMax characters) into line.
// False at the end of the file.
bool next_line(FILE *fp, char *line, int *len_p)
{
    int len = 0;
    int c = getc_unlocked(fp);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = getc_unlocked(fp)) {
        if (c == '\0' || len >= kLineMax)
            continue;
        line[len++] = (char)c;
    }
    if (c == '\n' && len > 0 && line[len - 1] == '\r')
        --len;
    line[len] = '\0';
    *len_p = len;
    return true;
}

// Parses an optionally signed decimal number at the start of s into *value
// (32 bits).  Returns the characters used, 0 when s holds no such number.
size_t parse_code(std::string_view s, int *value)
{
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    size_t digits = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > (int64_t)INT32_MAX + 1)
            return 0;
        ++i;
    }
    if (i == digits)
        return 0;
    v = neg ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN)
        return 0;
    *value = (int)v;
    return i;
}

// The entry being collected from a file.
struct Pending {
    bool open = false;
    int code = 0;
    ModuleName module = "";
    char text[GEN_ERR_TEXT_MAX + 1] = "";
    int len = 0;

    void append(std::string_view s)
    {
        size_t n = std::min(s.size(), (size_t)(GEN_ERR_TEXT_MAX - len));
        memcpy(text + len, s.data(), n);
        len += (int)n;
        text[len] = '\0';
    }
    void start(int c, std::string_view mod, std::string_view rest)
    {
        open = true;
        code = c;
        size_t m = std::min(mod.size(), sizeof(module) - 1);
        memcpy(module, mod.data(), m);
        module[m] = '\0';
        len = 0;
        text[0] = '\0';
        // The text starts after the first blank; none without a blank.
        size_t b = rest.find_first_of(" \t");
        if (b != std::string_view::npos) {
            std::string_view t = strip(rest.substr(b + 1));
            if (!t.empty()) {
                append(t);
                append("\n");
            }
        }
    }
    // Ends the entry: one final line feed and the carriage returns before
    // it go, then the entry is registered.
    int finish(bool translated)
    {
        if (!open)
            return 0;
        open = false;
        if (len > 0 && text[len - 1] == '\n') {
            --len;
            while (len > 0 && text[len - 1] == '\r')
                --len;
            text[len] = '\0';
        }
        return register_entry(code, module, text, translated);
    }
};

// "$<module> $<number>": true with the parts when the line has that shape.
bool parse_combined(std::string_view line, std::string_view *mod, int *code, std::string_view *rest)
{
    if (line.size() < 2 || line[0] != '$')
        return false;
    size_t end = 1;
    while (end < line.size() && !isspace((unsigned char)line[end]))
        ++end;
    if (end == 1 || end - 1 > sizeof(ModuleName) - 1)
        return false;
    *mod = line.substr(1, end - 1);
    size_t at = end;
    while (at < line.size() && isspace((unsigned char)line[at]))
        ++at;
    if (at == end || at >= line.size() || line[at] != '$')
        return false;
    size_t used = parse_code(line.substr(at + 1), code);
    if (used == 0)
        return false;
    *rest = line.substr(at + 1 + used);
    return true;
}

// Reads one errors file: a module file when module is given, else a
// combined file.  0, or -1 after its reports.
int read_errs_file(const char *path, const char *module, bool translated)
{
    FILE *fp = gen_os::fopen(path, "r");
    if (!fp) {
        if (module)
            gen__log_write("ERROR", GEN_KEY("gen_err", 215, "unable to open errors file - %s"), path);
        else
            gen__log_write("ERROR", GEN_KEY("gen_err", 300, "unable to open errors file - %s"), path);
        GEN_SYSERR("fopen");
        return -1;
    }
    char line_buf[kLineMax + 1];
    int line_len = 0;
    Pending entry;
    int st = 0;
    // The combined translated file is in the installation's encoding (EUC-JP
    // for Japanese); a Shift_JIS process converts each line.
    const bool convert = translated && !module && !gen__nls_native_encoding();
    char *converted = nullptr;
    while (st == 0 && next_line(fp, line_buf, &line_len)) {
        if (converted) {
            GEN_FREE(converted);
            converted = nullptr;
        }
        std::string_view line = strip(std::string_view(line_buf, (size_t)line_len));
        if (convert && !line.empty()) {
            line_buf[line_len] = '\0';
            if (gen__nls_global2native(line_buf, &converted) == 0)
                line = strip(std::string_view(converted));
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::string_view mod, rest;
        int code = 0;
        bool starts = false;
        if (module) {
            size_t used = line[0] == '$' ? parse_code(line.substr(1), &code) : 0;
            if (used > 0) {
                starts = true;
                mod = module;
                rest = line.substr(1 + used);
            }
        } else {
            starts = parse_combined(line, &mod, &code, &rest);
        }
        if (starts) {
            st = entry.finish(translated);
            entry.start(code, mod, rest);
        } else if (entry.open) {
            entry.append(line);
            entry.append("\n");
        }
    }
    if (converted)
        GEN_FREE(converted);
    if (st == 0)
        st = entry.finish(translated);
    if (st == 0 && ferror(fp)) {
        (void)GEN_ASSERT(ferror(fp) == 0);
        GEN_SYSERR("read");
        st = -1;
    }
    fclose(fp);
    return st;
}

// The module name of an errors file: its name up to the last ".".
void module_of(const char *file_name, ModuleName module)
{
    std::string name(file_name);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    const char *mod_name = name.c_str();
    char field[sizeof(ModuleName)];
    GEN_COPY_FIELD(field, mod_name);
    memcpy(module, field, sizeof(field));
}

// Reads the combined file of dir, or its module files matching wild.
// Returns the status of a combined file that fails (only an English one
// is passed on by the caller) or 0.
int read_errs_dir(const char *dir, const char *wild, bool translated)
{
    std::string all = std::string(dir) + "/" + "ALL_ERRS";
    if (gen__unix_access(all.c_str(), 0) == 0) {
        int st = read_errs_file(all.c_str(), nullptr, translated);
        if (st != 0)
            GEN_TRACE();
        return st;
    }
    char **list = nullptr;
    int num_list = 0;
    if (gen__fs_dir(dir, wild, &list, &num_list, GEN_FS_DIR_FILES) != 0) {
        GEN_TRACE();
        return 0;
    }
    int st = 0;
    int i = 0;
    for (; i < num_list && st == 0; ++i) {
        char *name = list[i];
        std::string file = std::string(dir) + "/" + name;
        ModuleName module;
        module_of(name, module);
        GEN_FREE(name);
        if (read_errs_file(file.c_str(), module, translated) != 0) {
            if (!errs_hash) {
                st = -1;    // memory ran out: the catalog is gone
                ++i;
                break;
            }
            if (translated)
                gen__log_write("ERROR",
                               GEN_KEY("gen_err", 179, "error while reading translated errors file - %s"),
                               file.c_str());
            else
                gen__log_write("ERROR", GEN_KEY("gen_err", 146, "error while reading errors file - %s"),
                               file.c_str());
        }
    }
    for (; i < num_list; ++i) {
        char *name = list[i];
        GEN_FREE(name);
    }
    if (list)
        GEN_FREE(list);
    return st;
}

// ---------------------------------------------------------------------------
// Extended error text
// ---------------------------------------------------------------------------

char *err_ext = nullptr;
int err_ext_code = -1;

void ext_keep(int code, const char *text)
{
    if (err_ext)
        GEN_FREE(err_ext);
    size_t len = strlen(text) + 1;
    err_ext = static_cast<char *>(GEN_MALLOC(len));
    if (!GEN_ASSERT(GEN_PTR_OK(err_ext)))
        err_ext = nullptr;
    else
        memcpy(err_ext, text, len);
    err_ext_code = code;
}

// Formats fmt (resolved first) with ap, reports a key marker left over,
// and keeps the result under code; with join, a present non-empty text
// comes first, then a line feed, then the new text (cut to the buffer).
void ext_store(int code, bool join, const char *fmt, va_list ap)
{
    char buf[GEN_ERR_EXT_SIZE];
    vsnprintf(buf, sizeof(buf), gen__nls_nlst(fmt), ap);
    const char *p = strstr(buf, GEN_KEY_MARK);
    (void)GEN_ASSERT(p == GEN_NULLP);
    if (!join || !err_ext || err_ext[0] == '\0') {
        ext_keep(code, buf);
        return;
    }
    char joined[GEN_ERR_EXT_SIZE];
    size_t cap = sizeof(joined) - 1;
    size_t n = std::min(strlen(err_ext), cap);
    memcpy(joined, err_ext, n);
    if (n < cap)
        joined[n++] = '\n';
    size_t m = std::min(strlen(buf), cap - n);
    memcpy(joined + n, buf, m);
    joined[n + m] = '\0';
    ext_keep(code, joined);
}

// ---------------------------------------------------------------------------
// Error sound
// ---------------------------------------------------------------------------

bool sound_on = true;
char sound_path[512] = "";
char audio_path[512] = "";
thread_local bool in_sound = false;

// Reads the boolean parameter "error_sound_enable" into *on when it is
// declared as a boolean (a parameter of another type counts as absent).
// 0, or the status of the read.
int sound_param(unsigned char *on, bool *exists)
{
    // Room for the effective value of any parameter type.
    union {
        unsigned char b;
        int32_t i;
        double d;
        const char *t;
    } value{};
    unsigned char found = 0;
    int st = gen__cfg_get("error_sound_enable", &value, &found);
    if (st != 0)
        return st;
    int type = -1;
    *exists = found && gen__cfg_exists("error_sound_enable", nullptr, &type) && type == GEN_CFG_TYPE_BOOL;
    if (*exists)
        *on = value.b;
    return 0;
}

// The translated errors directory of the current language.
void language_trans_dir(char (&trans_path)[1024])
{
    GEN_COPY_FIELD(trans_path, gen__nls_err_path());
}

// Access modes of gen__unix_access.
constexpr int kAccessExec = 1;
constexpr int kAccessRead = 4;

// The first player found in the directories of PATH, or "".
std::string find_player()
{
    static const char *const players[] = {"pw-play", "paplay", "aplay"};
    const char *path = gen__unix_getenv("PATH");
    if (!path)
        return "";
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty())
            continue;
        for (const char *p : players) {
            std::string cand = std::string(dir) + "/" + p;
            gen_os::FileStat st;
            if (gen_os::stat(cand.c_str(), &st) && st.kind == gen_os::Kind::file &&
                gen__unix_access(cand.c_str(), kAccessExec) == 0)
                return cand;
        }
    }
    return "";
}

// Plays the wave file and waits for the player; silent on any failure.
void play_wave(const char *file)
{
    gen_os::FileStat st;
    if (!gen_os::stat(file, &st) || st.kind != gen_os::Kind::file ||
        gen__unix_access(file, kAccessRead) != 0)
        return;
    std::string player = find_player();
    if (player.empty())
        return;
    // A path that begins with "-" would read as an option.
    std::string arg = file[0] == '-' ? std::string("./") + file : std::string(file);
    int null_fd = gen_os::open("/dev/null", gen_os::kRead | gen_os::kWrite);
    if (null_fd < 0)
        return;
    const char *argv[] = {player.c_str(), arg.c_str(), nullptr};
    (void)gen__unix_execute1(player.c_str(), null_fd, null_fd, argv, 1);
    gen_os::close(null_fd);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Catalog
// ---------------------------------------------------------------------------

GEN_API int gen__err_read(const char *path, const char *wild)
{
    GEN_CHECK(path != GEN_NULLP && wild != GEN_NULLP, -1);
    try {
        if (!errs_hash && gen__sort_hcreate(kHashBuckets, kEntriesStep, &errs_hash) != 0) {
            GEN_TRACE();
            return -1;
        }
        int st = read_errs_dir(path, wild, false);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
        if (gen__nls_lang_english())
            return 0;
        // The host's directory when it set one, else the language's.
        char dir[sizeof trans_path];
        if (trans_path[0] != '\0')
            memcpy(dir, trans_path, sizeof dir);
        else
            language_trans_dir(dir);
        if (dir[0] == '\0')
            return 0;
        if (read_errs_dir(dir, wild, true) != 0)
            GEN_TRACE();
        return 0;
    } catch (const std::bad_alloc &) {
        (void)GEN_ASSERT(errs_buf != GEN_NULLP);
        catalog_free();
        return -1;
    }
}

GEN_API const char *gen__err_get(int err_num, const char **module_p)
{
    if (GEN_PTR_OK(module_p))
        *module_p = nullptr;
    if (err_num == 0)
        return "OK";
    unsigned char found = 0;
    int err_ind = -1;
    if (errs_hash && gen__sort_hadd(errs_hash, err_num, 0, 0, &found, &err_ind) != 0)
        GEN_TRACE();
    if (!GEN_ASSERT(found == 1 && ERR_IN_RANGE(err_ind, num_errs_table))) {
        gen__log_write("INTERNAL", "Error number not found: %d", err_num);
        return nullptr;
    }
    const ErrEntry *err = &errs_table[err_ind];
    if (GEN_PTR_OK(module_p) && ERR_IN_RANGE(err->module, num_modules))
        *module_p = modules[err->module];
    if (!gen__nls_lang_english() && trans_buf && ERR_IN_RANGE(err->trans_offset, num_trans_buf))
        return trans_buf + err->trans_offset;
    if (!GEN_ASSERT(err->err_offset >= 0 && errs_buf != GEN_NULLP && err->err_offset < num_errs_buf))
        return "Undefined error";
    return errs_buf + err->err_offset;
}

GEN_API int gen__err_mess(int err_num, char *mess_p)
{
    GEN_CHECK(GEN_PTR_OK(mess_p), 0);
    const char *module = nullptr;
    const char *err_text = gen__err_get(err_num, &module);
    int n;
    if (!GEN_ASSERT_EX(GEN_PTR_OK(err_text), GEN_REPORT_NO_ECHO))
        n = snprintf(mess_p, GEN_ERR_MESS_SIZE, gen__nls_nlst(GEN_KEY("gen_err", 631, "Error status = %d")),
                     err_num);
    else
        n = snprintf(mess_p, GEN_ERR_MESS_SIZE, "%.99s-%d-%.499s", module ? module : "", err_num, err_text);
    if (n < 0) {
        mess_p[0] = '\0';
        return 0;
    }
    return std::min(n, GEN_ERR_MESS_SIZE - 1);
}

GEN_API void gen__err_free(void)
{
    catalog_free();
}

GEN_API void gen__err_set_trans_dir(const char *dir)
{
    GEN_COPY_FIELD(trans_path, dir);
}

// ---------------------------------------------------------------------------
// Extended error text
// ---------------------------------------------------------------------------

GEN_API void gen__err_ext(int err_num, const char *fmt, ...)
{
    GEN_CHECK_VOID(GEN_PTR_OK(fmt));
    va_list ap;
    va_start(ap, fmt);
    ext_store(err_num, false, fmt, ap);
    va_end(ap);
}

GEN_API void gen__err_ext_add(int err_num, const char *fmt, ...)
{
    GEN_CHECK_VOID(GEN_PTR_OK(fmt));
    va_list ap;
    va_start(ap, fmt);
    ext_store(err_num == -1 ? err_ext_code : err_num, true, fmt, ap);
    va_end(ap);
}

GEN_API const char *gen__err_ext_get(int err_num)
{
    if (err_ext_code != -1 && err_ext_code == err_num)
        return err_ext;
    return nullptr;
}

GEN_API void gen__err_ext_reset(void)
{
    err_ext_code = -1;
    if (err_ext)
        err_ext[0] = '\0';
}

// ---------------------------------------------------------------------------
// System-error text and sound
// ---------------------------------------------------------------------------

GEN_API const char *gen__err_unix(void)
{
    return strerror(errno);
}

GEN_API void gen__err_sound(void)
{
    if (!sound_on || in_sound)
        return;
    in_sound = true;
    int saved_errno = errno;
    unsigned char on = 1;
    bool exists = false;
    char path[512];
    int st = sound_param(&on, &exists);
    if (st != 0)
        GEN_TRACE();
    // A parameter that is not declared leaves the sound on.
    bool wanted = st == 0 && (!exists || on);
    if (wanted && sound_path[0] != '\0' && gen__unix_adjust_path(sound_path, path, 0) == 0) {
        try {
            play_wave(path);
        } catch (const std::bad_alloc &) {
            // Out of memory: no sound.
        }
    }
    errno = saved_errno;
    in_sound = false;
}

GEN_API void gen__err_sound_enable(unsigned char on)
{
    sound_on = on != 0;
}

GEN_API void gen__err_toggle_sound_param(void)
{
    unsigned char on = 1;
    bool exists = false;
    if (sound_param(&on, &exists) != 0) {
        GEN_TRACE();
        return;
    }
    if (exists && gen__cfg_update("error_sound_enable", on ? "no" : "yes", GEN_CFG_USER) != 0)
        GEN_TRACE();
}

GEN_API int gen__err_set_vars(const gen_var *args, int num_args)
{
    GEN_CHECK(args != GEN_NULLP && num_args >= 0, -1);
    for (int i = 0; i < num_args; ++i) {
        if (!GEN_PTR_OK(args[i].name))
            continue;
        if (strcasecmp(args[i].name, "Gen_fsNsoundPath") == 0)
            GEN_COPY_FIELD(sound_path, args[i].val);
        else if (strcasecmp(args[i].name, "Gen_fsNaudioPath") == 0)
            GEN_COPY_FIELD(audio_path, args[i].val);
    }
    return 0;
}

GEN_API void gen__err_enable(void)
{
}

}  // extern "C"
