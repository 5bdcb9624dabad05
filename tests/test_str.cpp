// The string library: copies, trimming, comparisons, searches and
// classification in single-byte mode and under double-byte locales.
#include "gen_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

const char EUC_A[] = "\xA4\xA2", EUC_I[] = "\xA4\xA4";
const char EUC_AI[] = "\xA4\xA2\xA4\xA4";
const char SJIS_HYO[] = "\x95\x5C";  // Shift_JIS kanji whose trail byte is '\'

#define MULTIBYTE(var, locale) GENTEST_MULTIBYTE(var, locale)
#define EUC_JP(var) MULTIBYTE(var, "ja_JP.EUC-JP")
#define SHIFT_JIS(var) MULTIBYTE(var, "ja_JP.SJIS")

// Number of internal-error reports of cond written from file.
int reports(const std::string &err, const std::string &cond, const std::string &file = "gen_str.cpp")
{
    return gentest::count_reports(err, cond, file);
}

int sign(int v) { return (v > 0) - (v < 0); }

const char *const PTRS_BAD = "((ullong)(s1) > 1000) && ((ullong)(s2) > 1000)";

}  // namespace

/* ------------------------------------------------------------------ mode */

TEST(StrMode, SingleByteAtLoadAndSetters)
{
    EXPECT_EQ(gen__str_get_lang(), 1);
    EXPECT_EQ(gen__str_set_lang(0), 1);
    EXPECT_EQ(gen__str_get_lang(), 0);
    EXPECT_EQ(gen__str_set_eng(), 0);
    EXPECT_EQ(gen__str_set_lang(1), 1);
}

/* ------------------------------------------------- copy and concatenation */

TEST(StrCopy, NcpyAlwaysTerminates)
{
    struct Case { const char *src; int n; const char *want; };
    const Case cases[] = {
        {"abcdef", 3, "abc"}, {"abcdef", 0, ""}, {"abcdef", -4, ""},
        {"ab", 5, "ab"}, {"abc", 3, "abc"}, {"", 3, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, 'X', sizeof buf);
        gen__str_ncpy(buf, c.src, c.n);
        EXPECT_STREQ(buf, c.want) << c.src << " n=" << c.n;
    }
    char buf[4] = "old";
    gen__str_ncpy(buf, nullptr, 3);  // unchecked: an invalid source copies as ""
    EXPECT_STREQ(buf, "");
    gen__str_ncpy(nullptr, "abc", 3);  // nothing to write to
}

TEST(StrCopy, NcpyLongUnalignedAndOverlapping)
{
    std::string text;
    for (int i = 0; i < 700; ++i)
        text += (char)('!' + i % 90);
    std::vector<char> src(800), dst(800);
    for (int off = 0; off < 40; off += 3)
        for (int len : {0, 1, 31, 32, 33, 127, 128, 129, 300, 650}) {
            memcpy(src.data() + off, text.data(), (size_t)len);
            src[off + len] = '\0';
            for (int n : {len, len + 5, len / 2}) {
                std::fill(dst.begin(), dst.end(), 'X');
                gen__str_ncpy(dst.data() + (off * 7) % 33, src.data() + off, n);
                std::string got(dst.data() + (off * 7) % 33);
                EXPECT_EQ(got, text.substr(0, (size_t)std::min(len, n))) << off << " " << len << " " << n;
            }
        }
    char buf[16] = "abcdefgh";
    gen__str_ncpy(buf, buf + 2, 4);  // overlapping texts
    EXPECT_STREQ(buf, "cdef");
    strcpy(buf, "abcdefgh");
    gen__str_ncpy(buf + 2, buf, 5);
    EXPECT_STREQ(buf, "ababcde");
}

TEST(StrCopy, NcpyMultibyteCopiesWholeCharacters)
{
    EUC_JP(mb);
    char buf[16];
    gen__str_ncpy(buf, EUC_AI, 3);
    EXPECT_STREQ(buf, EUC_A);
    gen__str_ncpy(buf, EUC_AI, 4);
    EXPECT_STREQ(buf, EUC_AI);
    gen__str_ncpy(buf, "a\xA4\xA2", 2);
    EXPECT_STREQ(buf, "a");
}

TEST(StrCopy, NcatTruncatesWithOneReport)
{
    char buf[8] = "ab";
    gentest::FdCapture err(2);
    char *at = gen__str_ncat(buf, "cdef", 4);
    EXPECT_EQ(at, buf + 2);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(reports(err.text(), "((s2)?(int)strlen(s2):0) <= n-len"), 1);

    char ok[8] = "ab";
    gentest::FdCapture err2(2);
    EXPECT_EQ(gen__str_ncat(ok, "cd", 4), ok + 2);
    EXPECT_STREQ(ok, "abcd");
    EXPECT_EQ(gen__str_ncat(ok, nullptr, 4), ok + 4);
    EXPECT_STREQ(ok, "abcd");
    EXPECT_EQ(err2.text(), "");
}

TEST(StrCopy, NcatRefusesAnAlreadyOverlongTarget)
{
    char buf[8] = "abcdef";
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_ncat(buf, "x", 3), buf + 6);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(reports(err.text(), "len <= n"), 1);
}

TEST(StrCopy, NcatMultibyteAppendsWholeCharacters)
{
    EUC_JP(mb);
    char buf[8] = "a";
    gentest::FdCapture err(2);
    gen__str_ncat(buf, EUC_AI, 4);  // room for 3 bytes: one character
    EXPECT_STREQ(buf, "a\xA4\xA2");
    EXPECT_EQ(reports(err.text(), "((s2)?(int)strlen(s2):0) <= n-len"), 1);
}

TEST(StrCopy, CatGrowsTheHeapText)
{
    char *buf = nullptr;
    int alloc = 0;
    EXPECT_EQ(gen__str_cat(&buf, "xyz", &alloc), 3);
    EXPECT_EQ(alloc, 6);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(gen__str_cat(&buf, "", &alloc), 3);
    EXPECT_EQ(gen__str_cat(&buf, nullptr, &alloc), 3);
    EXPECT_EQ(gen__str_cat(&buf, "ab", &alloc), 5);  // 5 < 6: stays
    EXPECT_EQ(alloc, 6);
    EXPECT_EQ(gen__str_cat(&buf, "c", &alloc), 6);   // 6 is not below 6: grows
    EXPECT_EQ(alloc, 6 + std::max(1, 12));
    EXPECT_STREQ(buf, "xyzabc");
    std::string big(5000, 'q');
    EXPECT_EQ(gen__str_cat(&buf, big.c_str(), &alloc), 5006);
    EXPECT_EQ(alloc, 5006 + 5000);
    EXPECT_EQ(std::string(buf), "xyzabc" + big);
    GEN_FREE(buf);
}

TEST(StrCopy, CatRejectsBadReferences)
{
    int alloc = 0;
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_cat(nullptr, "x", &alloc), GEN_STR_INTERNAL);
    EXPECT_EQ(reports(err.text(), "((ullong)(buf_p) > 1000) && ((ullong)(alloc_p) > 1000)"), 1);
}

