// Wildcard and pattern comparison: '*' patterns, ';'-separated lists of
// them, and the choice between equality, wildcard and regular expression.
// The pattern pieces are cut by hand, so no caller's tokenizer scan is
// disturbed.
#include "gen/gen_i18n.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_regexp.h"
#include "gen/gen_str.h"
#include "strings/gen_str_internal.h"

#include <cstdint>
#include <cstring>

namespace {

// Matches texts against '*' patterns without regard to case. gen__str_cmp_reg picks the method: a
// leading '~' means a compiled expression, kept in file-level variables for the next call, a '*'
// leads to gen__str_cmp_w, and the rest is a plain comparison. gen__str_cmp_w folds letters while
// matching in single-byte mode and otherwise works on lower-cased copies; gen__str_cmp_wl tries
// ';'-separated patterns in turn on such copies. Both matchers walk the pattern piece by piece,
// tying the first and last piece to the ends of the text unless a star stands there.
bool pat_single_byte()
{
    return gen__str_get_lang() != 0;
}

// Lower-cased copy of the len bytes of src (terminated) into dst.
void pat_lower(char *dst, const char *src, size_t len, bool sb)
{
    if (!sb) {
        gen__str_cpy_lc(dst, src);
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)src[i];
        // Bytes below 'A' wrap to large values in the subtraction, so one comparison covers both
        // ends of A to Z; other bytes stay as they are.
        dst[i] = (char)((unsigned char)(c - 'A') < 26u ? (c | 0x20) : c);
    }
    dst[len] = '\0';
}

// True when pos is a character start of text (stepping from text).
bool pat_char_start(const char *text, const char *pos)
{
    const char *p = text;
    while (p < pos && *p) {
        // Stepping at least one byte keeps the loop moving when no length is reported. Landing
        // beyond pos means that pos lies inside a character.
        int l = gen__i18n_mbLen(p);
        p += l > 0 ? l : 1;
    }
    return p == pos;
}

// The wildcard match of lower-cased working copies (both modified).
bool pat_match(char *text, size_t tlen, char *wild, bool sb)
{
    int plen = gen__str_trim(wild);
    // Without a star, blanks around both texts are ignored and the rest must be equal; with a star
    // the text's own blanks count. An empty pattern returns here too, so plen - 1 below is a valid
    // index.
    if (memchr(wild, '*', (size_t)plen) == nullptr) {
        gen__str_trim(text);
        return strcmp(text, wild) == 0;
    }
    const bool lead = wild[0] == '*';
    const bool trail = wild[plen - 1] == '*';
    const char *text_end = text + tlen;
    char *pos = text;
    bool first = true;
    char *w = wild;
    for (;;) {
        while (*w == '*')
            ++w;
        if (!*w)
            return true;  // the pattern ended with '*' (or was only stars)
        char *piece = w;
        char *star = strchr(w, '*');
        size_t len;
        bool last;
        if (star) {
            *star = '\0';
            len = (size_t)(star - piece);
            w = star + 1;
            const char *rest = w;
            while (*rest == '*')
                ++rest;
            last = *rest == '\0';
        } else {
            len = strlen(piece);
            w = piece + len;
            last = true;
        }
        // An earlier hit would not do here: "a*bc" fits "abcbc" through its last two bytes. The
        // length test keeps the piece from reusing bytes already matched, so "ab*bc" does not fit
        // "abc".
        if (last && !trail) {
            // The last piece ends the text, at or after the search position.
            if ((size_t)(text_end - pos) < len)
                return false;
            char *tail = (char *)text_end - len;
            if (first && !lead && tail != text)
                return false;
            if (!sb && !pat_char_start(pos, tail))
                return false;
            return memcmp(tail, piece, len) == 0;
        }
        char *hit;
        if (first && !lead)
            hit = strncmp(pos, piece, len) == 0 ? pos : nullptr;
        else
            hit = sb ? strstr(pos, piece) : gen__str_strstr(pos, piece);
        if (!hit)
            return false;
        // Taking the earliest hit leaves the most text for the pieces to come, so no backtracking
        // is needed.
        pos = hit + len;
        first = false;
        if (last)
            return true;
    }
}

inline unsigned char fold(unsigned char c)
{
    return (unsigned char)(c - 'A') < 26u ? (unsigned char)(c | 0x20) : c;
}

