// Multibyte character primitives, in single-byte mode and under real
// double-byte locales (EUC-JP and Shift_JIS).
#include "gen_test.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <regex>
#include <string>

namespace {

// EUC-JP: hiragana a, i, u (two bytes each) and the ideographic comma.
const char EUC_A[] = "\xA4\xA2", EUC_I[] = "\xA4\xA4", EUC_U[] = "\xA4\xA6";
const char EUC_AIU[] = "\xA4\xA2\xA4\xA4\xA4\xA6";
const char EUC_COMMA[] = "\xA1\xA2";
// Shift_JIS: the kanji for "table", whose trail byte is 0x5C ('\').
const char SJIS_HYO[] = "\x95\x5C";

#define MULTIBYTE(var, locale) GENTEST_MULTIBYTE(var, locale)

#define EUC_JP(var) MULTIBYTE(var, "ja_JP.EUC-JP")
#define SHIFT_JIS(var) MULTIBYTE(var, "ja_JP.SJIS")

// Single-byte mode as the language initialisation leaves it for English.
struct SingleByte {
    SingleByte()
    {
        gen__nls_set_lang(0);
        gen__i18n_init();
    }
};

// Number of internal-error reports of cond written from file.
int reports(const std::string &err, const std::string &cond, const char *file = "gen_i18n.cpp")
{
    return gentest::count_reports(err, cond, file);
}

}  // namespace

TEST(I18nInit, FlagFollowsTheLanguageAndStartsClear)
{
    // Before initialisation the multibyte forms run, so a Japanese locale
    // already gives whole characters.
    if (!setlocale(LC_ALL, "ja_JP.EUC-JP"))
        GTEST_SKIP() << "locale ja_JP.EUC-JP is not installed";
    EXPECT_EQ(gen__i18n_mbLen(EUC_A), 2);
    gen__nls_set_lang(0);
    EXPECT_EQ(gen__i18n_init(), 1);
    EXPECT_EQ(gen__i18n_mbLen(EUC_A), 1);
    gen__nls_set_lang(1);
    EXPECT_EQ(gen__i18n_init(), 0);
    EXPECT_EQ(gen__i18n_mbLen(EUC_A), 2);
    // The language decides, not the locale: without a Japanese locale the
    // Japanese texts are still stepped by character, by the rules of the
    // language's own encoding (Shift_JIS).
    setlocale(LC_ALL, "C");
    EXPECT_EQ(gen__i18n_init(), 0);
    EXPECT_EQ(gen__i18n_mbLen("\x82\xA0"), 2);
    EXPECT_EQ(gen__i18n_mbLen("\xB1"), 1);      // half-width katakana
    EXPECT_EQ(gen__i18n_mbLen("\x82"), 1);      // a lead cut by the terminator
    gen__nls_set_lang(0);
    gen__i18n_init();
}

TEST(I18nSingleByte, FormsAreTheRuntimeFunctions)
{
    SingleByte sb;
    const char *s = "hello";
    EXPECT_EQ(gen__i18n_mbLen(EUC_A), 1);
    EXPECT_EQ(gen__i18n_mbNcharNext(s, 3), s + 3);
    EXPECT_EQ(gen__i18n_mbCharPrev(s, s + 3), s + 2);
    EXPECT_EQ(gen__i18n_mbStrLenChars(EUC_AIU), 6);
    EXPECT_EQ(gen__i18n_mbStrLenChars(nullptr), 0);
    EXPECT_FALSE(gen__i18n_mbStringHasMbChars("abc"));
    EXPECT_FALSE(gen__i18n_mbStringHasMbChars(EUC_AIU));
    char buf[16];
    memset(buf, 'X', sizeof buf);
    gen__i18n_mbStrNcpyChars(buf, "ab", 4);  // strncpy pads with zeros
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0\0X", 5));
    EXPECT_EQ(gen__i18n_mbStrcmp("b", "a"), 1);
    EXPECT_EQ(gen__i18n_mbStrncasecmp("abcX", "ABCy", 3), 0);
    char c;
    gen__i18n_mbToUpper(&c, "q");
    EXPECT_EQ(c, 'Q');
}

