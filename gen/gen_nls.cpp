// Message keys and the translation catalog: key splitting, the two-level
// lookup over checksums, string-file loading, translations with their
// conversion check, and the language state.
#include <gen.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {

constexpr const char kMark[] = GEN_KEY_MARK;
constexpr int kMarkLen = 4;
constexpr int kNameCap = 100;     // module names and categories: 99 characters kept
constexpr int kStrBufs = 100;     // English-part buffers used in turn
constexpr int64_t kPoolStep = 50000;
constexpr const char kHeaderModule[] = "main_hfname";
constexpr const char kHeaderStaticModule[] = "main_hfname_static";

// ---------------------------------------------------------------------------
// Language state
// ---------------------------------------------------------------------------

int g_nls_lang = 0;            // language number: 0 English
int g_nls_encoding = 0;        // encoding number: 0 single-byte
bool g_english_only = false;   // English-only display

// ---------------------------------------------------------------------------
// The catalog
// ---------------------------------------------------------------------------

struct NlsStr {
    int64_t text;       // offset of the English text in the English pool
    int64_t trans;      // offset of the translation in the translation pool, -1 none
    int32_t num;        // message number
    uint32_t cs;        // checksum of the English text
    int32_t cat;        // the category follows the text in the pool, this far from it
};

struct NlsModule {
    char module[kNameCap];
    uint32_t cs;        // checksum of the name
    NlsStr *strings;
    int32_t num;        // records in use
    int32_t alloc;      // records allocated
    int32_t sorted;     // records [0, sorted) are in checksum order
    struct CsEntry *cs_index;   // the search index of records [0, sorted)
                                // (null: search the records themselves)
};

// One entry of a module's search index: what a lookup compares, in the
// order of the sorted records (entry i describes record i).  The entries
// are followed by the summary: the checksum of every 16th entry.
struct CsEntry {
    uint32_t cs;
    int32_t cat;
    int64_t text;
};

constexpr int kSummaryStep = 16;

struct Pool {
    char *buf = nullptr;
    int64_t len = 0;
    int64_t alloc = 0;
};

NlsModule *g_mods = nullptr;
int32_t g_num_mods = 0;
int32_t g_alloc_mods = 0;
int32_t g_sorted_mods = 0;     // modules [0, sorted) are in checksum order
Pool g_texts;                  // English pool
Pool g_trans;                  // translation pool
bool g_loading = false;        // lookups see no catalog while it is being built
int g_header_seq = 1;          // sequence numbers of header entries in "main_hfname"

bool have_catalog()
{
    return g_num_mods > 0 && !g_loading;
}

uint32_t checksum(const char *text)
{
    int cs = 0;
    gen__str_checksum(text, &cs);
    return (uint32_t)cs;
}

uint32_t lookup_checksum(const char *text, size_t len)
{
    return gen__str_checksum_n(text, len);
}

// Grows a record array, when full, by max(100, min(2 x capacity, 1000000)).
template <class T>
bool grow_records(T *&arr, int32_t &alloc, int32_t num)
{
    if (num < alloc)
        return true;
    int64_t step = std::max<int64_t>(100, std::min<int64_t>(2LL * alloc, 1000000));
    int64_t n = std::min<int64_t>((int64_t)alloc + step, INT32_MAX);
    if (n <= num)
        return false;
    void *_new_buf = GEN_MALLOC(n * (int64_t)sizeof(T));
    if (!GEN_ASSERT(GEN_PTR_OK(_new_buf)))
        return false;
    if (arr) {
        memcpy(_new_buf, arr, (size_t)num * sizeof(T));
        GEN_FREE(arr);
    }
    arr = static_cast<T *>(_new_buf);
    alloc = (int32_t)n;
    return true;
}

// Makes room for need more bytes in a pool (grown by need + 50,000).  The
// old pool stays intact when the new one cannot be had.
bool pool_reserve(Pool &pool, int64_t need)
{
    if (pool.len + need <= pool.alloc)
        return true;
    int64_t n = pool.alloc + need + kPoolStep;
    char *nb = static_cast<char *>(GEN_MALLOC(n));
    if (!GEN_PTR_OK(nb))
        return false;
    if (pool.buf) {
        memcpy(nb, pool.buf, (size_t)pool.len);
        GEN_FREE(pool.buf);
    }
    pool.buf = nb;
    pool.alloc = n;
    return true;
}

void pool_free(Pool &pool)
{
    if (pool.buf)
        GEN_FREE(pool.buf);
    pool = Pool{};
}