TEST(StrCopy, CpyLcAndDup)
{
    char buf[16];
    gen__str_cpy_lc(buf, "MiXeD\xC9!");
    EXPECT_STREQ(buf, "mixed\xC9!");  // bytes at or above 0x80 stay
    gen__str_cpy_lc(buf, "");
    EXPECT_STREQ(buf, "");

    char *d = GEN_STR_DUP("copy me");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "copy me");
    GEN_FREE(d);
    EXPECT_EQ(GEN_STR_DUP(nullptr), nullptr);
    EXPECT_EQ(gen__str_dup_fn((const char *)7, "here.cpp", 1), nullptr);
}

TEST(StrCopy, CpyLcMultibyteKeepsDoubleByteCharacters)
{
    EUC_JP(mb);
    char buf[16];
    gen__str_cpy_lc(buf, "AB\xA4\xA2Z");
    EXPECT_STREQ(buf, "ab\xA4\xA2z");
}

/* ------------------------------------------- case, trimming and line ends */

TEST(StrTrim, InPlaceFamily)
{
    struct Case { const char *name; int (*fn)(char *); const char *in, *out; };
    const Case cases[] = {
        {"trim", gen__str_trim, " \t a b \t", "a b"},
        {"trim", gen__str_trim, "\n x \n", "\n x \n"},  // only blanks and tabs
        {"trim", gen__str_trim, "   ", ""},
        {"trim", gen__str_trim, "", ""},
        {"trim_white", gen__str_trim_white, "\r\n\t x y\v\f ", "x y"},
        {"trim_white", gen__str_trim_white, "\xA0x\xA0", "\xA0x\xA0"},
        {"strip_white", gen__str_strip_white, " a b\t", "ab"},
        {"strip_white", gen__str_strip_white, "\n1 2\r\n3", "123"},
        {"trim_mid", gen__str_trim_mid, "  a   b  ", "a b"},
        {"trim_mid", gen__str_trim_mid, "a\t\tb  c", "a\t\tb c"},
        {"trim_mid", gen__str_trim_mid, "    ", ""},
        {"rmcr", gen__str_rmcr, "line\r\r\n", "line\n"},
        {"rmcr", gen__str_rmcr, "line\r\r", "line"},
        {"rmcr", gen__str_rmcr, "a\rb\n", "a\rb\n"},
        {"rmcr", gen__str_rmcr, "\r\n", "\n"},
    };
    for (const Case &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(c.fn(buf), (int)strlen(c.out)) << c.name << " [" << c.in << "]";
        EXPECT_STREQ(buf, c.out) << c.name << " [" << c.in << "]";
        EXPECT_EQ(c.fn(nullptr), 0) << c.name;
    }
}

TEST(StrTrim, LineEnds)
{
    struct Case { char *(*fn)(char *); const char *in, *out; };
    const Case cases[] = {
        {gen__str_rmnl, "ab\r\r\n", "ab"}, {gen__str_rmnl, "ab\r", "ab\r"},
        {gen__str_rmnl, "\n", ""}, {gen__str_rmnl, "", ""},
        {gen__str_rmnl_nl_only, "ab\r\n", "ab\r"}, {gen__str_rmnl_nl_only, "ab\n\n", "ab\n"},
        {gen__str_rmnl_nl_only, "ab", "ab"},
    };
    for (const Case &c : cases) {
        char buf[16];
        strcpy(buf, c.in);
        EXPECT_EQ(c.fn(buf), buf);
        EXPECT_STREQ(buf, c.out);
        EXPECT_EQ(c.fn(nullptr), nullptr);
    }
}

TEST(StrCase, UprLwr)
{
    char buf[16] = "aBc\xE9z1";
    EXPECT_EQ(gen__str_upr(buf), buf);
    EXPECT_STREQ(buf, "ABC\xE9Z1");
    EXPECT_EQ(gen__str_lwr(buf), buf);
    EXPECT_STREQ(buf, "abc\xE9z1");
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_upr((char *)9), (char *)9);
    EXPECT_EQ(gen__str_lwr(nullptr), nullptr);
    EXPECT_EQ(err.text(), "");
}

TEST(StrCase, UprMultibyteLeavesDoubleByteCharacters)
{
    EUC_JP(mb);
    char buf[16] = "a\xA4\xA2z";
    gen__str_upr(buf);
    EXPECT_STREQ(buf, "A\xA4\xA2Z");
    gen__str_lwr(buf);
    EXPECT_STREQ(buf, "a\xA4\xA2z");
}

/* ------------------------------------------------------------ comparison */

