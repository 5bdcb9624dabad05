// Message keys and the translation catalog: key splitting, the two-level
// lookup over checksums, string-file loading, translations with their
// conversion check, and the language state.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_str.h"
#include "gen/gen_sort.h"
#include "gen/gen_fs.h"
#include "gen/gen_unix.h"
#include "memory/gen_mem_internal.h"
#include "strings/gen_str_internal.h"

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
    bool nul_inside;    // the text holds a zero byte before its end (binary files)
};

// A module's search index describes its sorted records in blocks of 16
// (slot k of block b is record 16 b + k): the checksums of a block fill one
// cache line and the two offsets a match needs the next two, so a lookup
// reads one block instead of the records.  Above the blocks, levels of
// lines of 16 checksums each hold the first checksum of each line (or
// block) of the level below, up to a top level of one line; a search reads
// one line per level.  Slots past the end hold the checksum UINT32_MAX.
// The index is only built when every offset fits 32 bits and every text
// ends at its category.
constexpr int kBlock = 16;
constexpr int kMaxLevels = 8;     // 16^8 blocks cover any record count

struct alignas(64) CsBlock {
    uint32_t cs[kBlock];
    uint32_t text[kBlock];    // offset of the English text
    int32_t trans[kBlock];    // offset of the translation, -1 none
};

struct NlsModule {
    // What every lookup reads comes first.
    uint32_t cs;        // checksum of the name
    int32_t sorted;     // records [0, sorted) are in checksum order
    CsBlock *blocks;    // the index of records [0, sorted); null: search the records
    const uint32_t *levels[kMaxLevels];  // the levels above the blocks, top first
    int32_t num_levels;
    NlsStr *strings;
    int32_t num;        // records in use
    int32_t alloc;      // records allocated
    void *index_mem;    // the allocation holding the index
    char module[kNameCap];
};

struct Pool {
    char *buf = nullptr;
    int64_t len = 0;
    int64_t alloc = 0;
};

NlsModule *g_mods = nullptr;
int32_t g_num_mods = 0;
int32_t g_alloc_mods = 0;
int32_t g_sorted_mods = 0;     // modules [0, sorted) are in checksum order
uint32_t *g_mod_cs = nullptr;  // their name checksums in one array (null: read the records)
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

uint32_t checksum(const char *text, size_t len)
{
    return gen_str_checksum_n(text, len);
}