void free_catalog()
{
    for (int32_t m = 0; m < g_num_mods; ++m) {
        NlsModule &mod = g_mods[m];
        if (mod.strings)
            GEN_FREE(mod.strings);
        if (mod.cs_index)
            GEN_FREE(mod.cs_index);
    }
    if (g_mods)
        GEN_FREE(g_mods);
    g_mods = nullptr;
    g_num_mods = g_alloc_mods = g_sorted_mods = 0;
    pool_free(g_texts);
    pool_free(g_trans);
}

// The module record named name: a binary search over the sorted part, then
// the records appended after sorting.
NlsModule *find_module(const char *name, uint32_t cs)
{
    NlsModule *end = g_mods + g_sorted_mods;
    NlsModule *it = std::lower_bound(g_mods, end, cs,
                                     [](const NlsModule &m, uint32_t v) { return m.cs < v; });
    for (; it != end && it->cs == cs; ++it)
        if (strcmp(it->module, name) == 0)
            return it;
    for (int32_t i = g_sorted_mods; i < g_num_mods; ++i)
        if (g_mods[i].cs == cs && strcmp(g_mods[i].module, name) == 0)
            return &g_mods[i];
    return nullptr;
}

const char *text_of(const NlsStr &s)
{
    return g_texts.buf + s.text;
}

const char *category_of(const NlsStr &s)
{
    return g_texts.buf + s.text + s.cat;
}

// Sorts the records by checksum and rebuilds the checksum index (a compact
// array that the binary search reads instead of the records).
void sort_strings(NlsModule &mod)
{
    std::stable_sort(mod.strings, mod.strings + mod.num,
                     [](const NlsStr &a, const NlsStr &b) { return a.cs < b.cs; });
    mod.sorted = mod.num;
    if (mod.cs_index)
        GEN_FREE(mod.cs_index);
    int64_t summary = ((int64_t)mod.num + kSummaryStep - 1) / kSummaryStep;
    mod.cs_index = static_cast<CsEntry *>(
        GEN_MALLOC((int64_t)mod.num * (int64_t)sizeof(CsEntry) + summary * 4 + 4));
    if (!GEN_PTR_OK(mod.cs_index)) {
        mod.cs_index = nullptr;
        return;
    }
    for (int32_t i = 0; i < mod.num; ++i)
        mod.cs_index[i] = CsEntry{mod.strings[i].cs, mod.strings[i].cat, mod.strings[i].text};
    uint32_t *sum = reinterpret_cast<uint32_t *>(mod.cs_index + mod.num);
    for (int64_t j = 0; j < summary; ++j)
        sum[j] = mod.cs_index[j * kSummaryStep].cs;
}

// Branch-free lower bound over n elements by their checksum.
template <class T, class Cs>
size_t lower_bound_cs(const T *a, size_t n, uint32_t cs, Cs get)
{
    if (n == 0)
        return 0;
    const T *base = a;
    while (n > 1) {
        size_t half = n / 2;
        base += get(base[half - 1]) < cs ? half : 0;
        n -= half;
    }
    return (size_t)(base - a) + (get(*base) < cs);
}

// The first sorted record with checksum cs or above.
int32_t first_of_checksum(const NlsModule &mod, uint32_t cs)
{
    if (mod.cs_index) {
        // The summary (small, and shared by every lookup of the module)
        // narrows the search to one block of 16 checksums.
        size_t n = (size_t)mod.sorted;
        size_t summary = (n + kSummaryStep - 1) / kSummaryStep;
        const uint32_t *sum = reinterpret_cast<const uint32_t *>(mod.cs_index + n);
        size_t j = lower_bound_cs(sum, summary, cs, [](uint32_t v) { return v; });
        if (j == 0)
            return 0;
        size_t from = (j - 1) * kSummaryStep + 1;
        size_t to = std::min(j * kSummaryStep, n);
        return (int32_t)(from + lower_bound_cs(mod.cs_index + from, to - from, cs,
                                               [](const CsEntry &e) { return e.cs; }));
    }
    return (int32_t)(std::lower_bound(mod.strings, mod.strings + mod.sorted, cs,
                                      [](const NlsStr &s, uint32_t v) { return s.cs < v; }) -
                     mod.strings);
}

// ---------------------------------------------------------------------------
// Key splitting
// ---------------------------------------------------------------------------

struct Buf {
    char *p = nullptr;
    int64_t cap = 0;
};