TEST(I18nSingleByte, BadPointersGiveNeutralResultsWithoutReport)
{
    SingleByte sb;
    gentest::FdCapture err(2);
    char *bad = (char *)5;
    EXPECT_EQ(gen__i18n_mbStrLenChars(bad), 0);
    EXPECT_EQ(gen__i18n_mbStrNcpyChars(bad, "x", 1), bad);
    EXPECT_EQ(gen__i18n_mbStrNcmpChars(nullptr, "x", 1), 1);
    EXPECT_EQ(gen__i18n_mbStrchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(gen__i18n_mbStrspn("a", nullptr), 0);
    EXPECT_EQ(gen__i18n_mbStrtok(nullptr, nullptr), nullptr);
    EXPECT_EQ(gen__i18n_mbIsalpha(bad), 0);
    EXPECT_EQ(err.text(), "");
}

TEST(I18nEucJp, CharacterLengthAndCounts)
{
    EUC_JP(mb);
    EXPECT_EQ(gen__i18n_mbLen(EUC_A), 2);
    EXPECT_EQ(gen__i18n_mbLen("a"), 1);
    EXPECT_EQ(gen__i18n_mbLen(""), 1);          // the terminator
    EXPECT_EQ(gen__i18n_mbLen("\xA4"), 1);      // lead byte without its trail
    EXPECT_EQ(gen__i18n_mbLen("\x8F\xB0\xA1"), 3);  // three-byte code
    EXPECT_EQ(gen__i18n_mbStrLenChars(EUC_AIU), 3);
    EXPECT_EQ(strlen(EUC_AIU), 6u);
    EXPECT_EQ(gen__i18n_mbStrLenChars("a\xA4\xA2z"), 3);
    EXPECT_EQ(gen__i18n_mbStrLenChars(nullptr), 0);
}

TEST(I18nEucJp, SteppingForwardAndBack)
{
    EUC_JP(mb);
    const char *s = "a\xA4\xA2" "b\xA4\xA4";  // a, hiragana a, b, hiragana i
    EXPECT_EQ(gen__i18n_mbNcharNext(s, 2), s + 3);
    EXPECT_EQ(gen__i18n_mbNcharNext(s, 4), s + 6);
    EXPECT_EQ(gen__i18n_mbNcharNext(s, 9), s + 6);  // stops at the terminator
    EXPECT_EQ(gen__i18n_mbNcharNext(s, 0), s);
    // The position after a double-byte character gives its first byte.
    EXPECT_EQ(gen__i18n_mbCharPrev(s, s + 3), s + 1);
    EXPECT_EQ(gen__i18n_mbCharPrev(s, s + 6), s + 4);
    EXPECT_EQ(gen__i18n_mbCharPrev(s, s + 4), s + 3);
    EXPECT_EQ(gen__i18n_mbCharPrev(s, s + 1), s);
    EXPECT_EQ(gen__i18n_mbCharPrev(s + 2, s + 2), s + 1);  // start not before position
}

TEST(I18nEucJp, CopyAndAppendCharacters)
{
    EUC_JP(mb);
    char buf[32];
    memset(buf, 'X', sizeof buf);
    gen__i18n_mbStrNcpyChars(buf, EUC_AIU, 2);  // 2 characters = 4 bytes, no terminator
    EXPECT_EQ(std::string(buf, 5), std::string("\xA4\xA2\xA4\xA4X"));
    memset(buf, 'X', sizeof buf);
    gen__i18n_mbStrNcpyChars(buf, EUC_AIU, 5);  // the source ends within: terminated
    EXPECT_STREQ(buf, EUC_AIU);
    EXPECT_EQ(buf[7], 'X');
    strcpy(buf, "same");
    EXPECT_EQ(gen__i18n_mbStrNcpyChars(buf, buf, 2), buf);
    EXPECT_STREQ(buf, "same");

    strcpy(buf, "x");
    gen__i18n_mbStrNcatChars(buf, EUC_AIU, 2);
    EXPECT_STREQ(buf, "x\xA4\xA2\xA4\xA4");
    gen__i18n_mbStrNcatChars(buf, "yz", 5);
    EXPECT_STREQ(buf, "x\xA4\xA2\xA4\xA4yz");
}

TEST(I18nEucJp, CharacterComparison)
{
    EUC_JP(mb);
    EXPECT_EQ(gen__i18n_mbStrNcmpChars(EUC_AIU, "\xA4\xA2\xA4\xA4\xA4\xA2", 2), 0);
    EXPECT_NE(gen__i18n_mbStrNcmpChars(EUC_AIU, "\xA4\xA2\xA4\xA4\xA4\xA2", 3), 0);
    EXPECT_LT(gen__i18n_mbStrNcmpChars(EUC_A, EUC_I, 1), 0);
    EXPECT_GT(gen__i18n_mbStrNcmpChars(EUC_U, EUC_I, 1), 0);
    EXPECT_EQ(gen__i18n_mbStrNcmpChars("ab", "ab", 5), 0);  // both end
    EXPECT_LT(gen__i18n_mbStrNcmpChars("ab", "abc", 5), 0);
    EXPECT_GT(gen__i18n_mbStrcmp(EUC_U, EUC_A), 0);
    EXPECT_EQ(gen__i18n_mbStrcmp(EUC_AIU, EUC_AIU), 0);
}

TEST(I18nEucJp, HasMultibyteCharactersAndCase)
{
    EUC_JP(mb);
    EXPECT_FALSE(gen__i18n_mbStringHasMbChars("plain ascii"));
    EXPECT_TRUE(gen__i18n_mbStringHasMbChars("ab\xA4\xA2"));
    EXPECT_FALSE(gen__i18n_mbStringHasMbChars("\xA4"));  // a lone lead byte is one byte

    char out[4] = "..";
    gen__i18n_mbToLower(out, "Q");
    EXPECT_EQ(out[0], 'q');
    gen__i18n_mbToUpper(out, EUC_A);
    EXPECT_EQ(std::string(out, 2), EUC_A);
    gen__i18n_mbToLower(out, EUC_I);
    EXPECT_EQ(std::string(out, 2), EUC_I);
}

TEST(I18nEucJp, ClassificationOfWholeCharacters)
{
    EUC_JP(mb);
    struct Case { const char *name; int (*fn)(const char *); int mb, upper_a, digit; };
    const Case cases[] = {
        {"alpha", gen__i18n_mbIsalpha, 1, 1, 0}, {"alnum", gen__i18n_mbIsalnum, 1, 1, 1},
        {"print", gen__i18n_mbIsprint, 1, 1, 1}, {"graph", gen__i18n_mbIsgraph, 1, 1, 1},
        {"lower", gen__i18n_mbIslower, 0, 0, 0}, {"upper", gen__i18n_mbIsupper, 0, 1, 0},
        {"cntrl", gen__i18n_mbIscntrl, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.fn(EUC_A), c.mb) << c.name;
        EXPECT_EQ(c.fn("A"), c.upper_a) << c.name;
        EXPECT_EQ(c.fn("7"), c.digit) << c.name;
    }
    EXPECT_EQ(gen__i18n_mbIscntrl("\n"), 1);
}

TEST(I18nEucJp, SearchCountsWholeCharactersOnly)
{
    EUC_JP(mb);
    // Bytes A2 A4 occur across the boundary of hiragana a and i.
    const char *s = EUC_AIU;
    EXPECT_EQ(gen__i18n_mbStrstr(s, "\xA2\xA4"), nullptr);
    EXPECT_EQ(gen__i18n_mbStrstr(s, EUC_I), s + 2);
    EXPECT_EQ(gen__i18n_mbStrstr(s, ""), s);
    EXPECT_EQ(gen__i18n_mbStrstr(s, "\xA4\xA6\xA4\xA6"), nullptr);
    // A trail byte is never a character of its own.
    EXPECT_EQ(gen__i18n_mbStrchr(s, 0xA2), nullptr);
    EXPECT_EQ(gen__i18n_mbStrrchr(s, 0xA4), nullptr);
    EXPECT_EQ(gen__i18n_mbStrchr(s, 0), s + 6);
    EXPECT_EQ(gen__i18n_mbStrrchr(s, 0), s + 6);
    const char *t = "a\xA4\xA2" "a";
    EXPECT_EQ(gen__i18n_mbStrchr(t, 'a'), t);
    EXPECT_EQ(gen__i18n_mbStrrchr(t, 'a'), t + 3);
}

TEST(I18nEucJp, SpansMatchWholeCharacters)
{
    EUC_JP(mb);
    const char *s = "\xA4\xA2\xA4\xA4" "x\xA4\xA6";
    const char *set = "\xA4\xA4\xA4\xA2";  // hiragana i and a
    EXPECT_EQ(gen__i18n_mbStrspn(s, set), 4);
    EXPECT_EQ(gen__i18n_mbStrspn(s, "\xA4"), 0);  // a lone lead byte matches no character
    EXPECT_EQ(gen__i18n_mbStrcspn(s, "x"), 4);
    EXPECT_EQ(gen__i18n_mbStrcspn(s, EUC_U), 5);
    EXPECT_EQ(gen__i18n_mbStrcspn(s, "\xA2\xA4"), 7);  // bytes of a trail and a lead
    EXPECT_EQ(gen__i18n_mbStrpbrk(s, EUC_U), s + 5);
    EXPECT_EQ(gen__i18n_mbStrpbrk(s, "q"), nullptr);
}

TEST(I18nEucJp, TokensSplitAtWholeCharacterDelimiters)
{
    EUC_JP(mb);
    char buf[64];
    snprintf(buf, sizeof buf, "%s%sab%s%s%scd", EUC_COMMA, EUC_COMMA, EUC_COMMA, EUC_A, EUC_COMMA);
    char *t = gen__i18n_mbStrtok(buf, EUC_COMMA);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "ab");
    t = gen__i18n_mbStrtok(nullptr, EUC_COMMA);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, EUC_A);
    t = gen__i18n_mbStrtok(nullptr, EUC_COMMA);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "cd");
    EXPECT_EQ(gen__i18n_mbStrtok(nullptr, EUC_COMMA), nullptr);
    EXPECT_EQ(gen__i18n_mbStrtok(nullptr, EUC_COMMA), nullptr);
    // The byte A2 in the delimiter set does not split hiragana a.
    char buf2[16];
    snprintf(buf2, sizeof buf2, "x%sy", EUC_A);
    EXPECT_STREQ(gen__i18n_mbStrtok(buf2, "\xA2"), buf2);
    EXPECT_STREQ(buf2, "x\xA4\xA2y");
}