TEST(StrCompare, StrcmpIsNullTolerantWithoutReports)
{
    gentest::FdCapture err(2);
    struct Case { const char *a, *b; int want; };
    const Case cases[] = {
        {nullptr, "", 0}, {"a", nullptr, 1}, {nullptr, "a", -1}, {nullptr, nullptr, 0},
        {(const char *)3, "", 0}, {"", "", 0}, {"abc", "abd", -1}, {"b", "a", 1},
        {"\xE9", "a", 1},  // unsigned bytes
        {"ab", "abc", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_strcmp(c.a, c.b), c.want) << (c.a ? "" : "null ") << c.want;
    EXPECT_EQ(err.text(), "");
}

TEST(StrCompare, NotMultibyteComparesSignedBytes)
{
    struct Case { const char *a, *b; int want; };
    const Case cases[] = {
        {"\xE9", "a", -1}, {"a", "\xE9", 1}, {nullptr, "", 0}, {"", nullptr, 0},
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0}, {nullptr, "x", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_cmp_not_multibyte(c.a, c.b), c.want);
}

TEST(StrCompare, EqualityAndItsReports)
{
    EXPECT_TRUE(gen__str_eq("abc", "abc"));
    EXPECT_FALSE(gen__str_eq("abc", "ABC"));
    EXPECT_TRUE(gen__str_eq_nc_not_multibyte("abc", "ABC"));
    EXPECT_FALSE(gen__str_eq_nc_not_multibyte("abc", "ABCD"));
    EXPECT_FALSE(gen__str_eq_nc_not_multibyte("abcd", "ABC"));
    gentest::FdCapture err(2);
    EXPECT_TRUE(gen__str_eq(nullptr, nullptr));
    EXPECT_FALSE(gen__str_eq("a", (const char *)12));
    EXPECT_TRUE(gen__str_eq_nc_not_multibyte(nullptr, (const char *)1000));
    EXPECT_FALSE(gen__str_eq_nc_not_multibyte(nullptr, "x"));
    EXPECT_EQ(reports(err.text(), PTRS_BAD), 4);
}

TEST(StrCompare, CaseInsensitiveSingleByte)
{
    struct Case { const char *a, *b; int want; };
    const Case cases[] = {
        {"ABC", "abd", -1}, {"abc", "AB", 1}, {"AB", "abc", -1}, {"Hello", "hELLO", 0},
        {"\xE9", "a", -1},            // bytes 0x80-0xFF sort before ASCII
        {"a", "\xE9", 1}, {"\xC9", "\xE9", -1},  // and are not folded
        {"", "", 0}, {nullptr, "", 0}, {"x", nullptr, 1}, {nullptr, "x", -1},
        {"[", "a", -1},               // '[' (0x5B) against the folded 'a'
        {"_", "A", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_cmp_nc(c.a, c.b), c.want) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    // Long texts cross the 16-byte blocks of the fast path and page ends.
    std::string a(5000, 'm'), b(5000, 'M');
    EXPECT_EQ(gen__str_cmp_nc(a.c_str(), b.c_str()), 0);
    b[4321] = 'N';
    EXPECT_EQ(gen__str_cmp_nc(a.c_str(), b.c_str()), -1);
    b[4321] = 'M';
    b[37] = '\xE9';
    EXPECT_EQ(gen__str_cmp_nc(a.c_str(), b.c_str()), 1);
    b[37] = 'M';
    b.resize(4099);
    EXPECT_EQ(gen__str_cmp_nc(a.c_str(), b.c_str()), 1);
    EXPECT_EQ(gen__str_cmp_nc(b.c_str(), a.c_str()), -1);
}

// Texts that end right before an inaccessible page: the fast paths of the
// comparison and the copy must not read past the terminator into it.
TEST(StrCompare, FastPathsStopAtAGuardPage)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *map = (char *)mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    for (int len = 0; len < 140; ++len) {
        char *s = map + page - len - 1;
        memset(s, 'k', (size_t)len);
        s[len] = '\0';
        std::string other(len, 'K');
        EXPECT_EQ(gen__str_cmp_nc(s, other.c_str()), 0) << len;
        EXPECT_EQ(gen__str_cmp_nc(other.c_str(), s), 0) << len;
        EXPECT_EQ(gen__str_ncmp_nc(other.c_str(), s, 1000), 0) << len;
        char dst[160];
        gen__str_ncpy(dst, s, 150);
        EXPECT_EQ(std::string(dst), std::string(len, 'k')) << len;
        gen__str_ncpy(dst, s, len / 2);
        EXPECT_EQ(std::string(dst), std::string(len / 2, 'k')) << len;
    }
    munmap(map, page * 2);
}

TEST(StrCompare, BoundedCaseInsensitive)
{
    struct Case { const char *a, *b; int n, want; };
    const Case cases[] = {
        {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", 4, -1}, {"abc", "ABD", 0, 0},
        {"abc", "ab", 3, 1}, {"ab", "abc", 3, -1}, {"ab", "AB", 10, 0}, {"", "x", 5, -1},
        {"q", "Q", -3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_ncmp_nc(c.a, c.b, c.n), c.want) << c.a << "/" << c.b << " " << c.n;
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_ncmp_nc(nullptr, "x", 3), -1);
    EXPECT_EQ(gen__str_ncmp_nc("x", nullptr, 3), 1);
    EXPECT_EQ(gen__str_ncmp_nc(nullptr, (const char *)5, 3), 0);
    EXPECT_EQ(reports(err.text(), PTRS_BAD), 3);
    EXPECT_EQ(gen__str_strncasecmp("abcX", "ABCy", 3), 0);
}

TEST(StrCompare, CaseInsensitiveMultibyte)
{
    EUC_JP(mb);
    EXPECT_EQ(gen__str_cmp_nc("AB\xA4\xA2", "ab\xA4\xA2"), 0);
    EXPECT_NE(gen__str_cmp_nc("AB\xA4\xA2", "ab\xA4\xA4"), 0);
    EXPECT_LT(gen__str_cmp_nc(EUC_A, EUC_I), 0);
    EXPECT_EQ(gen__str_cmp_nc("ab", "AB"), 0);
    EXPECT_EQ(gen__str_cmp_nc("abc", "AB"), 1);
    EXPECT_EQ(gen__str_cmp_nc("ab", "ABC"), -1);
    EXPECT_EQ(gen__str_cmp_nc(nullptr, ""), 0);
    // n counts s1's bytes: the double-byte character fills 2 of them.
    EXPECT_EQ(gen__str_ncmp_nc("\xA4\xA2X", "\xA4\xA2y", 2), 0);
    EXPECT_NE(gen__str_ncmp_nc("\xA4\xA2X", "\xA4\xA2y", 3), 0);
    EXPECT_EQ(gen__str_ncmp_nc("", "x", 0), 0);
    EXPECT_EQ(gen__str_ncmp_nc("", "x", 1), -1);
    EXPECT_EQ(gen__str_ncmp_nc("", "", 1), 0);
    EXPECT_EQ(gen__str_strncasecmp("abc\xA4\xA2", "ABC\xA4\xA2", 10), 0);
}

TEST(StrCompare, ExactComparisonCollatesInMultibyteMode)
{
    EUC_JP(mb);
    EXPECT_EQ(gen__str_strcmp(EUC_A, EUC_A), 0);
    EXPECT_EQ(gen__str_strcmp(EUC_A, EUC_I), -1);
    EXPECT_EQ(gen__str_strcmp(EUC_I, EUC_A), 1);
    EXPECT_EQ(gen__str_strcmp(nullptr, EUC_A), -1);
}

TEST(StrCompare, NumericAware)
{
    struct Case { const char *a, *b; int want, want_last; };
    const Case cases[] = {
        {"file2", "file10", -1, -1}, {"file10", "file2", 1, 1}, {"a10b", "a010b", 0, 0},
        {"x", "x1", -1, -1}, {"x007", "x7", 0, 0}, {"x007y", "x7z", -1, -1},
        {"5abc", "abc", -1, 1}, {"abc", "5abc", 1, -1}, {"abc", "abd", -1, -1},
        {"a1b2c3", "a1b2c10", -1, -1}, {"", "", 0, 0}, {nullptr, "a", -1, -1},
        {"123456789012", "123456789013", -1, -1}, {"x0000000000000000000001", "x2", -1, -1},
        {"v1.10", "v1.9", 1, 1}, {"img12", "img12", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sign(gen__str_numeric_compare(c.a, c.b)), c.want)
            << (c.a ? c.a : "null") << " / " << c.b;
        EXPECT_EQ(sign(gen__str_numeric_compare_numbers_last(c.a, c.b)), c.want_last)
            << (c.a ? c.a : "null") << " / " << c.b;
    }
}

TEST(StrCompare, QsortComparators)
{
    std::vector<const char *> v = {"pear", "Apple", "banana", "apple"};
    qsort(v.data(), v.size(), sizeof(char *), gen__str_qsort);
    EXPECT_STREQ(v[0], "Apple");
    EXPECT_STREQ(v[1], "apple");
    EXPECT_STREQ(v[3], "pear");
    std::vector<const char *> w = {"pear", "Banana", "apple"};
    qsort(w.data(), w.size(), sizeof(char *), gen__str_qsort_nc);
    EXPECT_STREQ(w[0], "apple");
    EXPECT_STREQ(w[1], "Banana");
    EXPECT_STREQ(w[2], "pear");
}

/* --------------------------------------------------------------- search */

TEST(StrSearch, ForwardAndBackward)
{
    const char *s = "abcabc";
    EXPECT_EQ(gen__str_str(s, "ca"), s + 2);
    EXPECT_EQ(gen__str_str(s, ""), s);
    EXPECT_EQ(gen__str_str("", ""), nullptr);
    EXPECT_EQ(gen__str_str(s, "cc"), nullptr);
    EXPECT_EQ(gen__str_rstr(s, "abc"), s + 3);
    EXPECT_EQ(gen__str_rstr(s, "a"), s + 3);
    EXPECT_EQ(gen__str_rstr(s, ""), s + 6);
    EXPECT_EQ(gen__str_rstr(s, "abcabcx"), nullptr);
    EXPECT_EQ(gen__str_rstr(s, "x"), nullptr);
    EXPECT_EQ(gen__str_rstr(s, s), s);
    EXPECT_EQ(gen__str_strstr_not_multibyte(s, "bc"), s + 1);
    EXPECT_EQ(gen__str_strstr_not_multibyte(nullptr, "bc"), nullptr);
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_str(nullptr, "a"), nullptr);
    EXPECT_EQ(gen__str_rstr(s, (const char *)4), nullptr);
    EXPECT_EQ(gen__str_str_nc(s, nullptr), nullptr);
    EXPECT_EQ(reports(err.text(), PTRS_BAD), 3);
}

TEST(StrSearch, CaseInsensitive)
{
    const char *s = "Hello World";
    EXPECT_EQ(gen__str_str_nc(s, "WORLD"), s + 6);
    EXPECT_EQ(gen__str_str_nc(s, ""), s);
    EXPECT_EQ(gen__str_str_nc("", ""), nullptr);
    EXPECT_EQ(gen__str_str_nc(s, "worlds"), nullptr);
    EXPECT_EQ(gen__str_strstr_nc("O w", s), s + 4);
    EXPECT_EQ(gen__str_strstr_nc("", s), s);
    EXPECT_EQ(gen__str_strstr_nc("x", ""), nullptr);
    EXPECT_EQ(gen__str_strstr_nc("xyz", s), nullptr);
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_strstr_nc(nullptr, s), nullptr);
    EXPECT_EQ(reports(err.text(), "((ullong)(needle) > 1000) && ((ullong)(haystack) > 1000)"), 1);
}