// Single-byte mode: text (tlen bytes, not copied) against the lower-cased
// pattern copy wild, folding the text's letters as it goes.
// wild is lower-cased and trimmed already, plen bytes, has_star telling
// whether it holds a '*'.
bool pat_match_sb(const char *text, size_t tlen, const char *wild, int plen, bool has_star)
{
    if (!has_star) {
        size_t b = 0, e = tlen;
        while (b < e && (text[b] == ' ' || text[b] == '\t'))
            ++b;
        while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
            --e;
        if (e - b != (size_t)plen)
            return false;
        for (size_t i = 0; i < (size_t)plen; ++i)
            if (fold((unsigned char)text[b + i]) != (unsigned char)wild[i])
                return false;
        return true;
    }
    const bool lead = wild[0] == '*';
    const bool trail = wild[plen - 1] == '*';
    size_t pos = 0;
    bool first = true;
    const char *w = wild;
    auto same = [&](size_t at, const char *piece, size_t len) {
        for (size_t i = 0; i < len; ++i)
            if (fold((unsigned char)text[at + i]) != (unsigned char)piece[i])
                return false;
        return true;
    };
    for (;;) {
        while (*w == '*')
            ++w;
        if (!*w)
            return true;
        const char *piece = w;
        while (*w && *w != '*')
            ++w;
        size_t len = (size_t)(w - piece);
        const char *rest = w;
        while (*rest == '*')
            ++rest;
        const bool last = *rest == '\0';
        if (last && !trail) {
            // pos does not exceed tlen, so the unsigned subtraction cannot wrap.
            if (tlen - pos < len)
                return false;
            size_t tail = tlen - len;
            if (first && !lead && tail != 0)
                return false;
            return same(tail, piece, len);
        }
        if (first && !lead) {
            if (tlen < len || !same(0, piece, len))
                return false;
            pos = len;
        } else {
            size_t at = pos;
            const unsigned char c0 = (unsigned char)piece[0];
            // piece has at least one byte, so the length test ends the search before at passes
            // tlen.
            for (;; ++at) {
                if (tlen - at < len)
                    return false;
                if (fold((unsigned char)text[at]) == c0 && same(at + 1, piece + 1, len - 1))
                    break;
            }
            pos = at + len;
        }
        first = false;
        if (last)
            return true;
    }
}

/* Single-byte patterns of fewer than 32 bytes are prepared once: the
 * folded, trimmed copy, whether it holds a star, begins or ends with one,
 * and its pieces between the stars.  Each thread keeps the last pattern it
 * matched with, compared in full on every call, so a host that filters many
 * names with one pattern prepares it once.  The record is small and in the
 * initial thread-local block, whose reads cost no call. */
constexpr unsigned kWildCap = 31;
constexpr unsigned kNoPattern = 0xFFFF;

struct WildPiece {
    uint8_t off, len;
};

// Shapes with a short path of their own.
enum WildKind : uint8_t {
    kWildGeneral,  // any other pattern
    kWildPrefix,   // "piece*": the text begins with the piece
    kWildSuffix,   // "*piece": the text ends with the piece
};

struct WildForm {
    uint8_t plen;  // bytes of the folded, trimmed copy
    uint8_t npieces;
    bool has_star, lead, trail;
    WildKind kind;
    WildPiece piece[(kWildCap + 1) / 2];
    char wild[kWildCap + 1];
};

struct WildCache {
    alignas(16) char src[kWildCap + 1 + 16] = {};  // the pattern as given, zero-padded
    // The piece of a prefix or suffix shape of at most 16 bytes, at the
    // start (prefix) or the end (suffix) of 16 bytes.
    alignas(16) char edge[16] = {};
    unsigned src_len = kNoPattern;
    WildForm form = {};
};

static_assert(sizeof(WildCache) <= 160, "the per-thread pattern record stays small");
__attribute__((tls_model("initial-exec"))) thread_local WildCache t_wild;

