// Multibyte character primitives: each string primitive in a single-byte
// form (the C runtime) and a multibyte form that steps by whole characters.
#include "gen/gen_nls.h"
#include "gen/gen_i18n.h"
#include "gen/gen_str.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>
#include <strings.h>

// Single-byte forms hand pointers to the C runtime; a null or small-integer
// pointer gets the neutral result instead of a crash (no report).
#define SB_GUARD(cond, ret) do { if (!(cond)) return (ret); } while (0)

namespace {

bool g_single_byte = false;      // set by gen__i18n_init
char *g_tok_next = nullptr;      // saved position of gen__i18n_mbStrtok

// The multibyte encodings the library steps through by its own lead-byte
// rules, so that character lengths never depend on the locales a machine
// happens to have installed.
enum class Lead : uint8_t { unknown, sjis, euc_jp, big5_gbk, euc_kr };
Lead g_lead = Lead::unknown;   // chosen by gen__i18n_init, or at first use

// The encoding of the runtime's character type when it names one of ours,
// else the one the language is written in.
Lead lead_rules()
{
    const char *cs = nl_langinfo(CODESET);
    if (cs) {
        if (strcasecmp(cs, "EUC-JP") == 0)
            return Lead::euc_jp;
        if (strcasecmp(cs, "SHIFT_JIS") == 0 || strcasecmp(cs, "SJIS") == 0 || strcasecmp(cs, "CP932") == 0)
            return Lead::sjis;
        if (strcasecmp(cs, "BIG5") == 0 || strcasecmp(cs, "BIG5-HKSCS") == 0 || strcasecmp(cs, "GBK") == 0 ||
            strcasecmp(cs, "GB2312") == 0 || strcasecmp(cs, "GB18030") == 0)
            return Lead::big5_gbk;
        if (strcasecmp(cs, "EUC-KR") == 0)
            return Lead::euc_kr;
    }
    switch (gen__nls_lang()) {
    case 2: case 3: case 11:
        return Lead::big5_gbk;
    case 4:
        return Lead::euc_kr;
    default:
        return Lead::sjis;
    }
}

// Length of the multibyte character at s by the lead-byte rules: 2 or 3
// when the lead byte starts a longer character and the following bytes are
// there; the terminator and single bytes count 1.
inline int lead_len(const unsigned char *s)
{
    const unsigned c = s[0];
    if (c < 0x80)
        return 1;
    if (g_lead == Lead::unknown)
        g_lead = lead_rules();
    int n = 1;
    switch (g_lead) {
    case Lead::unknown:
    case Lead::sjis:
        n = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        break;
    case Lead::euc_jp:
        n = c == 0x8F ? 3 : (c == 0x8E || (c >= 0xA1 && c <= 0xFE)) ? 2 : 1;
        break;
    case Lead::big5_gbk:
        n = c >= 0x81 && c <= 0xFE ? 2 : 1;
        break;
    case Lead::euc_kr:
        n = c >= 0xA1 && c <= 0xFE ? 2 : 1;
        break;
    }
    // A character cut by the terminator is its lead byte alone.
    for (int k = 1; k < n; ++k)
        if (s[k] == 0)
            return 1;
    return n;
}

// Length of the character at s; the terminator counts 1.
inline int char_len(const char *s)
{
    if (g_single_byte)
        return 1;
    return lead_len(reinterpret_cast<const unsigned char *>(s));
}

// Length of the character at s, 0 at the terminator.
inline int char_len0(const char *s)
{
    return *s ? char_len(s) : 0;
}

// One character as a terminated text.
struct Char {
    char b[MB_LEN_MAX + 1];
    Char(const char *s, int len)
    {
        memcpy(b, s, (size_t)len);
        b[len] = '\0';
    }
};

inline int collate(const char *a, int la, const char *b, int lb)
{
    return strcoll(Char(a, la).b, Char(b, lb).b);
}

inline int sign_of(int v)
{
    return (v > 0) - (v < 0);
}

// True when the character c (len bytes) is one of the characters of set.
bool in_set(const char *c, int len, const char *set)
{
    for (const char *p = set; *p;) {
        int l = char_len(p);
        if (l == len && memcmp(p, c, (size_t)len) == 0)
            return true;
        p += l;
    }
    return false;
}

// Byte length of the leading run of s whose characters are (want true) or
// are not (want false) in set.
int span(const char *s, const char *set, bool want)
{
    const char *p = s;
    while (*p) {
        int l = char_len(p);
        if (in_set(p, l, set) != want)
            break;
        p += l;
    }
    return (int)(p - s);
}

// The bounded character comparison behind mbStrncmp and mbStrncasecmp.
int ncmp_chars(const char *s1, const char *s2, int n, bool upper)
{
    int off = 0;
    while (off < n) {
        const char *a = s1 + off, *b = s2 + off;
        if (!*a || !*b) {
            if (*a == *b)
                return 0;
            return (signed char)*a < (signed char)*b ? -1 : 1;
        }
        int la = char_len(a), lb = char_len(b);
        if (off + la > n || off + lb > n) {
            if (la == lb)
                return 0;
            return la > lb ? -1 : 1;
        }
        Char ca(a, la), cb(b, lb);
        if (upper) {
            if (la == 1)
                ca.b[0] = (char)toupper((unsigned char)ca.b[0]);
            if (lb == 1)
                cb.b[0] = (char)toupper((unsigned char)cb.b[0]);
        }
        int r = strcoll(ca.b, cb.b);
        if (r != 0)
            return r;
        // Both texts step by the first text's character; characters of
        // different lengths that collate equal end the walk (the second
        // text would otherwise leave its character boundaries).
        if (la != lb)
            return la > lb ? -1 : 1;
        off += la;
    }
    return 0;
}

// Case conversion of one character: conv for a single byte, a multibyte
// character unchanged.
char *convert_char(char *dst, const char *src, int (*conv)(int))
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(dst) && GEN_PTR_OK(src), dst);
        *dst = (char)conv((unsigned char)*src);
        return dst;
    }
    GEN_CHECK(GEN_PTR_OK(dst) && GEN_PTR_OK(src), dst);
    int l = char_len(src);
    if (l > 1)
        memmove(dst, src, (size_t)l);
    else
        *dst = (char)conv((unsigned char)*src);
    return dst;
}