TEST(StrSearch, CaseInsensitiveMultibyteStepsByCharacters)
{
    EUC_JP(mb);
    // Bytes A2 A4 straddle hiragana a and i: no match at a byte inside.
    const char *s = "X\xA4\xA2\xA4\xA4Y";
    EXPECT_EQ(gen__str_str_nc(s, "\xA2\xA4"), nullptr);
    EXPECT_EQ(gen__str_str_nc(s, "\xA4\xA4y"), s + 3);
    EXPECT_EQ(gen__str_str_nc(s, "x"), s);
}

TEST(StrSearch, Nchr)
{
    const char *s = "abcabc";
    EXPECT_EQ(gen__str_nchr(s, 'c', 3), s + 2);
    EXPECT_EQ(gen__str_nchr(s, 'c', 2), nullptr);
    EXPECT_EQ(gen__str_nchr(s, 'c', 0), nullptr);
    EXPECT_EQ(gen__str_nchr("ab", 'z', 100), nullptr);  // stops at the terminator
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_nchr(s, 'a', -1), nullptr);
    EXPECT_EQ(gen__str_nchr(nullptr, 'a', 3), nullptr);
    EXPECT_EQ(reports(err.text(), "((ullong)(s) > 1000) && len >= 0"), 2);
}

TEST(StrSearch, NchrMultibyteMatchesCharacterStarts)
{
    EUC_JP(mb);
    const char *s = "\xA4\xA2\xA4\xA4";
    EXPECT_EQ(gen__str_nchr(s, 0xA2, 4), nullptr);
    EXPECT_EQ(gen__str_nchr(s, 0xA4, 4), s);
}

/* ----------------------------------------------------------- forwarders */

TEST(StrForward, SingleByteIsTheRuntime)
{
    char buf[16];
    memset(buf, 'X', sizeof buf);
    gen__str_strncpy(buf, "ab", 5);
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0X", 6));
    memset(buf, 'X', sizeof buf);
    gen__str_strncpy(buf, "abcdef", 3);  // no terminator when src fills n
    EXPECT_EQ(std::string(buf, 4), "abcX");
    strcpy(buf, "ab");
    gen__str_strncat(buf, "cdef", 2);
    EXPECT_STREQ(buf, "abcd");
    const char *s = "a,b;c";
    EXPECT_EQ(gen__str_strchr(s, ','), s + 1);
    EXPECT_EQ(gen__str_strrchr(s, 'c'), s + 4);
    EXPECT_EQ(gen__str_strspn(s, "a,"), 2);
    EXPECT_EQ(gen__str_strcspn(s, ";"), 3);
    EXPECT_EQ(gen__str_strpbrk(s, ";,"), s + 1);
    EXPECT_EQ(gen__str_strstr(s, "b;"), s + 2);
    EXPECT_LT(gen__str_strncmp("abc", "abd", 3), 0);
    EXPECT_EQ(gen__str_strncmp("abc", "abd", 2), 0);
    char tok[16] = "x  y z";
    EXPECT_STREQ(gen__str_strtok(tok, " "), "x");
    EXPECT_STREQ(gen__str_strtok(nullptr, " "), "y");
    EXPECT_STREQ(gen__str_strtok(nullptr, " "), "z");
    EXPECT_EQ(gen__str_strtok(nullptr, " "), nullptr);
}