// The single-byte one-pass copy of a pattern: leading blanks skipped,
// lower-cased, cut after the last non-blank byte.  Returns the copy's
// length; *has_star tells whether the pattern holds a star.
int fold_trimmed_pattern(const char *pattern, char *out, bool *has_star)
{
    const char *s = pattern;
    while (*s == ' ' || *s == '\t')
        ++s;
    int n = 0, keep = 0;
    bool star = false;
    for (; *s; ++s) {
        unsigned char ch = (unsigned char)*s;
        out[n++] = (char)fold(ch);
        if (ch != ' ' && ch != '\t')
            keep = n;
        star |= ch == '*';
    }
    out[keep] = '\0';
    *has_star = star;
    return keep;
}

// Prepares the single-byte form of pattern (len <= kWildCap bytes): the same
// folding and trimming as the one-pass copy of gen__str_cmp_w.
void wild_prepare(WildCache &c, const char *pattern, size_t len)
{
    memset(c.src, 0, sizeof c.src);
    memcpy(c.src, pattern, len);
    WildForm &f = c.form;
    bool has_star = false;
    const int keep = fold_trimmed_pattern(pattern, f.wild, &has_star);
    f.plen = (uint8_t)keep;
    f.has_star = has_star;
    f.lead = keep > 0 && f.wild[0] == '*';
    f.trail = keep > 0 && f.wild[keep - 1] == '*';
    f.npieces = 0;
    for (int i = 0; i < keep;) {
        while (i < keep && f.wild[i] == '*')
            ++i;
        if (i == keep)
            break;
        int start = i;
        while (i < keep && f.wild[i] != '*')
            ++i;
        f.piece[f.npieces++] = WildPiece{(uint8_t)start, (uint8_t)(i - start)};
    }
    f.kind = kWildGeneral;
    memset(c.edge, 0, sizeof c.edge);
    if (has_star && f.npieces == 1 && f.lead != f.trail && f.piece[0].len <= 16) {
        const WildPiece &p = f.piece[0];
        if (f.trail) {
            f.kind = kWildPrefix;
            memcpy(c.edge, f.wild + p.off, p.len);
        } else {
            f.kind = kWildSuffix;
            memcpy(c.edge + 16 - p.len, f.wild + p.off, p.len);
        }
    }
    c.src_len = (unsigned)len;
}

// True when pattern is the one c was prepared from.
inline bool wild_same(const WildCache &c, const char *pattern)
{
    const unsigned n = c.src_len;
#ifdef GEN_STR_WIDE
    if (n < 16 && !gen_str_wide::near_page_end(pattern, 16)) {
        __m128i v = _mm_loadu_si128((const __m128i *)pattern);
        __m128i w = _mm_load_si128((const __m128i *)c.src);
        unsigned eq = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, w));
        unsigned need = (2u << n) - 1;  // the bytes and the terminator
        return (eq & need) == need;
    }
#endif
    return n <= kWildCap && strcmp(pattern, c.src) == 0;
}

// Length of text: the first 32 bytes in line, in one step where they stay
// in the text's page, else with aligned reads, which never cross into
// another page.
inline size_t text_length(const char *text)
{
#ifdef GEN_STR_WIDE
    const __m128i zero = _mm_setzero_si128();
    if (!gen_str_wide::near_page_end(text, 32)) {
        uint32_t m = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)text), zero)) |
                     (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(text + 16)), zero)) << 16;
        if (m)
            return (size_t)__builtin_ctz(m);
        return 32 + strlen(text + 32);
    }
    const char *p = (const char *)((uintptr_t)text & ~(uintptr_t)15);
    unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i *)p), zero));
    m >>= (uintptr_t)text & 15;
    if (m)
        return (size_t)__builtin_ctz(m);
    p += 16;
    return (size_t)(p - text) + strlen(p);
#else
    return strlen(text);
#endif
}

// Folded text bytes at text equal to the len bytes of piece.
inline bool wild_same_at(const char *text, const char *piece, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (fold((unsigned char)text[i]) != (unsigned char)piece[i])
            return false;
    return true;
}