TEST(I18nEucJp, BoundedCopyAndAppendKeepCharactersWhole)
{
    EUC_JP(mb);
    char buf[16];
    memset(buf, 'X', sizeof buf);
    gen__i18n_mbStrncpy(buf, EUC_AIU, 3);  // room for one character: terminated
    EXPECT_STREQ(buf, EUC_A);
    memset(buf, 'X', sizeof buf);
    gen__i18n_mbStrncpy(buf, EUC_AIU, 4);  // exactly filled: no byte beyond n written
    EXPECT_EQ(std::string(buf, 5), std::string("\xA4\xA2\xA4\xA4X"));
    memset(buf, 'X', sizeof buf);
    gen__i18n_mbStrncpy(buf, EUC_AIU, 6);  // source ends exactly at n: strncpy writes n bytes
    EXPECT_EQ(std::string(buf, 7), std::string(EUC_AIU) + "X");
    strcpy(buf, "z");
    gen__i18n_mbStrncat(buf, EUC_AIU, 5);
    EXPECT_STREQ(buf, "z\xA4\xA2\xA4\xA4");
}

TEST(I18nEucJp, BoundedComparisonRules)
{
    EUC_JP(mb);
    struct Case { const char *a, *b; int n, want; };
    const Case cases[] = {
        {"abc", "abc", 10, 0},
        {"\xA4\xA2\xA4\xA4", "\xA4\xA2\xA4\xA6", 3, 0},    // second characters reach beyond n, same length
        {"a\xA4\xA2", "abc", 2, -1},                      // longer character of s1 beyond n
        {"abc", "a\xA4\xA2", 2, 1},                       // shorter character of s1
        {"ab", "ab\xA4\xA2", 10, 1},                      // s1 ends: the bytes decide, signed
        {"ab\xA4\xA2", "ab", 10, -1},
        {"ab", "abc", 10, -1},
        {"abc", "abd", 2, 0},
    };
    for (const Case &c : cases) {
        int r = gen__i18n_mbStrncmp(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.want) << c.a << " / " << c.b << " n=" << c.n;
    }
    EXPECT_EQ(gen__i18n_mbStrncasecmp("abc\xA4\xA2", "ABC\xA4\xA2", 10), 0);
    EXPECT_NE(gen__i18n_mbStrncasecmp("abc\xA4\xA2", "ABC\xA4\xA4", 10), 0);
    EXPECT_EQ(gen__i18n_mbStrncasecmp("abcX", "ABCy", 3), 0);
}