// Classification of one character: mb_value for a multibyte character,
// the C runtime's answer for a single byte.
int classify(const char *c, int (*cls)(int), int mb_value)
{
    if (char_len(c) > 1)
        return mb_value;
    return cls((unsigned char)*c) != 0;
}

}  // namespace


extern "C" {

GEN_API int gen__i18n_init(void)
{
    g_single_byte = gen__nls_lang_english() != 0;
    g_lead = lead_rules();
    return g_single_byte;
}

GEN_API int gen__i18n_mbLen(const char *s)
{
    if (g_single_byte)
        return 1;
    GEN_CHECK(GEN_PTR_OK(s), 0);
    return char_len(s);
}

GEN_API char *gen__i18n_mbNcharNext(const char *s, int n)
{
    if (g_single_byte)
        return (char *)s + n;
    GEN_CHECK(GEN_PTR_OK(s), (char *)s);
    const char *p = s;
    for (int i = 0; i < n && *p; ++i)
        p += char_len(p);
    return (char *)p;
}

GEN_API char *gen__i18n_mbCharPrev(const char *pStart, const char *pc)
{
    if (g_single_byte)
        return (char *)pc - 1;
    GEN_CHECK(GEN_PTR_OK(pStart) && GEN_PTR_OK(pc), (char *)pStart);
    if (pStart >= pc)
        return (char *)pStart - 1;
    const char *p = pStart;
    for (;;) {
        int l = char_len(p);
        if (p + l >= pc || !*p)
            return (char *)p;
        p += l;
    }
}

GEN_API int gen__i18n_mbStrLenChars(const char *s)
{
    if (s == nullptr)
        return 0;
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s), 0);
        return (int)strlen(s);
    }
    GEN_CHECK(GEN_PTR_OK(s), 0);
    int n = 0;
    for (const char *p = s; *p; p += char_len(p))
        ++n;
    return n;
}