// The match of pat_match_sb with a prepared pattern.
bool wild_match(const char *text, size_t tlen, const WildForm &f)
{
    const char *wild = f.wild;
    if (!f.has_star) {
        size_t b = 0, e = tlen;
        while (b < e && (text[b] == ' ' || text[b] == '\t'))
            ++b;
        while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
            --e;
        return e - b == f.plen && wild_same_at(text + b, wild, f.plen);
    }
    size_t pos = 0;
    const unsigned np = f.npieces;
    for (unsigned k = 0; k < np; ++k) {
        const char *piece = wild + f.piece[k].off;
        const size_t len = f.piece[k].len;
        const bool last = k + 1 == np;
        if (last && !f.trail) {
            // The last piece ends the text, at or after the search position.
            if (tlen - pos < len)
                return false;
            size_t tail = tlen - len;
            if (k == 0 && !f.lead && tail != 0)
                return false;
            return wild_same_at(text + tail, piece, len);
        }
        if (k == 0 && !f.lead) {
            if (tlen < len || !wild_same_at(text, piece, len))
                return false;
            pos = len;
        } else {
            const unsigned char c0 = (unsigned char)piece[0];
            size_t at = pos;
            for (;; ++at) {
                if (tlen - at < len)
                    return false;
                if (fold((unsigned char)text[at]) == c0 && wild_same_at(text + at + 1, piece + 1, len - 1))
                    break;
            }
            pos = at + len;
        }
        if (last)
            return true;
    }
    return true;  // only stars
}

// Expression cache of gen__str_cmp_reg.
char g_re_text[65];
bool g_re_sb = true;
gen_regexp *g_re = nullptr;

}  // namespace

namespace {

// gen__str_cmp_w of valid pointers without the prepared pattern.
int cmp_w_plain(const char *text, const char *pattern)
{
    char my_wild[7000];
    char my_text[7000];
    size_t wild_len = strlen(pattern);
    if (!GEN_ASSERT(wild_len < sizeof(my_wild)))
        return 0;
    size_t text_len = strlen(text);
    if (!GEN_ASSERT(text_len < sizeof(my_text)))
        return 0;
    const bool sb = pat_single_byte();
    if (sb) {
        bool has_star = false;
        const int keep = fold_trimmed_pattern(pattern, my_wild, &has_star);
        return pat_match_sb(text, text_len, my_wild, keep, has_star) ? 1 : 0;
    }
    pat_lower(my_wild, pattern, wild_len, sb);
    pat_lower(my_text, text, text_len, sb);
    return pat_match(my_text, strlen(my_text), my_wild, sb) ? 1 : 0;
}

}  // namespace

namespace {

// Matches text (tlen bytes) with the prepared pattern of c.
inline bool wild_match_ready(const char *text, size_t tlen, const WildCache &c)
{
    const WildForm &f = c.form;
#ifdef GEN_STR_WIDE
    if (f.kind != kWildGeneral) {
        const size_t len = f.piece[0].len;
        const __m128i piece = _mm_load_si128((const __m128i *)c.edge);
        if (f.kind == kWildPrefix) {
            // The 16 bytes at text, when they stay in its page.  A text
            // shorter than the piece fails by itself: its terminator meets
            // a byte of the piece.
            if (!gen_str_wide::near_page_end(text, 16)) {
                __m128i v = gen_str_wide::fold16(_mm_loadu_si128((const __m128i *)text));
                unsigned eq = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, piece));
                unsigned need = (1u << len) - 1;
                return (eq & need) == need;
            }
        } else {
            // The 16 bytes that end at the text's end, when they stay in
            // the page of its end.
            const char *end = text + tlen;
            if (((uintptr_t)end & 4095u) >= 16) {
                if (tlen < len)
                    return false;
                __m128i v = gen_str_wide::fold16(_mm_loadu_si128((const __m128i *)(end - 16)));
                unsigned eq = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, piece));
                unsigned need = 0xFFFFu & ~((1u << (16 - len)) - 1);
                return (eq & need) == need;
            }
        }
    }
#endif
    return wild_match(text, tlen, f);
}

// A pattern other than the thread's last one: prepared when it is short,
// then matched.
__attribute__((noinline)) int cmp_w_new_pattern(const char *text, const char *pattern)
{
    size_t wild_len = strlen(pattern);
    if (wild_len > kWildCap)
        return cmp_w_plain(text, pattern);
    WildCache &c = t_wild;
    wild_prepare(c, pattern, wild_len);
    size_t text_len = text_length(text);
    if (text_len >= 7000)
        return cmp_w_plain(text, pattern);  // reports the limit
    return wild_match_ready(text, text_len, c) ? 1 : 0;
}

}  // namespace