TEST(StrForward, BadPointers)
{
    gentest::FdCapture err(2);
    char tok[8] = "a b";
    EXPECT_EQ(gen__str_strtok(tok, nullptr), nullptr);
    EXPECT_EQ(reports(err.text(), "((ullong)(s2) > 1000)"), 1);
    // The unchecked single-byte forwarders give neutral results quietly.
    EXPECT_EQ(gen__str_strchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(gen__str_strspn((const char *)10, "a"), 0);
    EXPECT_EQ(gen__str_strstr("a", nullptr), nullptr);
    EXPECT_EQ(gen__str_strncpy(nullptr, "a", 3), nullptr);
    EXPECT_EQ(reports(err.text(), "((ullong)(s2) > 1000)"), 1);
}

TEST(StrForward, MultibyteUsesCharacterForms)
{
    EUC_JP(mb);
    char buf[16];
    memset(buf, 'X', sizeof buf);
    gen__str_strncpy(buf, EUC_AI, 3);
    EXPECT_STREQ(buf, EUC_A);
    strcpy(buf, "z");
    gen__str_strncat(buf, EUC_AI, 3);
    EXPECT_STREQ(buf, "z\xA4\xA2");
    EXPECT_EQ(gen__str_strchr(EUC_AI, 0xA2), nullptr);
    EXPECT_EQ(gen__str_strstr(EUC_AI, "\xA2\xA4"), nullptr);
    EXPECT_EQ(gen__str_strstr(EUC_AI, EUC_I), EUC_AI + 2);
    EXPECT_EQ(gen__str_strspn(EUC_AI, EUC_A), 2);
    EXPECT_EQ(gen__str_strcspn(EUC_AI, EUC_I), 2);
    EXPECT_EQ(gen__str_strpbrk(EUC_AI, "\xA2\xA4"), nullptr);
    EXPECT_EQ(gen__str_strncmp(EUC_AI, "\xA4\xA2\xA4\xA6", 3), 0);
    char tok[16];
    snprintf(tok, sizeof tok, "a%sb", EUC_I);
    EXPECT_STREQ(gen__str_strtok(tok, EUC_I), "a");
    EXPECT_STREQ(gen__str_strtok(nullptr, EUC_I), "b");
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_strchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(reports(err.text(), "((ullong)(s) > 1000)"), 0);  // reported by gen_i18n
    EXPECT_NE(err.text().find("((ullong)(s) > 1000)"), std::string::npos);
}

TEST(StrForward, ShiftJisTrailBackslash)
{
    SHIFT_JIS(mb);
    std::string s = std::string("a") + SJIS_HYO + "\\z";
    const char *p = s.c_str();
    EXPECT_EQ(gen__str_strchr(p, '\\'), p + 3);
    EXPECT_EQ(gen__str_strrchr(p, '\\'), p + 3);
    EXPECT_EQ(gen__str_strchr(SJIS_HYO, '\\'), nullptr);
    EXPECT_EQ(gen__str_nchr(p, '\\', 3), nullptr);
    EXPECT_EQ(gen__str_strcspn(p, "\\"), 3);
    EXPECT_EQ(gen__str_strpbrk(p, "\\"), p + 3);
    char buf[16];
    gen__str_ncpy(buf, p, 2);  // "a" and half of the kanji would exceed 2
    EXPECT_STREQ(buf, "a");
    char up[16];
    strcpy(up, p);
    gen__str_upr(up);
    EXPECT_EQ(std::string(up), std::string("A") + SJIS_HYO + "\\Z");
    EXPECT_TRUE(gen__str_is_multibyte(p));
}

/* ---------------------------------------- characters and classification */

TEST(StrChar, ConversionAndClassificationSingleByte)
{
    char c[2] = {0, 0};
    EXPECT_EQ(gen__str_tolower(c, "Q"), 1);
    EXPECT_EQ(c[0], 'q');
    gen__str_toupper(c, "\xE9");
    EXPECT_EQ(c[0], '\xE9');
    EXPECT_EQ(gen__str_toupper2('a'), 'A');
    EXPECT_EQ(gen__str_tolower2('Z'), 'z');
    EXPECT_EQ(gen__str_tolower2(-1), -1);
    EXPECT_TRUE(gen__str_isalpha("a"));
    EXPECT_FALSE(gen__str_isalpha("1"));
    EXPECT_TRUE(gen__str_isalnum("1"));
    EXPECT_TRUE(gen__str_iscntrl("\x01"));
    EXPECT_TRUE(gen__str_isprint(" "));
    EXPECT_FALSE(gen__str_isgraph(" "));
    EXPECT_TRUE(gen__str_isupper("Q"));
    EXPECT_TRUE(gen__str_islower("q"));
    EXPECT_FALSE(gen__str_isalpha("\xA4"));
    EXPECT_FALSE(gen__str_isalpha(nullptr));
    EXPECT_TRUE(gen__str_isspace(' '));
    EXPECT_TRUE(gen__str_isspace('\v'));
    EXPECT_FALSE(gen__str_isspace((char)0xA0));  // sign-extended: never space
    EXPECT_FALSE(gen__str_isspace(0));
    EXPECT_TRUE(gen__str_isdigit('7'));
    EXPECT_TRUE(gen__str_isdigit(0x100 + '7'));  // the low byte
    EXPECT_FALSE(gen__str_iskanjispace("\xA1\xA1"));
    EXPECT_EQ(gen__str_iskanjidigit("\xA3\xB3"), -1);
}

TEST(StrChar, ClassificationMultibyte)
{
    EUC_JP(mb);
    char c[4] = {0};
    EXPECT_EQ(gen__str_tolower(c, EUC_A), 2);
    EXPECT_EQ(std::string(c, 2), EUC_A);
    EXPECT_TRUE(gen__str_isalpha(EUC_A));
    EXPECT_TRUE(gen__str_isgraph(EUC_A));
    EXPECT_FALSE(gen__str_islower(EUC_A));
    EXPECT_FALSE(gen__str_iscntrl(EUC_A));
    EXPECT_TRUE(gen__str_isspace('\r'));
    EXPECT_FALSE(gen__str_isspace(0x85));
    EXPECT_FALSE(gen__str_isdigit(0x100 + '7'));
}

TEST(StrChar, FullWidthSpaceAndDigitsPerEncoding)
{
    EUC_JP(mb);
    struct Case { int enc; const char *space, *digit3; };
    const Case cases[] = {
        {1, "\xA1\xA1", "\xA3\xB3"}, {3, "\xA1\xA1", "\xA3\xB3"}, {5, "\xA1\xA1", "\xA3\xB3"},
        {2, "\x81\x40", "\x82\x52"}, {6, "\xA1\x40", "\xA2\xB2"},
    };
    for (const Case &c : cases) {
        gen__nls_set_encoding(c.enc);
        EXPECT_TRUE(gen__str_iskanjispace(c.space)) << c.enc;
        EXPECT_FALSE(gen__str_iskanjispace("  ")) << c.enc;
        EXPECT_EQ(gen__str_iskanjidigit(c.digit3), 3) << c.enc;
        EXPECT_EQ(gen__str_iskanjidigit("3"), -1) << c.enc;
    }
    gen__nls_set_encoding(2);
    EXPECT_EQ(gen__str_iskanjidigit("\x82\x4F"), 0);
    EXPECT_EQ(gen__str_iskanjidigit("\x82\x58"), 9);
    EXPECT_EQ(gen__str_iskanjidigit("\x82\x59"), -1);
    gen__nls_set_encoding(0);
    EXPECT_FALSE(gen__str_iskanjispace("\xA1\xA1"));
}

TEST(StrChar, DoubleByteDetection)
{
    struct Case { const char *s; bool want; };
    const Case cases[] = {
        {"abc\xA4\xA2", true}, {"abc\x7F\xA4\xA2", false}, {"abc", false}, {"", false},
        {"\x8E\xB1", true}, {"\x8E\xE0", true} /* as Shift-JIS */, {"\x8E\x30", false},
        {"\x8F\xB0\xA1", true}, {"\xA0\xA1", false}, {"\xF5\xA1", true}, {"\xF5\x41", false},
        {"\x95\x5C", true}, {"\x81\x7F", false}, {"\xE0\x40", true}, {"\xF0\x40", false},
        {"\xA4", false}, {"\xA4" "a\xA4\xA2", false},  // only the first high byte counts
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_is_multibyte(c.s) != 0, c.want) << testing::PrintToString(c.s);
    EXPECT_FALSE(gen__str_is_multibyte(nullptr));
    EXPECT_TRUE(gen__str_contains_spaces("a b"));
    EXPECT_TRUE(gen__str_contains_spaces("a\nb"));
    EXPECT_FALSE(gen__str_contains_spaces("a\xA0" "b"));
    EXPECT_FALSE(gen__str_contains_spaces(""));
    EXPECT_FALSE(gen__str_contains_spaces(nullptr));
}

/* ------------------------------------------------------------- Base64 */

namespace {

const char ENCODE[] = "gen_str_encode.cpp";

// Encodes with the library; the text, or "<status>" on failure.
std::string b64(const std::string &in)
{
    char *out = nullptr;
    int st = gen__str_encode64(in.data(), &out, (int)in.size());
    if (st != 0)
        return "<status " + std::to_string(st) + ">";
    std::string r(out);
    GEN_FREE(out);
    return r;
}

struct Decoded {
    int status;
    std::string bytes;
};

Decoded unb64(const char *text, int len)
{
    char *out = (char *)"untouched";
    int out_len = -7;
    int st = gen__str_decode64(text, &out, len, &out_len);
    if (st != 0) {
        EXPECT_STREQ(out, "untouched");
        EXPECT_EQ(out_len, -7);
        return {st, ""};
    }
    std::string r(out, (size_t)out_len);
    for (int i = out_len; i < len + 5; ++i)
        EXPECT_EQ(out[i], '\0') << "byte " << i << " of " << text;  // zero-filled
    GEN_FREE(out);
    return {st, r};
}

}  // namespace

TEST(StrBase64, EncodeGroupsAndPadding)
{
    struct Case { std::string in, want; };
    const Case cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""},
        {"Hello, World!", "SGVsbG8sIFdvcmxkIQ=="}, {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(b64(c.in), c.want) << c.in;
}

TEST(StrBase64, DecodeAndItsFailures)
{
    struct Case { const char *text; int len, status; std::string want; };
    const Case cases[] = {
        {"YWJj", 4, 0, "abc"}, {"YQ==", 4, 0, "a"}, {"YWI=", 4, 0, "ab"},
        {"YWJjYQ==", 8, 0, "abca"}, {"YQ==YWJj", 8, 0, "a"},  // ends after padding
        {"YWJj\0\0\0\0", 8, 0, "abc"},                          // terminator at a group start
        {"", 0, 0, ""}, {"AP/+", 4, 0, std::string("\0\xFF\xFE", 3)},
        {"YWJ", 4, 1, ""}, {"YWJjYQ", 6, 1, ""}, {"YW=\0", 4, 1, ""},  // cut inside a group
    };
    for (const Case &c : cases) {
        gentest::FdCapture err(2);
        Decoded d = unb64(c.text, c.len);
        EXPECT_EQ(d.status, c.status) << c.text;
        EXPECT_EQ(d.bytes, c.want) << c.text;
        EXPECT_EQ(reports(err.text(), "i == 0", ENCODE), c.status ? 1 : 0) << c.text;
    }
}

TEST(StrBase64, IllegalCharactersAreLoggedAsErrors)
{
    struct Case { const char *text; char bad; };
    const Case cases[] = {
        {"YW$j", '$'}, {"=QQQ", '='}, {"Y=QQ", '='}, {"YQ=x", 'x'}, {"YWJj\x80WJj", '\x80'},
        {"YW\nj", '\n'},
    };
    for (const Case &c : cases) {
        gentest::FdCapture err(2);
        Decoded d = unb64(c.text, (int)strlen(c.text));
        EXPECT_EQ(d.status, 1) << c.text;
        std::string want = std::string("Illegal character '") + c.bad + "' in input buf.";
        EXPECT_EQ(gentest::count_of(err.text(), want), 1) << c.text << ": " << err.text();
        EXPECT_EQ(reports(err.text(), "i == 0", ENCODE), 0);
    }
}

TEST(StrBase64, RoundTripsEveryLengthAndByte)
{
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += (char)(i * 7 + 3);
    for (size_t len = 0; len < data.size(); len += 7) {
        std::string in = data.substr(0, len), text = b64(in);
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        Decoded d = unb64(text.c_str(), (int)text.size());
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.bytes, in) << len;
    }
}