TEST(I18nEucJp, BadPointersReportAndReturnTheFirstArgument)
{
    EUC_JP(mb);
    gentest::FdCapture err(2);
    char *bad = (char *)1000;
    char buf[8] = "keep";
    EXPECT_EQ(gen__i18n_mbLen(nullptr), 0);
    EXPECT_EQ(gen__i18n_mbNcharNext(bad, 2), bad);
    EXPECT_EQ(gen__i18n_mbCharPrev(nullptr, "x"), nullptr);
    EXPECT_EQ(gen__i18n_mbStrLenChars(bad), 0);
    EXPECT_EQ(gen__i18n_mbStrNcpyChars(buf, nullptr, 2), buf);
    EXPECT_EQ(gen__i18n_mbStrNcmpChars("a", bad, 1), 1);
    const char *abc = "abc";
    EXPECT_EQ(gen__i18n_mbStrstr(abc, nullptr), abc);
    EXPECT_EQ(gen__i18n_mbStrspn(bad, "a"), 0);
    EXPECT_EQ(gen__i18n_mbStrncmp(nullptr, nullptr, 3), 1);
    EXPECT_EQ(gen__i18n_mbIsalpha(bad), 0);
    EXPECT_STREQ(buf, "keep");
    std::string out = err.text();
    EXPECT_EQ(reports(out, "((ullong)(s) > 1000)"), 3);
    EXPECT_EQ(reports(out, "((ullong)(pStart) > 1000) && ((ullong)(pc) > 1000)"), 1);
    EXPECT_EQ(reports(out, "((ullong)(sTarget) > 1000) && ((ullong)(sSource) > 1000)"), 1);
    EXPECT_EQ(reports(out, "((ullong)(sString1) > 1000) && ((ullong)(sString2) > 1000)"), 1);
    EXPECT_EQ(reports(out, "((ullong)(s1) > 1000) && ((ullong)(s2) > 1000)"), 2);
    EXPECT_EQ(reports(out, "((ullong)(cs) > 1000) && ((ullong)(ct) > 1000)"), 1);
    EXPECT_EQ(reports(out, "((ullong)(c) > 1000)"), 1);
}