GEN_API int gen__str_cmp_w(const char *text, const char *pattern)
{
    if (!GEN_PTR_OK(text))
        text = "";
    if (!GEN_PTR_OK(pattern))
        pattern = "";
    if (!gen_str_single_byte_flag)
        return cmp_w_plain(text, pattern);
    const WildCache &c = t_wild;
    if (!wild_same(c, pattern))
        return cmp_w_new_pattern(text, pattern);
    size_t text_len = text_length(text);
    if (text_len >= 7000)
        return cmp_w_plain(text, pattern);  // reports the limit
    return wild_match_ready(text, text_len, c) ? 1 : 0;
}

GEN_API int gen__str_cmp_wl(const char *text, const char *list)
{
    if (!GEN_PTR_OK(text))
        text = "";
    if (!GEN_PTR_OK(list))
        list = "";
    char my_list[200];
    char my_text[200];
    size_t list_len = strlen(list);
    if (!GEN_ASSERT(list_len < sizeof(my_list)))
        return 0;
    size_t text_len = strlen(text);
    if (!GEN_ASSERT(text_len < sizeof(my_text)))
        return 0;
    const bool sb = pat_single_byte();
    pat_lower(my_list, list, list_len, sb);
    pat_lower(my_text, text, text_len, sb);
    list_len = strlen(my_list);
    text_len = strlen(my_text);
    const char *list_end = my_list + list_len;
    char *start = my_list;
    while (*start == ';')
        ++start;
    // A list that is empty or holds only ';' fits every text within the size limit, whereas an
    // empty pattern in gen__str_cmp_w fits blank text only.
    if (!*start)
        return 1;
    for (;;) {
        char *end = strchr(start, ';');
        if (!end)
            end = my_list + list_len;
        char saved = *end;
        *end = '\0';
        char wild[200];
        char txt[200];
        // pat_match changes both arguments, so each round gets fresh copies of the pattern and the
        // text.
        memcpy(wild, start, (size_t)(end - start) + 1);
        memcpy(txt, my_text, text_len + 1);
        bool hit = pat_match(txt, text_len, wild, sb);
        *end = saved;
        if (hit)
            return 1;
        // After a closing ';' start equals list_end, so "a;" has no empty second pattern.
        start = end + 1;
        if (start >= list_end)
            return 0;
    }
}

GEN_API int gen__str_cmp_reg(const char *text, const char *pattern)
{
    if (!GEN_PTR_OK(pattern) || !pattern[0] || strcmp(pattern, "*") == 0)
        return 1;
    if (!GEN_PTR_OK(text))
        text = "";
    if (pattern[0] == '~') {
        const bool sb = pat_single_byte();
        // Compiles again when the pattern or the mode differs from the last one. Patterns of 65
        // bytes or more are not remembered: g_re_text stays empty and they are compiled on each
        // call.
        if (!g_re || !g_re_text[0] || g_re_sb != sb || strcmp(g_re_text, pattern) != 0) {
            if (g_re)
                GEN_FREE(g_re);
            // Cleared before compiling, so a failed compilation leaves no old expression behind
            // and the next call tries again.
            g_re = nullptr;
            g_re_text[0] = '\0';
            gen_regexp *re = nullptr;
            if (gen__regexp_comp(pattern + 1, &re) != 0)
                return 0;
            g_re = re;
            g_re_sb = sb;
            // Remembered only once it compiled.
            if (strlen(pattern) < sizeof(g_re_text))
                strcpy(g_re_text, pattern);
        }
        int ok = 0;
        if (gen__regexp_exec(g_re, text, &ok) != 0)
            return 0;
        return ok ? 1 : 0;
    }
    if (!strchr(pattern, '*'))
        return gen__str_cmp_nc(text, pattern) == 0 ? 1 : 0;
    return gen__str_cmp_w(text, pattern);
}

GEN_API int gen__str_is_wild(const char *pattern)
{
    // An absent or empty pattern counts as wild because gen__str_cmp_reg lets it fit any text. '~'
    // matters at the start only, '*' anywhere.
    if (!GEN_PTR_OK(pattern) || !pattern[0])
        return 1;
    return pattern[0] == '~' || strchr(pattern, '*') != nullptr;
}