TEST(StrBase64, BadArguments)
{
    gentest::FdCapture err(2);
    int n = 0;
    EXPECT_EQ(gen__str_decode64("YWJj", nullptr, 4, &n), 1);
    EXPECT_EQ(reports(err.text(), "((ullong)(out_buf_p) > 1000)", ENCODE), 1);
    char *out = nullptr;
    EXPECT_EQ(gen__str_decode64(nullptr, &out, 4, &n), 1);
    EXPECT_EQ(gen__str_decode64("YWJj", &out, -4, &n), 1);
    EXPECT_EQ(gen__str_encode64("abc", (char **)8, 3), 1);
    EXPECT_EQ(gen__str_encode64(nullptr, &out, 3), 1);
    EXPECT_EQ(gen__str_encode64("abc", &out, -1), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(gentest::count_of(err.text(), ") at gen_str_encode.cpp "), 6);
}

/* -------------------------------------------------------- hexadecimal */

TEST(StrHex, ToHex)
{
    char out[16] = "junk";
    EXPECT_EQ(gen__str_to_hex("AZ", out, 6), 1);
    EXPECT_STREQ(out, "415a");
    EXPECT_EQ(gen__str_to_hex("AZ", out, 5), 0);  // needs one byte to spare
    EXPECT_STREQ(out, "");
    EXPECT_EQ(gen__str_to_hex("\xFF\x01", out, 16), 1);
    EXPECT_STREQ(out, "ff01");
    strcpy(out, "junk");
    EXPECT_EQ(gen__str_to_hex("", out, 16), 0);
    EXPECT_EQ(gen__str_to_hex(nullptr, out, 16), 0);
    EXPECT_EQ(gen__str_to_hex("AZ", nullptr, 16), 0);
    EXPECT_EQ(gen__str_to_hex("AZ", out, -3), 0);
}

TEST(StrHex, FromHex)
{
    struct Case { const char *hex; int size, ret; const char *want; };
    const Case cases[] = {
        {"415a", 16, 1, "AZ"}, {"zz", 16, 1, ""}, {"41x", 16, 1, "A"}, {"415", 16, 1, "A"},
        {"41A0", 16, 1, "A"},   // lower-case digits only
        {"415a", 4, 0, ""}, {"415a", 5, 1, "AZ"}, {"", 16, 0, "keep"}, {nullptr, 16, 0, "keep"},
    };
    for (const Case &c : cases) {
        char out[16] = "keep";
        EXPECT_EQ(gen__str_from_hex(c.hex, out, c.size), c.ret) << (c.hex ? c.hex : "null");
        EXPECT_STREQ(out, c.want) << (c.hex ? c.hex : "null");
    }
    EXPECT_EQ(gen__str_from_hex("41", nullptr, 16), 0);
}

/* --------------------------------------------------- special letters */

namespace {

// Selects an encoding number and refills the special letters for it (as
// the language initialisation does), and encoding 0 again afterwards.
struct Encoding {
    explicit Encoding(int enc)
    {
        gen__nls_set_encoding(enc);
        EXPECT_EQ(gen__str_init_special_letters(), 0);
    }
    ~Encoding()
    {
        gen__nls_set_encoding(0);
        gen__str_init_special_letters();
    }
};

std::string translate(const std::string &in)
{
    std::vector<char> out(in.size() * 2 + 1);
    EXPECT_EQ(gen__str_translate_special_letters(in.c_str(), out.data()), 0);
    return out.data();
}

std::string reverse(const std::string &in)
{
    std::vector<char> out(in.size() * 2 + 1);
    EXPECT_EQ(gen__str_reverse_special_letters(in.c_str(), out.data()), 0);
    return out.data();
}

const char *const ESCAPES[] = {"[:", "[{", "[}", "[<", "[>"};

// Every letter of codes (ohm, diameter, times, micro, plus-minus) becomes
// its escape and back.
void expect_letters(const char *const codes[5])
{
    for (int i = 0; i < 5; ++i) {
        std::string native = std::string("x") + codes[i] + "5";
        std::string portable = std::string("x") + ESCAPES[i] + "5";
        EXPECT_EQ(translate(native), portable) << i;
        EXPECT_EQ(reverse(portable), native) << i;
    }
}

}  // namespace

TEST(StrSpecial, SingleByteLetters)
{
    Encoding enc(2);  // the encoding does not matter in single-byte mode
    EXPECT_EQ(translate("\xB1" "5"), "[>5");
    EXPECT_EQ(reverse("[>5"), "\xB1" "5");
    const char *const codes[5] = {"\xA4", "\xD8", "\xD7", "\xB5", "\xB1"};
    expect_letters(codes);
    EXPECT_EQ(reverse("[x [ ["), "[x [ [");  // not an escape
    EXPECT_EQ(translate("plain [:"), "plain [:");
}

TEST(StrSpecial, TranslationsBeforeInitialisationUseTheModeAtFirstUse)
{
    EXPECT_EQ(translate("\xB5"), "[<");
}

TEST(StrSpecial, EncodingsWithoutLettersKeepTheEscapes)
{
    EUC_JP(mb);
    for (int code : {0, 1, 4, 9}) {
        Encoding enc(code);
        EXPECT_EQ(translate("a[:b[>"), "a[:b[>") << code;
        EXPECT_EQ(reverse("a[:b[>"), "a[:b[>") << code;
        EXPECT_EQ(translate("\xA6\xB8"), "\xA6\xB8") << code;
    }
}

TEST(StrSpecial, KoreanAndSimplifiedChineseCodes)
{
    EUC_JP(mb);  // every code of these rows is a two-byte EUC character
    {
        Encoding enc(3);
        const char *const codes[5] = {"\xA6\xB8", "\xA5\xD5", "\xA5\xD6", "\xA5\xEC", "\xA1\xBE"};
        expect_letters(codes);
    }
    {
        Encoding enc(5);
        const char *const codes[5] = {"\xA6\xB8", "\xA6\xD5", "\xA6\xB6", "\xA6\xCC", "\xA1\xC0"};
        expect_letters(codes);
        // A lead byte of a letter with another trail byte is another character.
        EXPECT_EQ(translate("\xA6\xB9"), "\xA6\xB9");
    }
}

TEST(StrSpecial, JapaneseShiftJisCodes)
{
    SHIFT_JIS(mb);
    Encoding enc(2);
    const char *const codes[5] = {"\x83\xB6", "\x83\xB3", "\x83\xB4", "\x83\xCA", "\x81\x7D"};
    expect_letters(codes);
}

TEST(StrSpecial, Big5Codes)
{
    MULTIBYTE(mb, "zh_TW.BIG5");
    Encoding enc(6);
    const char *const codes[5] = {"\xA3\x5B", "\xA3\x58", "\xA3\x59", "\xA3\x67", "\xA1\xD3"};
    expect_letters(codes);
}

TEST(StrSpecial, SetterAndBadArguments)
{
    Encoding enc(0);
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_set_special_letter(5, "x"), 1);
    EXPECT_EQ(gentest::count_of(err.text(), "(i < special_char_ttab_len) at gen_str_encode.cpp"), 1);
    EXPECT_EQ(gen__str_set_special_letter(-1, "x"), 1);
    EXPECT_EQ(gen__str_set_special_letter(0, nullptr), 1);
    EXPECT_EQ(gen__str_set_special_letter(0, "%"), 0);
    EXPECT_EQ(translate("5%"), "5[:");
    char out[8];
    EXPECT_EQ(gen__str_translate_special_letters(nullptr, out), 1);
    EXPECT_EQ(gen__str_reverse_special_letters("x", (char *)3), 1);
    EXPECT_EQ(gen__str_translate_replace_special_letters(nullptr, out), 1);
    EXPECT_EQ(gentest::count_of(err.text(),
                                "(((ullong)(in_str) > 1000) && ((ullong)(out_str) > 1000)) at gen_str_encode.cpp"),
              3);
}