TEST(I18nShiftJis, TrailByteBackslashIsNeverACharacter)
{
    SHIFT_JIS(mb);
    // "table" kanji, a real backslash, 'b'.
    std::string s = std::string(SJIS_HYO) + "\\b";
    EXPECT_EQ(gen__i18n_mbLen(s.c_str()), 2);
    EXPECT_EQ(gen__i18n_mbStrchr(s.c_str(), '\\'), s.c_str() + 2);
    EXPECT_EQ(gen__i18n_mbStrrchr(s.c_str(), '\\'), s.c_str() + 2);
    EXPECT_EQ(gen__i18n_mbStrchr(SJIS_HYO, '\\'), nullptr);
    EXPECT_EQ(gen__i18n_mbStrrchr(SJIS_HYO, '\\'), nullptr);
    EXPECT_EQ(gen__i18n_mbStrcspn(s.c_str(), "\\"), 2);
    EXPECT_EQ(gen__i18n_mbCharPrev(s.c_str(), s.c_str() + 2), s.c_str());
    EXPECT_EQ(gen__i18n_mbStrLenChars(s.c_str()), 3);
    char buf[16];
    strcpy(buf, s.c_str());
    EXPECT_STREQ(gen__i18n_mbStrtok(buf, "\\"), SJIS_HYO);
    EXPECT_STREQ(gen__i18n_mbStrtok(nullptr, "\\"), "b");
}