GEN_API char *gen__i18n_mbStrNcpyChars(char *sTarget, const char *sSource, int n)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(sTarget) && GEN_PTR_OK(sSource), sTarget);
        return strncpy(sTarget, sSource, n > 0 ? (size_t)n : 0);
    }
    GEN_CHECK(GEN_PTR_OK(sTarget) && GEN_PTR_OK(sSource), sTarget);
    if (sTarget == sSource)
        return sTarget;
    const char *p = sSource;
    bool ended = false;
    for (int i = 0; i < n; ++i) {
        if (!*p) {
            ended = true;
            break;
        }
        p += char_len(p);
    }
    memmove(sTarget, sSource, (size_t)(p - sSource) + (ended ? 1 : 0));
    return sTarget;
}

GEN_API char *gen__i18n_mbStrNcatChars(char *sTarget, const char *sSource, int n)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(sTarget) && GEN_PTR_OK(sSource), sTarget);
        return strncat(sTarget, sSource, n > 0 ? (size_t)n : 0);
    }
    GEN_CHECK(GEN_PTR_OK(sTarget) && GEN_PTR_OK(sSource), sTarget);
    char *d = sTarget + strlen(sTarget);
    const char *p = sSource;
    for (int i = 0; i < n && *p; ++i)
        p += char_len(p);
    memmove(d, sSource, (size_t)(p - sSource));
    d[p - sSource] = '\0';
    return sTarget;
}

GEN_API int gen__i18n_mbStrNcmpChars(const char *sString1, const char *sString2, int n)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(sString1) && GEN_PTR_OK(sString2), 1);
        return strncmp(sString1, sString2, n > 0 ? (size_t)n : 0);
    }
    GEN_CHECK(GEN_PTR_OK(sString1) && GEN_PTR_OK(sString2), 1);
    const char *a = sString1, *b = sString2;
    for (int i = 0; i < n; ++i) {
        int la = char_len0(a), lb = char_len0(b);
        int r = collate(a, la, b, lb);
        if (r != 0)
            return r;
        if (!*a || !*b)
            return 0;
        a += la;
        b += lb;
    }
    return 0;
}

GEN_API int gen__i18n_mbStringHasMbChars(const char *s)
{
    if (g_single_byte)
        return 0;
    GEN_CHECK(GEN_PTR_OK(s), 0);
    for (const char *p = s; *p;) {
        int l = char_len(p);
        if (l > 1)
            return 1;
        p += l;
    }
    return 0;
}

GEN_API char *gen__i18n_mbToLower(char *dst, const char *src)
{
    return convert_char(dst, src, tolower);
}

GEN_API char *gen__i18n_mbToUpper(char *dst, const char *src)
{
    return convert_char(dst, src, toupper);
}

// The classifiers share one shape: check, then classify the character.
#define GEN_I18N_CLASSIFIER(name, cls, mb_value)          \
    GEN_API int name(const char *c)                        \
    {                                                      \
        if (g_single_byte) {                               \
            SB_GUARD(GEN_PTR_OK(c), 0);                    \
            return cls((unsigned char)*c) != 0;            \
        }                                                  \
        GEN_CHECK(GEN_PTR_OK(c), 0);                       \
        return classify(c, cls, mb_value);                 \
    }

GEN_I18N_CLASSIFIER(gen__i18n_mbIsalpha, isalpha, 1)
GEN_I18N_CLASSIFIER(gen__i18n_mbIsalnum, isalnum, 1)
GEN_I18N_CLASSIFIER(gen__i18n_mbIsprint, isprint, 1)
GEN_I18N_CLASSIFIER(gen__i18n_mbIsgraph, isgraph, 1)
GEN_I18N_CLASSIFIER(gen__i18n_mbIslower, islower, 0)
GEN_I18N_CLASSIFIER(gen__i18n_mbIsupper, isupper, 0)
GEN_I18N_CLASSIFIER(gen__i18n_mbIscntrl, iscntrl, 0)

GEN_API char *gen__i18n_mbStrncat(char *s1, const char *s2, int n)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), s1);
        return strncat(s1, s2, n > 0 ? (size_t)n : 0);
    }
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), s1);
    char *d = s1 + strlen(s1);
    const char *p = s2;
    while (*p) {
        int l = char_len(p);
        if ((p - s2) + l > n)
            break;
        p += l;
    }
    memmove(d, s2, (size_t)(p - s2));
    d[p - s2] = '\0';
    return s1;
}