/* --------------------------------------------- full-width characters */

namespace {

std::string kanji2ascii(const std::string &in)
{
    char buf[64];
    strcpy(buf, in.c_str());
    int len = -1;
    EXPECT_EQ(gen__str_kanji2ascii(buf, &len), 0);
    EXPECT_EQ(len, (int)strlen(buf));
    return buf;
}

}  // namespace

TEST(StrFullWidth, EucCodes)
{
    EUC_JP(mb);
    Encoding enc(1);
    // Full-width A, z, 0, 9, space, then hiragana a and ASCII.
    EXPECT_EQ(kanji2ascii("\xA3\xC1\xA3\xFA\xA3\xB0\xA3\xB9\xA1\xA1\xA4\xA2x"), "AZ09 \xA4\xA2x");
    char buf[8] = "\xA3\xC1";
    EXPECT_EQ(gen__str_kanji2ascii(buf, nullptr), 0);
    EXPECT_STREQ(buf, "A");
}

TEST(StrFullWidth, ShiftJisCodes)
{
    SHIFT_JIS(mb);
    Encoding enc(2);
    EXPECT_EQ(kanji2ascii("\x82\x60\x82\x79\x82\x81\x82\x9A\x82\x4F\x82\x58\x81\x40\x95\x5C"),
              std::string("AZAZ09 ") + "\x95\x5C");
}

TEST(StrFullWidth, Big5Codes)
{
    MULTIBYTE(mb, "zh_TW.BIG5");
    Encoding enc(6);
    EXPECT_EQ(kanji2ascii("\xA2\xCF\xA2\xE8\xA2\xE9\xA2\xFE\xA3\x40\xA3\x43\xA2\xAF\xA2\xB8\xA1\x40"),
              "AZAVWZ09 ");
}

TEST(StrFullWidth, SingleByteModeChangesNothing)
{
    char buf[8] = "\xA3\xC1";
    int len = -1;
    EXPECT_EQ(gen__str_kanji2ascii(buf, &len), 0);
    EXPECT_STREQ(buf, "\xA3\xC1");
    EXPECT_EQ(len, -1);
    EUC_JP(mb);
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_kanji2ascii(nullptr, &len), 1);
    EXPECT_EQ(gentest::count_of(err.text(), "(((ullong)(str) > 1000)) at gen_str_encode.cpp") +
                  gentest::count_of(err.text(), "((ullong)(str) > 1000) at gen_str_encode.cpp"),
              1);
}