Buf g_file_buf, g_group_buf, g_line_buf;
Buf g_str_bufs[kStrBufs];
int g_next_str = 0;
Buf g_escape_buf;
int g_depth = 0;               // nesting of lookups (reports made during one)

// Room for len bytes and a terminator; a buffer only grows.
bool buf_fit(Buf &b, int64_t len)
{
    if (len < b.cap)
        return true;
    char *nb = static_cast<char *>(GEN_MALLOC(len + 1));
    if (!GEN_PTR_OK(nb))
        return false;
    if (b.p)
        GEN_FREE(b.p);
    b.p = nb;
    b.cap = len + 1;
    return true;
}

bool buf_set(Buf &b, const char *s, int64_t len)
{
    if (!buf_fit(b, len))
        return false;
    memcpy(b.p, s, (size_t)len);
    b.p[len] = '\0';
    return true;
}

struct Parts {
    const char *file;
    const char *group;
    const char *line;
    const char *str;
    int64_t str_len;
};

// Positions of the four markers of a key; false when one is missing.
bool find_marks(const char *key, const char *m[4])
{
    m[0] = key;
    for (int i = 1; i < 4; ++i) {
        const char *p = m[i - 1] + kMarkLen;
        while ((p = strchr(p, '@')) != nullptr && strncmp(p, kMark, kMarkLen) != 0)
            ++p;
        if (!p)
            return false;
        m[i] = p;
    }
    return true;
}

// Splits key into the part buffers: 0, 7001 for a missing marker, 7002 for
// memory.
int split_key(const char *key, Parts *parts)
{
    const char *m[4];
    if (!find_marks(key, m))
        return GEN_NLS_INTERNAL;
    const char *str = m[3] + kMarkLen;
    int64_t str_len = (int64_t)strlen(str);
    Buf &sb = g_str_bufs[g_next_str];
    if (!buf_set(g_file_buf, m[0] + kMarkLen, m[1] - m[0] - kMarkLen) ||
        !buf_set(g_group_buf, m[1] + kMarkLen, m[2] - m[1] - kMarkLen) ||
        !buf_set(g_line_buf, m[2] + kMarkLen, m[3] - m[2] - kMarkLen) || !buf_set(sb, str, str_len))
        return GEN_NLS_NOMEM;
    g_next_str = (g_next_str + 1) % kStrBufs;
    *parts = Parts{g_file_buf.p, g_group_buf.p, g_line_buf.p, sb.p, str_len};
    return GEN_OK;
}

// The English text as a string file writes it: a backslash before every
// double quote.  Without quotes the text itself.
const char *escape_quotes(const char *text, int64_t len, int64_t *out_len)
{
    const char *q = static_cast<const char *>(memchr(text, '"', (size_t)len));
    *out_len = len;
    if (!q)
        return text;
    int64_t quotes = 0;
    for (const char *p = q; p; p = strchr(p + 1, '"'))
        ++quotes;
    if (!buf_fit(g_escape_buf, len + quotes))
        return nullptr;
    char *o = g_escape_buf.p;
    for (const char *p = text; *p; ++p) {
        if (*p == '"')
            *o++ = '\\';
        *o++ = *p;
    }
    *o = '\0';
    *out_len = len + quotes;
    return g_escape_buf.p;
}

// What one module's lookup found.
struct Hit {
    bool entry = false;           // a record matched
    const char *trans = nullptr;  // its translation, if any
};

// Looks the escaped English text up in module name with category group.  A
// module missing from the catalog is reported unless it is optional.
Hit lookup_module(const char *name, uint32_t name_cs, const char *group, const char *escaped,
                  uint32_t cs, bool optional = false)
{
    Hit hit;
    NlsModule *f_p = find_module(name, name_cs);
    if (!f_p && optional)
        return hit;
    if (!GEN_ASSERT_EX(f_p != GEN_NULLP, GEN_REPORT_NO_ECHO | GEN_REPORT_NO_SOUND))
        return hit;
    bool any = false;
    // Record i's text is at text (its category cat bytes further on).
    auto consider = [&](int32_t i, int64_t text, int32_t cat) {
        any = true;
        const NlsStr &s = f_p->strings[i];
        __builtin_prefetch(&s);
        const char *t = g_texts.buf + text;
        if (strcmp(t, escaped) != 0 || strcmp(t + cat, group) != 0)
            return false;
        hit.entry = true;
        if (s.trans >= 0) {
            hit.trans = g_trans.buf + s.trans;
            return true;
        }
        return false;   // keep looking for a duplicate that is translated
    };
    int32_t i = first_of_checksum(*f_p, cs);
    if (f_p->cs_index) {
        for (; i < f_p->sorted && f_p->cs_index[i].cs == cs; ++i)
            if (consider(i, f_p->cs_index[i].text, f_p->cs_index[i].cat))
                return hit;
    } else {
        for (; i < f_p->sorted && f_p->strings[i].cs == cs; ++i)
            if (consider(i, f_p->strings[i].text, f_p->strings[i].cat))
                return hit;
    }
    for (i = f_p->sorted; i < f_p->num; ++i)
        if (f_p->strings[i].cs == cs && consider(i, f_p->strings[i].text, f_p->strings[i].cat))
            return hit;
    bool found = hit.entry;
    if (any)
        (void)GEN_ASSERT(found);
    return hit;
}