// Grows a record array, when full, by max(100, min(2 x capacity, 1000000)).
template <class T>
bool grow_records(T *&arr, int32_t &alloc, int32_t num)
{
    if (num < alloc)
        return true;
    int64_t step = gen_mem_growth_step(alloc, 100);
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

void drop_index(NlsModule &mod)
{
    if (mod.index_mem)
        GEN_FREE(mod.index_mem);
    mod.index_mem = nullptr;
    mod.blocks = nullptr;
    mod.num_levels = 0;
}

void free_catalog()
{
    for (int32_t m = 0; m < g_num_mods; ++m) {
        NlsModule &mod = g_mods[m];
        if (mod.strings)
            GEN_FREE(mod.strings);
        drop_index(mod);
    }
    if (g_mods)
        GEN_FREE(g_mods);
    if (g_mod_cs)
        GEN_FREE(g_mod_cs);
    g_mods = nullptr;
    g_mod_cs = nullptr;
    g_num_mods = g_alloc_mods = g_sorted_mods = 0;
    pool_free(g_texts);
    pool_free(g_trans);
}

// True when a module record's name is the len characters at name.
bool same_name(const char *module, const char *name, size_t len)
{
    return len < (size_t)kNameCap && memcmp(module, name, len) == 0 && module[len] == '\0';
}

// The module record named by the len characters at name (cs their
// checksum): a binary search over the sorted part, then the records
// appended after sorting.
NlsModule *find_module(const char *name, size_t len, uint32_t cs)
{
    NlsModule *end = g_mods + g_sorted_mods;
    NlsModule *it;
    if (g_mod_cs) {
        // A few dozen checksums are counted at once; more are searched.
        const uint32_t *base = g_mod_cs;
        size_t n = (size_t)g_sorted_mods;
        size_t below = 0;
        if (n <= 64) {
            for (size_t i = 0; i < n; ++i)
                below += base[i] < cs;
        } else {
            while (n > 1) {
                size_t half = n / 2;
                base += base[half - 1] < cs ? half : 0;
                n -= half;
            }
            below = (size_t)(base - g_mod_cs) + (*base < cs);
        }
        it = g_mods + below;
    } else {
        it = std::lower_bound(g_mods, end, cs,
                              [](const NlsModule &m, uint32_t v) { return m.cs < v; });
    }
    for (; it != end && it->cs == cs; ++it)
        if (same_name(it->module, name, len))
            return it;
    for (int32_t i = g_sorted_mods; i < g_num_mods; ++i)
        if (g_mods[i].cs == cs && same_name(g_mods[i].module, name, len))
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

// Sorts the records by checksum and rebuilds the search index.  Without
// memory for it (or when a record does not fit it) lookups search the
// records themselves.
void sort_strings(NlsModule &mod)
{
    std::stable_sort(mod.strings, mod.strings + mod.num,
                     [](const NlsStr &a, const NlsStr &b) { return a.cs < b.cs; });
    mod.sorted = mod.num;
    drop_index(mod);
    if (mod.num == 0)
        return;
    for (int32_t i = 0; i < mod.num; ++i) {
        const NlsStr &s = mod.strings[i];
        if (s.nul_inside || s.text > (int64_t)UINT32_MAX || s.trans > (int64_t)INT32_MAX)
            return;
    }
    // Level l (1 = just above the blocks) has entries[l] entries, one per
    // line (or block) of level l - 1, in lines[l] lines; the top is one line.
    size_t entries[kMaxLevels + 1], lines[kMaxLevels + 1];
    size_t blocks_num = ((size_t)mod.num + kBlock - 1) / kBlock;
    int levels = 1;
    entries[1] = blocks_num;
    lines[1] = (blocks_num + kBlock - 1) / kBlock;
    while (lines[levels] > 1 && levels < kMaxLevels) {
        ++levels;
        entries[levels] = lines[levels - 1];
        lines[levels] = (entries[levels] + kBlock - 1) / kBlock;
    }
    size_t offset[kMaxLevels + 1];    // in entries, the top level first
    size_t head = 0;
    for (int l = levels; l >= 1; --l) {
        offset[l] = head;
        head += lines[l] * kBlock;
    }
    head *= sizeof(uint32_t);
    void *mem = GEN_MALLOC((int64_t)(head + blocks_num * sizeof(CsBlock) + 64));
    if (!GEN_PTR_OK(mem))
        return;
    uintptr_t base = ((uintptr_t)mem + 63) & ~(uintptr_t)63;
    CsBlock *blocks = reinterpret_cast<CsBlock *>(base + head);
    for (size_t b = 0; b < blocks_num; ++b) {
        CsBlock &blk = blocks[b];
        for (int k = 0; k < kBlock; ++k) {
            size_t i = b * kBlock + (size_t)k;
            if (i < (size_t)mod.num) {
                const NlsStr &s = mod.strings[i];
                blk.cs[k] = s.cs;
                blk.text[k] = (uint32_t)s.text;
                blk.trans[k] = (int32_t)s.trans;
            } else {
                blk.cs[k] = UINT32_MAX;
                blk.text[k] = 0;
                blk.trans[k] = -1;
            }
        }
    }
    uint32_t *level_base = reinterpret_cast<uint32_t *>(base);
    for (int l = 1; l <= levels; ++l) {
        uint32_t *level = level_base + offset[l];
        const uint32_t *below = l == 1 ? nullptr : level_base + offset[l - 1];
        for (size_t j = 0; j < lines[l] * kBlock; ++j) {
            uint32_t v = UINT32_MAX;
            if (j < entries[l])
                v = below ? below[j * kBlock] : blocks[j].cs[0];
            level[j] = v;
        }
        mod.levels[levels - l] = level;
    }
    mod.num_levels = levels;
    mod.index_mem = mem;
    mod.blocks = blocks;
}

// How many of the 16 checksums at a are below cs.
inline size_t below16(const uint32_t *a, uint32_t cs)
{
    size_t n = 0;
    for (int k = 0; k < kBlock; ++k)
        n += a[k] < cs;
    return n;
}

// The block of an indexed module that holds the first sorted record with
// checksum cs or above (or, when it holds none, whose end is that record).
// Its lines are fetched while the caller goes on.
size_t block_of_checksum(const NlsModule &mod, uint32_t cs)
{
    // From the top, each level's line names the line (or block) below by
    // the count of its checksums below cs: the first entry of every line
    // below the top is below cs, so that count is at least 1.  None below
    // cs at the top means the first block.
    size_t c = below16(mod.levels[0], cs);
    size_t node = c ? c - 1 : 0;
    for (int l = 1; c && l < mod.num_levels; ++l)
        node = node * kBlock + below16(mod.levels[l] + node * kBlock, cs) - 1;
    const CsBlock &b = mod.blocks[node];
    __builtin_prefetch(b.cs);
    __builtin_prefetch(b.text);
    __builtin_prefetch(b.trans);
    return node;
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
    int64_t file_len;
    const char *group;
    const char *line;
    const char *str;
    int64_t str_len;
};

bool is_mark(const char *p)
{
    // Each test reads on only past a character that is not the terminator.
    return p[0] == kMark[0] && p[1] == kMark[1] && p[2] == kMark[2] && p[3] == kMark[3];
}

// Positions of the four markers of a key; false when one is missing.
bool find_marks(const char *key, const char *m[4])
{
    m[0] = key;
    const char *p = key + kMarkLen;
    for (int i = 1; i < 4; ++i) {
        for (; !is_mark(p); ++p)
            if (*p == '\0')
                return false;
        m[i] = p;
        p += kMarkLen;
    }
    return true;
}

// Copies the module, category and number of a key (m, its markers) into
// their buffers: 0, or 7002 for memory.
int split_key(const char *const m[4], Parts *parts)
{
    int64_t file_len = m[1] - m[0] - kMarkLen;
    if (!buf_set(g_file_buf, m[0] + kMarkLen, file_len) ||
        !buf_set(g_group_buf, m[1] + kMarkLen, m[2] - m[1] - kMarkLen) ||
        !buf_set(g_line_buf, m[2] + kMarkLen, m[3] - m[2] - kMarkLen))
        return GEN_NLS_NOMEM;
    *parts = Parts{g_file_buf.p, file_len, g_group_buf.p, g_line_buf.p, nullptr, 0};
    return GEN_OK;
}

// Copies the English part (str_len characters at str) into the next of the
// English-part buffers: 0, or 7002 for memory.
int split_str(const char *str, int64_t str_len, Parts *parts)
{
    Buf &sb = g_str_bufs[g_next_str];
    if (!buf_set(sb, str, str_len))
        return GEN_NLS_NOMEM;
    g_next_str = (g_next_str + 1) % kStrBufs;
    parts->str = sb.p;
    parts->str_len = str_len;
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

// A module named by name_len characters, with its checksum.
struct ModName {
    const char *name;
    size_t len;
    uint32_t cs;
};

// Where a lookup in one module starts: the module record (null when the
// catalog has none of that name) and its first sorted record of the
// checksum.  In an indexed module locate only names the block, and resolve
// reads it.  Neither makes a report.
struct Probe {
    NlsModule *mod = nullptr;
    const CsBlock *block = nullptr;   // the block still to read
    int32_t first = 0;                // the block's first record until resolved
};

Probe locate(const ModName &name, uint32_t cs)
{
    Probe probe;
    NlsModule *mod = find_module(name.name, name.len, name.cs);
    probe.mod = mod;
    if (!mod)
        return probe;
    if (mod->blocks) {
        size_t node = block_of_checksum(*mod, cs);
        probe.block = &mod->blocks[node];
        probe.first = (int32_t)(node * kBlock);
    } else {
        probe.first = (int32_t)(std::lower_bound(mod->strings, mod->strings + mod->sorted, cs,
                                                 [](const NlsStr &s, uint32_t v) {
                                                     return s.cs < v;
                                                 }) -
                                mod->strings);
    }
    return probe;
}

// Reads the block and fetches the text of the first record of the checksum.
void resolve(Probe &probe, uint32_t cs)
{
    const CsBlock *b = probe.block;
    if (!b)
        return;
    size_t k = below16(b->cs, cs);
    probe.first += (int32_t)k;
    probe.block = nullptr;
    if (k < (size_t)kBlock && b->cs[k] == cs)
        __builtin_prefetch(g_texts.buf + b->text[k]);
}

// Looks the escaped English text (elen characters, checksum cs) up from
// where locate left it, with category group.  A module missing from the
// catalog is reported unless it is optional.
Hit scan_module(Probe probe, const char *group, const char *escaped, size_t elen,
                uint32_t cs, bool optional)
{
    Hit hit;
    resolve(probe, cs);
    NlsModule *f_p = probe.mod;
    if (!f_p && optional)
        return hit;
    if (!GEN_ASSERT_EX(f_p != GEN_NULLP, GEN_REPORT_NO_ECHO | GEN_REPORT_NO_SOUND))
        return hit;
    bool any = false;
    auto consider = [&](const NlsStr &s) {
        any = true;
        const char *t = g_texts.buf + s.text;
        if (strcmp(t, escaped) != 0 || strcmp(t + s.cat, group) != 0)
            return false;
        hit.entry = true;
        if (s.trans >= 0) {
            hit.trans = g_trans.buf + s.trans;
            return true;
        }
        return false;   // keep looking for a duplicate that is translated
    };
    int32_t i = probe.first;
    if (f_p->blocks) {
        // An indexed text ends where its category begins, so an equal text
        // has its category elen + 1 bytes on.
        for (; i < f_p->sorted; ++i) {
            const CsBlock &b = f_p->blocks[i / kBlock];
            int k = i % kBlock;
            if (b.cs[k] != cs)
                break;
            any = true;
            const char *t = g_texts.buf + b.text[k];
            if (strcmp(t, escaped) != 0 || strcmp(t + elen + 1, group) != 0)
                continue;
            hit.entry = true;
            if (b.trans[k] >= 0) {
                hit.trans = g_trans.buf + b.trans[k];
                return hit;
            }
        }
    } else {
        for (; i < f_p->sorted && f_p->strings[i].cs == cs; ++i)
            if (consider(f_p->strings[i]))
                return hit;
    }
    for (i = f_p->sorted; i < f_p->num; ++i)
        if (f_p->strings[i].cs == cs && consider(f_p->strings[i]))
            return hit;
    bool found = hit.entry;
    if (any)
        (void)GEN_ASSERT(found);
    return hit;
}

Hit lookup_module(const ModName &mod, const char *group, const char *escaped, size_t elen,
                  uint32_t cs, bool optional = false)
{
    return scan_module(locate(mod, cs), group, escaped, elen, cs, optional);
}

const ModName &header_module()
{
    static const ModName m{kHeaderModule, sizeof kHeaderModule - 1, checksum(kHeaderModule)};
    return m;
}

const ModName &header_static_module()
{
    static const ModName m{kHeaderStaticModule, sizeof kHeaderStaticModule - 1,
                           checksum(kHeaderStaticModule)};
    return m;
}

// A key's translation in two steps: the search of the key's module starts
// from the key itself, so that the records it needs are on their way while
// the key is split; the rest follows once the parts are in their buffers.
struct Translation {
    const char *escaped = nullptr;  // the English text as a string file writes it
    size_t elen = 0;
    uint32_t cs = 0;
    Probe own;                      // in the key's module
};

// False when the quotes cannot be escaped for want of memory.
bool start_translation(const char *file, size_t file_len, const char *str, size_t str_len,
                       Translation *tr)
{
    int64_t elen = 0;
    tr->escaped = escape_quotes(str, (int64_t)str_len, &elen);
    if (!tr->escaped)
        return false;
    tr->elen = (size_t)elen;
    tr->cs = checksum(tr->escaped, tr->elen);
    tr->own = locate(ModName{file, file_len, checksum(file, file_len)}, tr->cs);
    return true;
}

// The first translation of the text in the key's module and the two header
// modules, or null.  "main_hfname_static" comes from an ordinary string file
// that an installation need not have: its absence is not reported.
const char *finish_translation(const Translation &tr, const char *group)
{
    Hit hit = scan_module(tr.own, group, tr.escaped, tr.elen, tr.cs, false);
    if (hit.trans)
        return hit.trans;
    hit = lookup_module(header_module(), group, tr.escaped, tr.elen, tr.cs);
    if (hit.trans)
        return hit.trans;
    hit = lookup_module(header_static_module(), group, tr.escaped, tr.elen, tr.cs, true);
    return hit.trans;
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
    bool msg = gen__unix_getenv("OMBRA_NLS_MSG") != nullptr;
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
    // The installation's Japanese files are EUC-JP; a Shift_JIS process
    // converts them first.
    if (!gen__nls_native_encoding()) {
        char *native = nullptr;
        if (gen__nls_global2native(buf, &native) != 0) {
            GEN_FREE(buf);
            GEN_TRACE();
            return GEN_NLS_INTERNAL;
        }
        GEN_FREE(buf);
        buf = native;
        file_size = (int64_t)strlen(buf);
    }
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
    // Without memory for the checksum array lookups read the records.
    g_mod_cs = static_cast<uint32_t *>(GEN_MALLOC((int64_t)g_num_mods * (int64_t)sizeof(uint32_t)));
    if (GEN_PTR_OK(g_mod_cs)) {
        for (int32_t i = 0; i < g_num_mods; ++i)
            g_mod_cs[i] = g_mods[i].cs;
    } else {
        g_mod_cs = nullptr;
    }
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
    if (p->blocks && i < p->sorted) {
        // Record i is slot i of the index.
        if (rec.trans <= (int64_t)INT32_MAX)
            p->blocks[i / kBlock].trans[i % kBlock] = (int32_t)rec.trans;
        else
            drop_index(*p);
    }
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
    const char *m[4];
    int status = GEN_NLS_INTERNAL;
    Parts parts;
    if (find_marks(in_str, m)) {
        const char *str = m[3] + kMarkLen;
        size_t str_len = strlen(str);
        bool translating = !g_english_only && g_nls_lang != 0 && have_catalog();
        Translation tr;
        if (translating)
            translating = start_translation(m[0] + kMarkLen, (size_t)(m[1] - m[0] - kMarkLen), str,
                                            str_len, &tr);
        // The short parts are copied while the block comes in, the English
        // part while the text does.
        status = split_key(m, &parts);
        if (translating)
            resolve(tr.own, tr.cs);
        if (status == 0)
            status = split_str(str, (int64_t)str_len, &parts);
        if (status == 0 && translating) {
            const char *t = finish_translation(tr, parts.group);
            return t ? t : parts.str;
        }
    }
    if (!GEN_ASSERT(status == 0)) {
        gen__log_write("ERROR", GEN_KEY("gen_nls", 1208, "Problems to cut string - %s"), in_str);
        return in_str;
    }
    return parts.str;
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
    static const ModName prog{"prog", 4, checksum("prog")};
    Hit hit = lookup_module(prog, "", escaped, (size_t)elen, checksum(escaped, (size_t)elen));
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
    const NlsModule *m = find_module(file, strlen(file), checksum(file));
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
    if (!english) {
        try {
            return add_translation(path, p, num, text_in, text_len);
        } catch (const std::bad_alloc &) {
            return GEN_NLS_NOMEM;  // the conversion check ran out of memory
        }
    }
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
    size_t shown = strlen(dst);
    rec.cs = checksum(dst, shown);
    rec.cat = text_len + 1;
    rec.nul_inside = shown != (size_t)text_len;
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
    // Japanese, Taiwanese, simplified Chinese, Korean and Big5 texts are
    // multibyte; every other language is single-byte.
    switch (g_nls_lang) {
    case 1: case 2: case 3: case 4: case 11:
        return 0;
    default:
        return 1;
    }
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