GEN_API char *gen__i18n_mbStrncpy(char *s1, const char *s2, int n)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), s1);
        return strncpy(s1, s2, n > 0 ? (size_t)n : 0);
    }
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), s1);
    const char *p = s2;
    while (*p) {
        int l = char_len(p);
        if ((p - s2) + l > n)
            break;
        p += l;
    }
    int len = (int)(p - s2);
    memmove(s1, s2, (size_t)len);
    if (len < n)
        s1[len] = '\0';
    return s1;
}

GEN_API char *gen__i18n_mbStrstr(const char *s1, const char *s2)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), (char *)s1);
        return (char *)strstr(s1, s2);
    }
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), (char *)s1);
    if (!*s2)
        return (char *)s1;
    int nchars = gen__i18n_mbStrLenChars(s2);
    size_t nbytes = strlen(s2);
    size_t left = strlen(s1);
    for (const char *p = s1; *p && left >= nbytes;) {
        if (gen__i18n_mbStrNcmpChars(p, s2, nchars) == 0)
            return (char *)p;
        int l = char_len(p);
        p += l;
        left -= (size_t)l;
    }
    return nullptr;
}

GEN_API char *gen__i18n_mbStrchr(const char *s, int c)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s), (char *)s);
        return (char *)strchr(s, c);
    }
    GEN_CHECK(GEN_PTR_OK(s), (char *)s);
    char ch = (char)c;
    const char *p = s;
    for (; *p; p += char_len(p))
        if (*p == ch && char_len(p) == 1)
            return (char *)p;
    return ch == '\0' ? (char *)p : nullptr;
}

GEN_API char *gen__i18n_mbStrrchr(const char *s, int c)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s), (char *)s);
        return (char *)strrchr(s, c);
    }
    GEN_CHECK(GEN_PTR_OK(s), (char *)s);
    char ch = (char)c;
    const char *found = nullptr, *p = s;
    for (; *p;) {
        int l = char_len(p);
        if (l == 1 && *p == ch)
            found = p;
        p += l;
    }
    return ch == '\0' ? (char *)p : (char *)found;
}

GEN_API int gen__i18n_mbStrspn(const char *cs, const char *ct)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), 0);
        return (int)strspn(cs, ct);
    }
    GEN_CHECK(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), 0);
    return span(cs, ct, true);
}

GEN_API int gen__i18n_mbStrcspn(const char *cs, const char *ct)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), 0);
        return (int)strcspn(cs, ct);
    }
    GEN_CHECK(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), 0);
    return span(cs, ct, false);
}

GEN_API char *gen__i18n_mbStrpbrk(const char *cs, const char *ct)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), (char *)cs);
        return (char *)strpbrk(cs, ct);
    }
    GEN_CHECK(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), (char *)cs);
    const char *p = cs + span(cs, ct, false);
    return *p ? (char *)p : nullptr;
}

GEN_API char *gen__i18n_mbStrtok(char *s1, const char *s2)
{
    if (g_single_byte) {
        SB_GUARD(GEN_OPT_PTR_OK(s1) && GEN_PTR_OK(s2), nullptr);
        return strtok(s1, s2);
    }
    GEN_CHECK(GEN_OPT_PTR_OK(s1) && GEN_PTR_OK(s2), s1);
    char *p = s1 ? s1 : g_tok_next;
    if (!p)
        return nullptr;
    p += span(p, s2, true);
    if (!*p) {
        g_tok_next = nullptr;
        return nullptr;
    }
    char *end = p + span(p, s2, false);
    if (*end) {
        int l = char_len(end);
        *end = '\0';
        g_tok_next = end + l;
    } else {
        g_tok_next = nullptr;
    }
    return p;
}

GEN_API int gen__i18n_mbStrcmp(const char *s1, const char *s2)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), 1);
        return sign_of(strcmp(s1, s2));
    }
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), 1);
    return strcoll(s1, s2);
}

GEN_API int gen__i18n_mbStrncmp(const char *s1, const char *s2, int n)
{
    if (g_single_byte) {
        SB_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), 1);
        return strncmp(s1, s2, n > 0 ? (size_t)n : 0);
    }
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), 1);
    return ncmp_chars(s1, s2, n, false);
}

GEN_API int gen__i18n_mbStrncasecmp(const char *s1, const char *s2, int n)
{
    if (g_single_byte)
        return gen__str_ncmp_nc(s1, s2, n);
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), 1);
    return ncmp_chars(s1, s2, n, true);
}

}  // extern "C"