uint32_t header_cs()
{
    static const uint32_t cs = checksum(kHeaderModule);
    return cs;
}

uint32_t header_static_cs()
{
    static const uint32_t cs = checksum(kHeaderStaticModule);
    return cs;
}

// The first translation of the text in the module and the two header
// modules, or null.  "main_hfname_static" comes from an ordinary string file
// that an installation need not have: its absence is not reported.
const char *translate(const char *module, const char *group, const char *text, int64_t len)
{
    int64_t elen = 0;
    const char *escaped = escape_quotes(text, len, &elen);
    if (!escaped)
        return nullptr;
    uint32_t cs = lookup_checksum(escaped, (size_t)elen);
    const char *names[3] = {module, kHeaderModule, kHeaderStaticModule};
    uint32_t name_cs[3] = {lookup_checksum(module, strlen(module)), header_cs(), header_static_cs()};
    for (int i = 0; i < 3; ++i) {
        Hit hit = lookup_module(names[i], name_cs[i], group, escaped, cs, i == 2);
        if (hit.trans)
            return hit.trans;
    }
    return nullptr;
}

struct DepthGuard {
    DepthGuard() { ++g_depth; }
    ~DepthGuard() { --g_depth; }
};

// ---------------------------------------------------------------------------
// Reading string files
// ---------------------------------------------------------------------------

// printf conversions as string files count them: '%', any digits, '-' and
// '.', then one of the letters below.  Returns the next letter, 0 at the end.
char next_conversion(const char *&s)
{
    while ((s = strchr(s, '%')) != nullptr) {
        const char *q = s + 1;
        while (*q && (isdigit((unsigned char)*q) || *q == '-' || *q == '.'))
            ++q;
        if (*q && strchr("Xbcdfglsuxy", *q)) {
            s = q + 1;
            return *q;
        }
        ++s;
    }
    s = "";
    return 0;
}