TEST(StrFullWidth, TranslateReplaceLeavesPlainAscii)
{
    EUC_JP(mb);
    Encoding enc(3);
    // Ohm, full-width A and 1, full-width space, hiragana a, 'x'.
    char out[64];
    EXPECT_EQ(gen__str_translate_replace_special_letters("\xA6\xB8\xA3\xC1\xA3\xB1\xA1\xA1\xA4\xA2x", out), 0);
    EXPECT_STREQ(out, "[:A1 ?x");
}

TEST(StrFullWidth, TranslateReplaceSingleByteOnlyTranslates)
{
    Encoding enc(0);
    char out[16];
    EXPECT_EQ(gen__str_translate_replace_special_letters("\xD7\xE9", out), 0);
    EXPECT_STREQ(out, "[}\xE9");
}

/* ------------------------------------------------------------ clean-up */

TEST(StrCleanup, NonBreakingSpaces)
{
    struct Case { const char *in, *removed, *replaced; };
    const Case cases[] = {
        {"\xA0\xA0\xA0", "", "   "}, {"a\xA0" "b", "ab", "a b"}, {"plain", "plain", "plain"}, {"", "", ""},
    };
    for (const Case &c : cases) {
        char a[16], b[16];
        strcpy(a, c.in);
        strcpy(b, c.in);
        EXPECT_EQ(gen__str_remove_nbsp(a), a);
        EXPECT_STREQ(a, c.removed);
        EXPECT_EQ(gen__str_replace_nbsp(b), b);
        EXPECT_STREQ(b, c.replaced);
    }
    EXPECT_EQ(gen__str_remove_nbsp(nullptr), nullptr);
    EXPECT_EQ(gen__str_replace_nbsp(nullptr), nullptr);
}

TEST(StrCleanup, NonBreakingSpaceNeverSplitsAShiftJisCharacter)
{
    SHIFT_JIS(mb);
    char buf[16] = "\x82\xA0\xA0x";  // hiragana a (trail byte A0), a lone A0, 'x'
    gen__str_remove_nbsp(buf);
    EXPECT_STREQ(buf, "\x82\xA0x");
    strcpy(buf, "\x82\xA0\xA0x");
    gen__str_replace_nbsp(buf);
    EXPECT_STREQ(buf, "\x82\xA0 x");
}

TEST(StrCleanup, NonPrintable)
{
    char a[16] = "a\x01" "b\nc\t\x7F";
    EXPECT_EQ(gen__str_nonprint2space(a), 0);
    EXPECT_STREQ(a, "a b\nc  ");
    char b[16] = "a\x01" "b\nc\t\x7F";
    EXPECT_EQ(gen__str_nonprint2char(b, '_'), 0);
    EXPECT_STREQ(b, "a_b\nc\t_");
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_nonprint2space(nullptr), 1);
    EXPECT_EQ(gen__str_nonprint2char((char *)2, '_'), 1);
    EXPECT_EQ(gentest::count_of(err.text(), "(((ullong)(buf) > 1000)) at gen_str_encode.cpp") +
                  gentest::count_of(err.text(), "((ullong)(buf) > 1000) at gen_str_encode.cpp"),
              2);
}

TEST(StrCleanup, NonPrintableMultibyteKeepsCharacters)
{
    EUC_JP(mb);
    char a[16] = "\xA4\xA2\x01" "b";
    gen__str_nonprint2space(a);
    EXPECT_STREQ(a, "\xA4\xA2 b");
}

TEST(StrCleanup, MnemonicAmpersand)
{
    struct Case { const char *in, *want; };
    const Case cases[] = {{"&File", "File"}, {"A&&B", "A&B"}, {"plain", "plain"}, {"Save &As &Now", "Save As &Now"}, {"", ""}};
    for (const Case &c : cases) {
        char out[16] = "junk";
        EXPECT_EQ(gen__str_adjust_qt_tip(c.in, out, 16), 0);
        EXPECT_STREQ(out, c.want);
    }
    gentest::FdCapture err(2);
    char out[8] = "keep";
    EXPECT_EQ(gen__str_adjust_qt_tip("&File", out, 5), 1);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(gentest::count_of(err.text(), "(len < out_len) at gen_str_encode.cpp"), 1);
    EXPECT_EQ(gen__str_adjust_qt_tip(nullptr, out, 5), 1);
    EXPECT_EQ(gentest::count_of(err.text(),
                                "(((ullong)(in_str) > 1000) && ((ullong)(out_str) > 1000)) at gen_str_encode.cpp"),
              1);
}

TEST(StrCleanup, CopyrightSign)
{
    char *sign = nullptr;
    char *r = gen__str_get_copyright_sign(&sign);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, sign);
    EXPECT_STREQ(sign, "\xA9");
    GEN_FREE(sign);
    {
        EUC_JP(mb);
        r = gen__str_get_copyright_sign(&sign);
        EXPECT_STREQ(r, "(c)");
        GEN_FREE(r);
    }
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_get_copyright_sign(nullptr), nullptr);
}

/* ------------------------------------------------------------ checksums */

TEST(StrChecksum, SumsAndWeights)
{
    EXPECT_EQ(gen__str_checksum_buf("AB"), 131);
    EXPECT_EQ(gen__str_checksum_buf("\xFF\x01"), 0);  // signed bytes
    EXPECT_EQ(gen__str_checksum_buf(""), 0);
    EXPECT_EQ(gen__str_checksum_buf(nullptr), 0);
    EXPECT_EQ(gen__str_checksum_lc("AB"), 97 + 98);
    EXPECT_EQ(gen__str_checksum_lc("ab\x80"), 97 + 98 - 128);  // lower-cased, then signed
    int cs = -1;
    EXPECT_EQ(gen__str_checksum("AB", &cs), 0);
    EXPECT_EQ(cs, 22301);  // 65 * 7 + 66 * 331
    // The weights start again at the eleventh byte.
    EXPECT_EQ(gen__str_checksum("AAAAAAAAAAB", &cs), 0);
    EXPECT_EQ(cs, 65 * (7 + 331 + 551 + 747 + 991 + 2121 + 3331 + 7701 + 8701 + 9703) + 66 * 7);
    EXPECT_EQ(gen__str_checksum("\xFF", &cs), 0);
    EXPECT_EQ(cs, -7);
    // Long texts wrap around in 32 bits instead of overflowing.
    std::string big(1000000, '\x7F');
    EXPECT_EQ(gen__str_checksum(big.c_str(), &cs), 0);
    EXPECT_EQ((uint32_t)cs, (uint32_t)(127u * 100000u * 34184u));
    gentest::FdCapture err(2);
    cs = 5;
    EXPECT_EQ(gen__str_checksum(nullptr, &cs), 1);
    EXPECT_EQ(gen__str_checksum("x", nullptr), 1);
    EXPECT_EQ(cs, 5);
    EXPECT_EQ(gentest::count_of(err.text(),
                                "(((ullong)(buf) > 1000) && ((ullong)(cs_p) > 1000)) at gen_str_encode.cpp"),
              2);
}