bool same_conversions(const char *a, const char *b)
{
    for (;;) {
        char ca = next_conversion(a);
        char cb = next_conversion(b);
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

// The arguments a format consumes, one code per argument in printf's own
// grammar (flags, '*' widths and precisions, length modifiers, '%%').  A
// directive this grammar does not know is kept whole, so that only the
// same directive matches it.
std::string argument_types(const char *s)
{
    std::string out;
    for (const char *p = strchr(s, '%'); p; p = strchr(p, '%')) {
        const char *d = p++;
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p && strchr("-+ #0'", *p))
            ++p;
        bool unknown = false;
        auto number_or_star = [&]() {
            if (*p == '*') {
                out += 'i';
                ++p;
            } else {
                while (isdigit((unsigned char)*p))
                    ++p;
            }
            if (*p == '$')
                unknown = true;
        };
        number_or_star();
        if (*p == '.') {
            ++p;
            number_or_star();
        }
        std::string len;
        while (*p && strchr("hlLqjzt", *p))
            len += *p++;
        char c = *p;
        if (c)
            ++p;
        const char *cls = nullptr;
        if (c && strchr("diouxXc", c))
            cls = "i";
        else if (c && strchr("eEfFgGaA", c))
            cls = "f";
        else if (c == 's')
            cls = "s";
        else if (c == 'p')
            cls = "p";
        else if (c == 'n')
            cls = "n";
        else if (c == 'm')
            cls = "";
        if (unknown || !cls) {
            out += '?';
            out.append(d, (size_t)(p - d));
            out += '?';
        } else if (*cls) {
            out += cls;
            out += len;
            out += ';';
        }
    }
    return out;
}

bool conversions_match(const char *english, const char *translation)
{
    return same_conversions(english, translation) &&
           argument_types(english) == argument_types(translation);
}

// Sequence numbers of one header string file's entries in "main_hfname",
// by message number (a hash table of its own for each file).
struct HeaderSeq {
    int hd = 0;
    ~HeaderSeq() { gen__sort_hdestroy2(&hd); }
};

struct FileCtx {
    const char *path;
    int mindex;
    int header_index;   // "main_hfname"
    bool english;
    bool header;
    HeaderSeq *seq;
};

// Parses a decimal number after "$@": -1 when it does not fit 32 bits, 0
// without digits.
int parse_number(const char *&p, const char *end)
{
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+'))
        neg = *p++ == '-';
    int64_t v = 0;
    bool big = false;
    for (; p < end && isdigit((unsigned char)*p); ++p) {
        if (!big)
            v = v * 10 + (*p - '0');
        if (v > INT32_MAX)
            big = true;
    }
    if (big)
        return -1;
    return (int)(neg ? -v : v);
}

// Adds every entry of buf; the first status that is not 0 ends it.
int parse_entries(const char *buf, int64_t size, const FileCtx &ctx)
{
    const char *p = buf;
    const char *end = buf + size;
    while (p < end) {
        const char *q = static_cast<const char *>(memmem(p, (size_t)(end - p), "$@", 2));
        if (!q)
            break;
        p = q + 2;
        int num = parse_number(p, end);
        if (!GEN_ASSERT(num > 0))
            break;
        const char *c1 = static_cast<const char *>(memchr(p, ',', (size_t)(end - p)));
        if (!c1)
            break;
        const char *c2 = static_cast<const char *>(memchr(c1 + 1, ',', (size_t)(end - c1 - 1)));
        if (!c2)
            break;
        char category[kNameCap];
        size_t clen = std::min<size_t>((size_t)(c2 - c1 - 1), kNameCap - 1);
        memcpy(category, c1 + 1, clen);
        category[clen] = '\0';
        const char *q1 = static_cast<const char *>(memchr(p, '"', (size_t)(end - p)));
        if (!q1)
            break;
        const char *text = q1 + 1;
        const char *q2 = nullptr;
        for (const char *s = text; s < end; ++s) {
            if (*s == '"' && !(s[-1] == '\\' && s[-2] != '\\')) {
                q2 = s;
                break;
            }
        }
        if (!q2)
            break;
        int len = (int)std::min<int64_t>(q2 - text, INT_MAX);
        GEN_PASS(gen__nls_add_str(ctx.path, ctx.mindex, num, category, text, len, ctx.english));
        if (ctx.header) {
            unsigned char found = 0;
            int seq = -1;
            if (ctx.english) {
                seq = g_header_seq++;
                if (gen__sort_hadd(ctx.seq->hd, num, seq, 1, &found, nullptr) != 0)
                    return GEN_NLS_NOMEM;
            } else if (gen__sort_hadd(ctx.seq->hd, num, 0, 0, &found, &seq) != 0 || !found) {
                seq = -1;
            }
            GEN_PASS(gen__nls_add_str(ctx.path, ctx.header_index, seq, category, text, len,
                                      ctx.english));
        }
        p = q2 + 1;
    }
    return GEN_OK;
}

// Reads one string file whole and adds its entries.
int read_string_file(const FileCtx &ctx)
{
    const char *path = ctx.path;
    bool msg = getenv("OMBRA_NLS_MSG") != nullptr;
    if (gen__fs_file_type(path) == 0) {
        if (!ctx.english && !msg)
            return GEN_OK;
        gen__log_write("ERROR", GEN_KEY("gen_nls", 1201, "Unable to find file - %s"), path);
        return GEN_NLS_INTERNAL;
    }
    int64_t file_size = gen__fs_file_size(path);
    if (file_size == 0) {
        if (msg)
            gen__log_write("NONE", GEN_KEY("gen_nls", 1202, "File %s is empty"), path);
        return GEN_OK;
    }
    FILE *fp = gen__fs_fopen(path, "rb", GEN_FILE, __LINE__);
    if (!fp) {
        gen__log_write("ERROR", GEN_KEY("gen_nls", 1203, "Unable to open strings file - %s"), path);
        return GEN_NLS_INTERNAL;
    }
    if (!GEN_ASSERT(file_size > 0)) {
        gen__fs_fclose(fp, GEN_FILE, __LINE__);
        return GEN_NLS_INTERNAL;
    }
    char *buf = static_cast<char *>(GEN_MALLOC(file_size + 1));
    if (!GEN_PTR_OK(buf)) {
        gen__fs_fclose(fp, GEN_FILE, __LINE__);
        return GEN_NLS_NOMEM;
    }
    int64_t actual = (int64_t)fread(buf, 1, (size_t)file_size, fp);
    gen__fs_fclose(fp, GEN_FILE, __LINE__);
    if (!GEN_ASSERT(actual == file_size)) {
        GEN_FREE(buf);
        return GEN_NLS_INTERNAL;
    }
    buf[file_size] = '\0';
    // Files in another encoding than the process's are to be converted
    // here once the encoding conversion exists; files are used as read.
    int st = parse_entries(buf, file_size, ctx);
    GEN_FREE(buf);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    if (ctx.english) {
        sort_strings(g_mods[ctx.mindex]);
        if (ctx.header)
            sort_strings(g_mods[ctx.header_index]);
    }
    return GEN_OK;
}

// A module name like "name.h" (from "name.h.str") names a header string file.
bool is_header_module(const char *module)
{
    const char *dot = strrchr(module, '.');
    return dot && dot[1] == 'h';
}

void free_list(char **list, int num)
{
    for (int i = 0; i < num; ++i)
        GEN_FREE(list[i]);
    if (list)
        GEN_FREE(list);
}

int load_catalog(const char *eng_dir, const char *trans_dir)
{
    char **list = nullptr;
    int num = 0;
    GEN_PASS(gen__fs_dir(eng_dir, "*.str", &list, &num, GEN_FS_DIR_FILES));
    struct ListGuard {
        char **&l;
        int &n;
        ~ListGuard() { free_list(l, n); }
    } list_guard{list, num};
    if (num == 0)
        return GEN_OK;

    int *index = static_cast<int *>(GEN_MALLOC((int64_t)num * (int64_t)sizeof(int)));
    if (!GEN_PTR_OK(index))
        return GEN_NLS_NOMEM;
    struct IndexGuard {
        int *p;
        ~IndexGuard() { GEN_FREE(p); }
    } index_guard{index};
    for (int i = 0; i < num; ++i) {
        std::string module(list[i], strlen(list[i]) - 4);   // without ".str"
        index[i] = gen__nls_add_module(module.c_str());
        if (index[i] < 0)
            return GEN_NLS_NOMEM;
    }
    int header_index = gen__nls_add_module(kHeaderModule);
    if (header_index < 0)
        return GEN_NLS_NOMEM;

    for (int i = 0; i < num; ++i) {
        bool header = is_header_module(g_mods[index[i]].module);
        HeaderSeq seq;
        if (header && gen__sort_hcreate(1024, 0, &seq.hd) != 0)
            return GEN_NLS_NOMEM;
        std::string path = std::string(eng_dir) + "/" + list[i];
        FileCtx ctx{path.c_str(), index[i], header_index, true, header, &seq};
        int st = read_string_file(ctx);
        if (st != 0) {
            gen__log_write("NONE", GEN_KEY("gen_nls", 1204, "Error reading string file - %s"),
                           path.c_str());
            return st;
        }
        if (!trans_dir)
            continue;
        std::string tpath = std::string(trans_dir) + "/" + list[i];
        ctx.path = tpath.c_str();
        ctx.english = false;
        st = read_string_file(ctx);
        if (st == GEN_NLS_NOMEM)
            return st;
        if (st != 0)
            gen__log_write("NONE",
                           GEN_KEY("gen_nls", 1205, "Error reading translation file - %s"),
                           tpath.c_str());
    }
    std::stable_sort(g_mods, g_mods + g_num_mods,
                     [](const NlsModule &a, const NlsModule &b) { return a.cs < b.cs; });
    g_sorted_mods = g_num_mods;
    return GEN_OK;
}

// Adds a translation to the first record of number num.
int add_translation(const char *path, NlsModule *p, int num, const char *text_in, int text_len)
{
    int skip = 0;
    while (skip < text_len && (text_in[skip] == ' ' || text_in[skip] == '\t'))
        ++skip;
    int len = text_len - skip;
    if (!GEN_ASSERT(len >= 0))
        return GEN_NLS_NOMEM;
    int i = 0;
    while (i < p->num && p->strings[i].num != num)
        ++i;
    if (!GEN_ASSERT(i < p->num)) {
        gen__log_write("ERROR",
                       GEN_KEY("gen_nls", 1206,
                               "Unable to locate source string  in file- %s. Number is - %d"),
                       GEN_PTR_OK(path) ? path : "", num);
        return GEN_OK;
    }
    if (len == 0)
        return GEN_OK;
    const char *trans_buf = pool_reserve(g_trans, (int64_t)len + 1) ? g_trans.buf : nullptr;
    if (!GEN_ASSERT(trans_buf != GEN_NULLP))
        return GEN_NLS_NOMEM;
    // Written after the pool's end and kept only when the conversions match.
    char *out = g_trans.buf + g_trans.len;
    char *o = out;
    const char *s = text_in + skip;
    const char *e = s + len;
    while (s < e) {
        if (*s == '\\' && s + 1 < e && s[1] == '"')
            ++s;
        *o++ = *s++;
    }
    *o = '\0';
    NlsStr &rec = p->strings[i];
    if (!conversions_match(g_texts.buf + rec.text, out)) {
        gen__log_write("ERROR",
                       GEN_KEY("gen_nls", 1207,
                               "Wrong match of string fields in module - %s, Line number - %d"),
                       p->module, num);
        return GEN_OK;
    }
    rec.trans = g_trans.len;
    g_trans.len += (o - out) + 1;
    return GEN_OK;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

GEN_API const char *gen__nls_nlst(const char *in_str)
{
    GEN_CHECK(GEN_PTR_OK(in_str), in_str);
    if (strncmp(in_str, kMark, kMarkLen) != 0)
        return in_str;
    if (g_depth > 0) {
        // A report made during a lookup: its English part, without touching
        // the part buffers the lookup is using.
        const char *m[4];
        return find_marks(in_str, m) ? m[3] + kMarkLen : in_str;
    }
    DepthGuard depth;
    Parts parts;
    int status = split_key(in_str, &parts);
    if (!GEN_ASSERT(status == 0)) {
        gen__log_write("ERROR", GEN_KEY("gen_nls", 1208, "Problems to cut string - %s"), in_str);
        return in_str;
    }
    if (g_english_only || g_nls_lang == 0 || !have_catalog())
        return parts.str;
    const char *t = translate(parts.file, parts.group, parts.str, parts.str_len);
    return t ? t : parts.str;
}

GEN_API const char *gen__nls_get_english_string(const char *in_str)
{
    bool saved = g_english_only;
    g_english_only = true;
    const char *r = gen__nls_nlst(in_str);
    g_english_only = saved;
    return r;
}

GEN_API const char *gen__nls_nlst_jdb(const char *in_str)
{
    GEN_CHECK(GEN_PTR_OK(in_str), in_str);
    if (g_english_only || !have_catalog())
        return in_str;
    DepthGuard depth;
    int64_t elen = 0;
    const char *escaped = escape_quotes(in_str, (int64_t)strlen(in_str), &elen);
    if (!escaped)
        return in_str;
    static const uint32_t prog_cs = checksum("prog");
    Hit hit = lookup_module("prog", prog_cs, "", escaped, lookup_checksum(escaped, (size_t)elen));
    return hit.trans ? hit.trans : in_str;
}

GEN_API int gen__nls_has_header(const char *text)
{
    return GEN_PTR_OK(text) && strncmp(text, kMark, kMarkLen) == 0;
}

GEN_API int gen__nls_is_new(const char *file, const char *group, const char *str)
{
    GEN_CHECK(GEN_PTR_OK(file) && GEN_PTR_OK(group) && GEN_PTR_OK(str), 1);
    if (!have_catalog())
        return 1;
    const NlsModule *m = find_module(file, checksum(file));
    if (!m)
        return 1;
    for (int32_t i = 0; i < m->num; ++i) {
        const NlsStr &s = m->strings[i];
        if (strcmp(text_of(s), str) == 0 && strcmp(category_of(s), group) == 0)
            return 0;
    }
    return 1;
}

GEN_API const char *gen__nls_native2eng(const char *in_str)
{
    GEN_CHECK(GEN_PTR_OK(in_str), in_str);
    if (!have_catalog())
        return in_str;
    const char *best = in_str;
    size_t best_len = 0;
    for (int32_t m = 0; m < g_num_mods; ++m) {
        const NlsModule &mod = g_mods[m];
        for (int32_t i = 0; i < mod.num; ++i) {
            const NlsStr &s = mod.strings[i];
            if (s.trans < 0)
                continue;
            const char *t = g_trans.buf + s.trans;
            size_t n = strlen(t);
            if (n > best_len && strncasecmp(in_str, t, n) == 0) {
                best_len = n;
                best = g_texts.buf + s.text;
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Building the catalog
// ---------------------------------------------------------------------------

GEN_API int gen__nls_load_catalog(const char *eng_dir, const char *trans_dir)
{
    GEN_CHECK(GEN_PTR_OK(eng_dir) && GEN_NONEMPTY(eng_dir) && GEN_OPT_PTR_OK(trans_dir),
              GEN_NLS_INTERNAL);
    free_catalog();
    g_loading = true;
    int st;
    try {
        st = load_catalog(eng_dir, trans_dir);
    } catch (const std::bad_alloc &) {
        st = GEN_NLS_NOMEM;
    }
    g_loading = false;
    if (st != 0) {
        free_catalog();
        GEN_TRACE();
    }
    return st;
}

GEN_API void gen__nls_free_catalog(void)
{
    free_catalog();
}

GEN_API int gen__nls_add_module(const char *module)
{
    GEN_CHECK(GEN_PTR_OK(module), -1);
    char name[kNameCap];
    gen__log_copy_field(name, sizeof name, module);
    for (int32_t i = 0; i < g_num_mods; ++i)
        if (strcmp(g_mods[i].module, name) == 0 && strlen(module) < sizeof name)
            return i;
    if (!grow_records(g_mods, g_alloc_mods, g_num_mods))
        return -1;
    NlsModule &m = g_mods[g_num_mods];
    memset(&m, 0, sizeof m);
    GEN_COPY_FIELD(m.module, module);
    m.cs = checksum(m.module);
    return g_num_mods++;
}

GEN_API int gen__nls_add_str(const char *path, int mindex, int num, const char *category,
                             const char *text, int text_len, int english)
{
    const char *text_in = GEN_PTR_OK(text) ? text : nullptr;
    GEN_CHECK(text_in != GEN_NULLP, -1);
    if (text_len == 0)
        return GEN_OK;
    NlsModule *p = mindex >= 0 && mindex < g_num_mods ? &g_mods[mindex] : nullptr;
    GEN_CHECK(GEN_PTR_OK(p), GEN_NLS_INTERNAL);
    if (!english)
        return add_translation(path, p, num, text_in, text_len);
    GEN_CHECK(text_len > 0 && text_len < INT32_MAX, GEN_NLS_INTERNAL);
    const char *cat = GEN_PTR_OK(category) ? category : "";
    size_t cat_len = strlen(cat);
    // The category is copied into the pool right after the text, so that a
    // lookup compares both in one place.
    int64_t need = (int64_t)text_len + 1 + (int64_t)cat_len + 1;
    const char *texts_buf = pool_reserve(g_texts, need) ? g_texts.buf : nullptr;
    if (!GEN_ASSERT(texts_buf != GEN_NULLP))
        return GEN_NLS_NOMEM;
    if (!grow_records(p->strings, p->alloc, p->num))
        return GEN_NLS_NOMEM;
    char *dst = g_texts.buf + g_texts.len;
    memcpy(dst, text_in, (size_t)text_len);
    dst[text_len] = '\0';
    memcpy(dst + text_len + 1, cat, cat_len + 1);
    NlsStr &rec = p->strings[p->num++];
    rec.text = g_texts.len;
    rec.trans = -1;
    rec.num = num;
    rec.cs = checksum(dst);
    rec.cat = text_len + 1;
    g_texts.len += need;
    return GEN_OK;
}

GEN_API int gen__nls_last_id(int mindex)
{
    GEN_CHECK(mindex >= 0, -1);
    GEN_CHECK(mindex < g_num_mods, -1);
    return g_mods[mindex].num + 1;
}

// ---------------------------------------------------------------------------
// Language state
// ---------------------------------------------------------------------------

GEN_API int gen__nls_lang(void)
{
    return g_nls_lang;
}

GEN_API void gen__nls_set_lang(int lang)
{
    g_nls_lang = lang;
}

GEN_API int gen__nls_encoding(void)
{
    return g_nls_encoding;
}

GEN_API void gen__nls_set_encoding(int encoding)
{
    g_nls_encoding = encoding;
}

GEN_API int gen__nls_lang_english(void)
{
    return g_nls_lang == 0 || MB_CUR_MAX == 1;
}

GEN_API void gen__nls_set_english_only(int on)
{
    g_english_only = on != 0;
}

GEN_API int gen__nls_english_only(void)
{
    return g_english_only;
}

}  // extern "C"
