// The string library: copies, trimming, comparisons, searches and
// classification in single-byte mode and under double-byte locales; the
// growing string builder (accumulator and string pool); tokens, groups and
// lists.
#include "gen_test.h"
#include "mem_fail.h"
#include "strings/gen_str_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// EUC_AI is EUC_A followed by EUC_I, so the byte pair A2 A4 also occurs in it, made of the trail
// byte of the first character and the lead byte of the second. The multibyte search tests look for
// that pair and expect no match, which holds only while a search steps by whole characters.
const char EUC_A[] = "\xA4\xA2", EUC_I[] = "\xA4\xA4";
const char EUC_AI[] = "\xA4\xA2\xA4\xA4";
const char SJIS_HYO[] = "\x95\x5C";  // Shift_JIS kanji whose trail byte is '\'

#define MULTIBYTE(var, locale) GENTEST_MULTIBYTE(var, locale)
#define EUC_JP(var) MULTIBYTE(var, "ja_JP.EUC-JP")
#define SHIFT_JIS(var) MULTIBYTE(var, "ja_JP.SJIS")

// Number of internal-error reports of cond written from file.
int reports(const std::string &err, const std::string &cond, const std::string &file = "gen_str.cpp")
{
    // The condition strings handed in here are the library's check texts in the form in which they
    // reach stderr, casts and parentheses included. The default file name suits the checks of
    // gen_str.cpp; the Base64 tests pass their own source name, because the same condition may be
    // reported from more than one source.
    return gentest::count_reports(err, cond, file);
}

// Reduces a comparison result to -1, 0 or 1: sign(-7) is 0 - 1 = -1, and sign(0) is 0. It is
// applied where a test fixes just the order and not the size of the result, as with the numeric
// comparisons.
int sign(int v) { return (v > 0) - (v < 0); }

// The library treats a pointer whose value is 1000 or less as invalid, so nullptr, 12 and 1000
// itself all fail this check. Tests use such small addresses to reach the error path without
// reading through them.
const char *const PTRS_BAD = "((ullong)(s1) > 1000) && ((ullong)(s2) > 1000)";

}  // namespace

/* ------------------------------------------------------------------ mode */

TEST(StrMode, SingleByteAtLoadAndSetters)
{
    // Each setter returns the mode that was in force before the call, which is how the steps can
    // be followed: set_lang(0) gives 1, set_eng gives the 0 just set, and the last set_lang(1)
    // gives 1 because set_eng had already gone back to it. The sequence ends in mode 1, the mode
    // it found, so later tests in the same process start from single-byte mode.
    EXPECT_EQ(gen__str_get_lang(), 1);
    EXPECT_EQ(gen__str_set_lang(0), 1);
    EXPECT_EQ(gen__str_get_lang(), 0);
    EXPECT_EQ(gen__str_set_eng(), 0);
    EXPECT_EQ(gen__str_set_lang(1), 1);
}

/* ------------------------------------------------- copy and concatenation */

TEST(StrCopy, NcpyAlwaysTerminates)
{
    // The limit n counts text bytes and leaves out the terminator, so n = 3 on "abcdef" writes
    // four bytes. Zero and negative limits still write the terminator and give an empty text. The
    // row "abc" with n = 3 is the edge where the text fills the limit exactly.
    struct Case { const char *src; int n; const char *want; };
    const Case cases[] = {
        {"abcdef", 3, "abc"}, {"abcdef", 0, ""}, {"abcdef", -4, ""},
        {"ab", 5, "ab"}, {"abc", 3, "abc"}, {"", 3, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        // Filling the buffer with a visible byte keeps a leftover zero from standing in for a
        // terminator that the copy failed to write.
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
    // The text runs through 90 printable characters, from '!' to 'z', before it repeats. As 90 is
    // not a multiple of 16, 32 or 64, a block copied from or to the wrong place shows up as
    // different characters instead of matching by chance.
    std::string text;
    for (int i = 0; i < 700; ++i)
        text += (char)('!' + i % 90);
    std::vector<char> src(800), dst(800);
    // Source and destination get unrelated offsets: off = 3 puts the destination at 21, off = 6 at
    // 42 % 33 = 9. The largest source offset, 39, plus 650 bytes and a terminator stays inside the
    // 800 bytes of the buffer, and so does the destination at 32 plus its text.
    for (int off = 0; off < 40; off += 3)
        for (int len : {0, 1, 31, 32, 33, 127, 128, 129, 300, 650}) {
            memcpy(src.data() + off, text.data(), (size_t)len);
            src[off + len] = '\0';
            // Three limits per text cover the cases of a limit equal to the length, one above it,
            // where the terminator ends the copy, and one at half, where the limit does. The
            // expected length is therefore the smaller of len and n in all of them.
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
    // Here the destination lies two bytes after the source, so the copy would overwrite bytes it
    // has yet to read if it moved forward one byte at a time: that gives "abababa". The expected
    // "ababcde" needs the source bytes to be read before they are overwritten.
    strcpy(buf, "abcdefgh");
    gen__str_ncpy(buf + 2, buf, 5);
    EXPECT_STREQ(buf, "ababcde");
}

namespace {

// Two pages of which the second is inaccessible: a text placed to end
// right before the guard shows any read past its end.
struct GuardedPage {
    // The order of these two members matters: map is initialised from page, and members are
    // initialised in the order of their declaration. Only after both exist does the constructor
    // body take away access to the second page.
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *map = (char *)mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    GuardedPage()
    {
        // The non-fatal EXPECT forms are used because a constructor cannot contain the ASSERT
        // forms, which return from the enclosing function with a value expression that
        // constructors do not allow.
        EXPECT_NE(map, MAP_FAILED);
        EXPECT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    }
    ~GuardedPage() { munmap(map, page * 2); }
    // Points to the first inaccessible byte. A text of len bytes plus terminator is placed at
    // end() - len - 1, which makes its terminator the last readable byte, so reading one byte
    // further raises a fault.
    char *end() { return map + page; }
};

// What gen__str_ncpy must leave: in single-byte mode the first min(len, n)
// bytes, in multibyte mode whole characters (here ASCII bytes and the
// two-byte characters of EUC) that fit in n.
std::string ncpy_want(const std::string &text, int n, bool multibyte)
{
    // Must come before the loop, because the comparison there casts n to size_t and a negative
    // limit would turn into a huge one that lets the whole text through.
    if (n <= 0)
        return "";
    size_t k = 0;
    while (k < text.size()) {
        // k moves on by whole characters, so text[k] is a first byte and never the second byte of
        // a pair; testing it against 0xA1 is enough to know the length. With the text 'a' followed
        // by one double-byte character and n = 2, k becomes 1, then 1 + 2 exceeds 2 and the result
        // is "a".
        size_t l = multibyte && (unsigned char)text[k] >= 0xA1 ? 2 : 1;
        if (k + l > (size_t)n)
            break;
        k += l;
    }
    return text.substr(0, k);
}

// A text of len bytes: letters, with EUC double-byte characters mixed in
// when multibyte is set (so that characters straddle every block edge).
std::string ncpy_text(size_t len, bool multibyte)
{
    std::string t;
    for (size_t i = 0; t.size() < len; ++i) {
        // The size test keeps a pair from overshooting, so the result has exactly len bytes. For
        // len = 5 the text is "abc" plus one pair; for len = 4 the pair would need a fifth byte,
        // so the letter 'd' takes its place. Five rounds give six bytes, which is why the pairs
        // drift across the 16-byte and 32-byte block edges.
        if (multibyte && i % 5 == 3 && t.size() + 2 <= len)
            t += EUC_I;
        else
            t += (char)('a' + i % 26);
    }
    return t;
}

// Copies text at src (already in place) with limit n into a destination
// that ends right before a guard page, and checks the result and that the
// bytes after the terminator are untouched.
void check_ncpy(GuardedPage &out, const char *src, const std::string &text, int n, bool multibyte)
{
    const std::string want = ncpy_want(text, n, multibyte);
    // The destination gets max(n, 0) + 1 bytes, exactly what the copy may use, and ends at the
    // guard page, so one byte too many faults. The lower bound of zero matters for callers that
    // pass len - 1 with len = 0: that is n = -1, and one byte for the terminator remains.
    const size_t room = (size_t)std::max(n, 0) + 1;
    char *dst = out.end() - room;
    memset(dst, 0x55, room);
    gen__str_ncpy(dst, src, n);
    ASSERT_EQ(std::string(dst), want) << "len " << text.size() << " n " << n;
    // The bytes between the terminator and the end of the room must still hold the fill value. A
    // wide copy that stores a full block and then cuts the text would leave the right string but
    // fail here. An ASSERT that fails leaves only this helper, so the loops of the caller carry
    // on.
    for (size_t i = want.size() + 1; i < room; ++i)
        ASSERT_EQ(dst[i], 0x55) << "len " << text.size() << " n " << n << " byte " << i;
}

// The limits come in groups of one below, at and one above multiples of 16 and 32, the places
// where a copy in blocks changes from one step to the next. The last value, 700, is longer than
// any text of the page-end loops, so the terminator has to end the copy there.
const int kNcpyLimits[] = {0,   1,   15,  16,  17,  31,  32,  33,  63,  64,  65,  95,  96,  97,  111, 112,
                           113, 127, 128, 129, 159, 160, 161, 191, 192, 193, 200, 511, 512, 700};

}  // namespace

// The wide copy at every length up to 600 bytes, with the text ending right
// before a guard page (so its first blocks start at every distance from the
// page end), at every source and destination alignment, with limits around
// the block sizes; in single-byte mode and in multibyte mode, where the copy
// keeps to whole characters.
void ncpy_at_page_ends_and_every_alignment(bool multibyte)
{
    {
        // One guarded page holds the source and the other the destination, so a read past the text
        // and a write past the limit are both caught in the same call. They go away at the end of
        // this block.
        GuardedPage in, out;
        for (size_t len = 0; len <= 600; ++len) {
            const std::string text = ncpy_text(len, multibyte);
            char *src = in.end() - len - 1;
            memcpy(src, text.c_str(), len + 1);
            for (int n : kNcpyLimits)
                check_ncpy(out, src, text, n, multibyte);
            // The fixed limits do not follow the length, so these three add the exact point where
            // truncation starts for every len. At len = 0 the first of them is -1, which
            // check_ncpy handles as an empty result.
            for (int n : {(int)len - 1, (int)len, (int)len + 1})
                check_ncpy(out, src, text, n, multibyte);
        }
        // A text without a terminator before the guard: the limit stops the
        // copy at the last byte of the page.
        for (size_t len = 1; len <= 600; ++len) {
            const std::string text = ncpy_text(len, false);
            char *src = in.end() - len;
            memcpy(src, text.data(), len);
            // With n equal to len the limit is used up at the last readable byte, so the copy has
            // to finish without looking for a terminator in the guard page. This part is run for
            // single-byte mode alone.
            if (!multibyte)
                check_ncpy(out, src, text, (int)len, false);
        }
        // Every source offset from a 64-byte boundary and every destination
        // offset from a 32-byte boundary.
        std::vector<char> srcbuf(800 + 128), dstbuf(800 + 128);
        // Adding 63 and clearing the low six bits rounds the address up to the next multiple of
        // 64: an address ending in 0x01 becomes one ending in 0x40. Up to 63 bytes are lost this
        // way, which together with an offset of 63 is covered by the 128 spare bytes in the
        // buffer.
        char *sbase = (char *)(((uintptr_t)srcbuf.data() + 63) & ~uintptr_t{63});
        char *dbase = (char *)(((uintptr_t)dstbuf.data() + 63) & ~uintptr_t{63});
        for (size_t soff = 0; soff < 64; ++soff) {
            for (size_t len : {7, 16, 31, 32, 33, 48, 63, 64, 65, 100, 127, 128, 129, 160, 161, 191, 192, 193, 255, 256,
                               257, 287, 288, 289, 351, 352, 353, 511, 700}) {
                const std::string text = ncpy_text(len, multibyte);
                memcpy(sbase + soff, text.c_str(), len + 1);
                for (int n : {(int)len, (int)len + 3, (int)len / 2, 32, 64}) {
                    // 13 is odd and so has no common factor with 32; as soff runs from 0 to 63 the
                    // destination passes through each of the 32 offsets twice, each time with a
                    // different source offset.
                    char *dst = dbase + (soff * 13) % 32;
                    // The fill is laid from the aligned base and not from dst, so that it covers
                    // whatever offset is in use. It takes 864 bytes, and with at most 63 bytes
                    // lost to alignment it ends within the 928 bytes of the buffer.
                    memset(dbase, 0x55, 800 + 64);
                    gen__str_ncpy(dst, sbase + soff, n);
                    const std::string want = ncpy_want(text, n, multibyte);
                    ASSERT_EQ(std::string(dst), want) << soff << " " << len << " " << n;
                    // Looks at the single byte behind the terminator. The stricter check of all
                    // remaining bytes is made in check_ncpy, with the destination against a guard
                    // page; here the point is the alignment.
                    ASSERT_EQ(dst[want.size() + 1], 0x55) << soff << " " << len << " " << n;
                }
            }
        }
    }
}

TEST(StrCopy, NcpyAtPageEndsAndEveryAlignment)
{
    ncpy_at_page_ends_and_every_alignment(false);
}

TEST(StrCopy, NcpyMultibyteAtPageEndsAndEveryAlignment)
{
    EUC_JP(mb);
    ncpy_at_page_ends_and_every_alignment(true);
}

// The case-insensitive comparisons at every length up to 600 bytes with
// either text ending right before a guard page, with a difference or an
// early end at every position near the block edges.
void case_insensitive_at_page_ends_and_every_alignment()
{
    // Each text has its own guarded page, so both can end at a page end at once. The pair differs
    // in case only, which makes 0 the right answer until a byte is changed further down.
    GuardedPage pa, pb;
    for (size_t len = 0; len <= 600; ++len) {
        std::string lower = ncpy_text(len, false), upper = lower;
        for (char &c : upper)
            c = (char)toupper((unsigned char)c);
        char *a = pa.end() - len - 1, *b = pb.end() - len - 1;
        memcpy(a, lower.c_str(), len + 1);
        memcpy(b, upper.c_str(), len + 1);
        ASSERT_EQ(gen__str_cmp_nc(a, b), 0) << len;
        // The limit is ten above the length, so the comparison has to stop at the terminators and
        // must not use n as a promise that so many bytes can be read.
        ASSERT_EQ(gen__str_ncmp_nc(a, b, (int)len + 10), 0) << len;
        // The other text in ordinary memory, at an offset that differs.
        std::string other = "  " + upper;
        ASSERT_EQ(gen__str_cmp_nc(a, other.c_str() + 2), 0) << len;
        ASSERT_EQ(gen__str_cmp_nc(other.c_str() + 2, a), 0) << len;
        if (len == 0)
            continue;
        // A longer other text: the guarded one ends first.
        std::string longer = upper + "Q";
        // The guarded text ends where the other one has its 'Q', so the terminator decides the
        // result. Since the comparison returns exactly -1 or 1 in this mode, the tests can check
        // the value and not just the sign.
        ASSERT_EQ(gen__str_cmp_nc(a, longer.c_str()), -1) << len;
        ASSERT_EQ(gen__str_cmp_nc(longer.c_str(), a), 1) << len;
        // A difference in the last byte, and at positions near 16/32/64.
        for (size_t pos : {len - 1, len / 2, (size_t)15, (size_t)16, (size_t)31, (size_t)32, (size_t)63, (size_t)64}) {
            if (pos >= len)
                continue;
            const char saved = b[pos];
            b[pos] = '~';  // above every letter, folded or not
            ASSERT_EQ(gen__str_cmp_nc(a, b), -1) << len << " " << pos;
            ASSERT_EQ(gen__str_cmp_nc(b, a), 1) << len << " " << pos;
            // A limit of pos ends right before the changed byte and still finds the texts equal;
            // pos + 1 takes it in and gives -1. Together they show that the limit is exact to the
            // byte, also when it falls inside a block.
            ASSERT_EQ(gen__str_ncmp_nc(a, b, (int)pos), 0) << len << " " << pos;
            ASSERT_EQ(gen__str_ncmp_nc(a, b, (int)pos + 1), -1) << len << " " << pos;
            b[pos] = '\xE9';  // a byte at or above 0x80 sorts before ASCII
            ASSERT_EQ(gen__str_cmp_nc(a, b), 1) << len << " " << pos;
            // Puts the original letter back, because the next position in the list expects the
            // changed byte to be the only difference.
            b[pos] = saved;
        }
    }
    // Every pair of offsets from a 32-byte boundary.
    std::vector<char> ba(700), bb(700);
    char *abase = (char *)(((uintptr_t)ba.data() + 31) & ~uintptr_t{31});
    char *bbase = (char *)(((uintptr_t)bb.data() + 31) & ~uintptr_t{31});
    for (size_t len : {5, 31, 32, 33, 64, 100, 200, 513})
        for (size_t oa = 0; oa < 32; ++oa)
            for (size_t ob = 0; ob < 32; ++ob) {
                std::string t = ncpy_text(len, false);
                memcpy(abase + oa, t.c_str(), len + 1);
                for (char &c : t)
                    c = (char)toupper((unsigned char)c);
                // The last letter of the upper-cased text is replaced by 'z', so the only
                // difference sits in the final byte. For len = 5 the other text ends in 'e', which
                // is below 'z' and gives -1. The bounded form with len - 1 leaves that byte out
                // and must see equal texts at all 1024 pairs of offsets.
                t[len - 1] = 'z';
                memcpy(bbase + ob, t.c_str(), len + 1);
                const int want = ncpy_text(len, false)[len - 1] < 'z' ? -1 : 0;
                ASSERT_EQ(gen__str_cmp_nc(abase + oa, bbase + ob), want) << len << " " << oa << " " << ob;
                ASSERT_EQ(gen__str_ncmp_nc(abase + oa, bbase + ob, (int)len - 1), 0) << len << " " << oa << " " << ob;
            }
}

TEST(StrCompare, CaseInsensitiveAtPageEndsAndEveryAlignment)
{
    case_insensitive_at_page_ends_and_every_alignment();
}

// The forms for processors without AVX2 (on any processor): the bounded
// copy in both modes and the bounded case-insensitive comparison at page
// ends and every alignment (gen__str_cmp_nc keeps the form chosen when the
// library loads).
TEST(StrCopy, WithoutAvx2AtPageEndsAndEveryAlignment)
{
    // The call returns the previous setting, which is kept in had and handed back at the end, so
    // that the tests that follow use the form they would otherwise have had. The single-byte pass
    // comes first, before the inner block switches to multibyte mode for the second pass.
    const int had = gen_str_use_avx2(0);
    ncpy_at_page_ends_and_every_alignment(false);
    case_insensitive_at_page_ends_and_every_alignment();
    {
        EUC_JP(mb);
        ncpy_at_page_ends_and_every_alignment(true);
    }
    gen_str_use_avx2(had);
}

// Texts that run across a page end (into an accessible page) at every
// distance from their start, the two texts crossing at different places,
// with differences right before, at and after the page end of either text.
TEST(StrCompare, CaseInsensitiveAcrossPageEnds)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // All four pages stay accessible, unlike in the guard page tests: here the texts are meant to
    // cross a page end and continue. The two edges are two pages apart, so the texts of 200 bytes
    // around them cannot overlap.
    char *map = (char *)mmap(nullptr, page * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *edge_a = map + page, *edge_b = map + page * 3;
    const size_t len = 200;
    const std::string lower = ncpy_text(len, false);
    std::string upper = lower;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    for (size_t before_a = 0; before_a <= len; ++before_a) {
        // Places the second text's crossing elsewhere than the first one's: before_a = 0 gives 3,
        // 1 gives 10. As 7 has no common factor with 201, before_b also takes every value from 0
        // to 200 while before_a does.
        const size_t before_b = (before_a * 7 + 3) % (len + 1);
        char *a = edge_a - before_a, *b = edge_b - before_b;
        memcpy(a, lower.c_str(), len + 1);
        memcpy(b, upper.c_str(), len + 1);
        ASSERT_EQ(gen__str_cmp_nc(a, b), 0) << before_a;
        ASSERT_EQ(gen__str_cmp_nc(b, a), 0) << before_a;
        ASSERT_EQ(gen__str_ncmp_nc(a, b, (int)len), 0) << before_a;
        // The positions are unsigned, so before_a - 1 wraps around to a huge number when before_a
        // is 0. The pos >= len test right below drops that value together with positions behind
        // the end of the text.
        for (size_t pos : {before_a - 1, before_a, before_a + 1, before_b - 1, before_b, before_b + 1}) {
            if (pos >= len)
                continue;
            b[pos] = '~';
            ASSERT_EQ(gen__str_cmp_nc(a, b), -1) << before_a << " " << pos;
            ASSERT_EQ(gen__str_cmp_nc(b, a), 1) << before_a << " " << pos;
            ASSERT_EQ(gen__str_ncmp_nc(a, b, (int)pos), 0) << before_a << " " << pos;
            b[pos] = upper[pos];
            // Ends the first text at pos while the second goes on, so the result has to be -1
            // although every byte before pos matches. Both changed bytes are restored before the
            // next position is tried, and b has already been put back when a is shortened.
            a[pos] = '\0';  // a shorter first text
            ASSERT_EQ(gen__str_cmp_nc(a, b), -1) << before_a << " " << pos;
            ASSERT_EQ(gen__str_cmp_nc(b, a), 1) << before_a << " " << pos;
            a[pos] = lower[pos];
        }
    }
    munmap(map, page * 4);
}

TEST(StrCopy, NcpyMultibyteCopiesWholeCharacters)
{
    EUC_JP(mb);
    char buf[16];
    // Three bytes hold one double-byte character and half of the next; the half is left out and
    // the copy stops after two bytes. In the last call the pair starts at the second byte and
    // needs three in all, so n = 2 leaves just the "a".
    gen__str_ncpy(buf, EUC_AI, 3);
    EXPECT_STREQ(buf, EUC_A);
    gen__str_ncpy(buf, EUC_AI, 4);
    EXPECT_STREQ(buf, EUC_AI);
    gen__str_ncpy(buf, "a\xA4\xA2", 2);
    EXPECT_STREQ(buf, "a");
}

TEST(StrCopy, NcatTruncatesWithOneReport)
{
    // The limit of gen__str_ncat is for the finished text and not for the part that is added: "ab"
    // uses 2 of 4, so two bytes of "cdef" fit and the cut is reported once. The return value
    // points to where the added text begins, here buf + 2.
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
    // A null addition counts as length 0: nothing is appended, the return value is the end of the
    // text, and no report is written. The capture started before both calls, so its empty text
    // covers the exact fit as well.
    EXPECT_EQ(gen__str_ncat(ok, nullptr, 4), ok + 4);
    EXPECT_STREQ(ok, "abcd");
    EXPECT_EQ(err2.text(), "");
}

TEST(StrCopy, NcatRefusesAnAlreadyOverlongTarget)
{
    // The target already holds six bytes with a limit of three. It is neither cut nor extended;
    // the call returns its end, buf + 6, and reports the broken precondition len <= n.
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
    // A null buffer with alloc 0 is the valid starting state. When the text no longer fits, the
    // new size is the needed length plus the larger of the added length and twice the old size: 3
    // + max(3, 0) = 6, then 6 + max(1, 12) = 18, and at last 5006 + max(5000, 36) = 10006. The
    // length must stay below the size so that the terminator has room.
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
    // The buffer belongs to the caller, who frees it; the size in alloc goes with it and is what
    // the next call relies on.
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

    // The duplicate is a block of its own that the caller frees. A null source and an address of
    // 1000 or less both give nullptr, so a caller can pass an absent text along without testing it
    // first.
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
    // Lower-casing steps over the double-byte character as a unit and goes on with the 'Z' behind
    // it, so letters on both sides are folded.
    gen__str_cpy_lc(buf, "AB\xA4\xA2Z");
    EXPECT_STREQ(buf, "ab\xA4\xA2z");
}

/* ------------------------------------------- case, trimming and line ends */

TEST(StrTrim, InPlaceFamily)
{
    // Every function in this table edits the text in place and returns its new length; a null
    // argument gives 0. They differ in what they remove: trim takes blanks and tabs at the ends,
    // trim_white all white space at the ends, strip_white white space anywhere, trim_mid also
    // shrinks inner runs of blanks to one but keeps inner tabs, and rmcr drops carriage returns
    // that stand at the end of the line.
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
    // rmnl removes a newline and the carriage returns right before it, yet leaves "ab\r" alone
    // because no newline follows. The nl_only form takes off a single newline, so "ab\n\n" keeps
    // one. Both return their argument, which is why null comes back as null.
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
    // Both functions convert in place and return their argument, so calls can be nested. Bytes at
    // or above 0x80 keep their value. An invalid pointer such as 9 is handed back unchanged and,
    // as the empty capture shows, without a report.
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
    // Invalid pointers read as an empty text here, so null equals "" and sorts before "a". The
    // result is brought to exactly -1, 0 or 1, and bytes compare as unsigned values, which puts
    // 0xE9 after 'a'.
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

// The order differs from gen__str_strcmp for bytes at or above 0x80: they compare as signed
// values, so 0xE9 counts as negative and comes before 'a'. Texts sorted with one of the two must
// not be searched with the other.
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
    // Four calls follow with at least one bad pointer each, and each writes one report while still
    // giving an answer. The bad pointer reads as an empty text: two of them are equal, and "a"
    // differs from one.
    gentest::FdCapture err(2);
    EXPECT_TRUE(gen__str_eq(nullptr, nullptr));
    EXPECT_FALSE(gen__str_eq("a", (const char *)12));
    EXPECT_TRUE(gen__str_eq_nc_not_multibyte(nullptr, (const char *)1000));
    EXPECT_FALSE(gen__str_eq_nc_not_multibyte(nullptr, "x"));
    EXPECT_EQ(reports(err.text(), PTRS_BAD), 4);
}

TEST(StrCompare, CaseInsensitiveSingleByte)
{
    // The rows with '[' and '_' show that folding goes to lower case. '[' is 0x5B, below 'a' at
    // 0x61 but above 'A' at 0x41; folding to upper case would reverse both results and with them
    // the order of any list sorted this way.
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
    // The changed bytes test the first difference far inside a long text. 'N' at 4321 makes the
    // second text greater, the high byte at 37 makes it smaller, and after the cut to 4099 bytes
    // it is a prefix of the first and sorts before it.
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
    // Lengths from 0 to 139 move the start of the text through every distance from the page end
    // that matters to blocks of 16, 32 and 64 bytes. The limits 1000 and 150 exceed the text, so
    // the terminator alone has to stop the reads.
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
    // The count limits how many bytes are compared, and a terminator ends the comparison earlier:
    // "ab" against "AB" with n = 10 is equal. Zero and negative counts compare nothing and give 0,
    // even for texts that differ.
    struct Case { const char *a, *b; int n, want; };
    const Case cases[] = {
        {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", 4, -1}, {"abc", "ABD", 0, 0},
        {"abc", "ab", 3, 1}, {"ab", "abc", 3, -1}, {"ab", "AB", 10, 0}, {"", "x", 5, -1},
        {"q", "Q", -3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_ncmp_nc(c.a, c.b, c.n), c.want) << c.a << "/" << c.b << " " << c.n;
    // Three calls get a bad pointer and write one report each; the bad side reads as an empty
    // text. The last call checks the forwarder with valid texts, after the reports have been
    // counted.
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
    // For two double-byte characters just the sign of the result is fixed here. Where a text runs
    // out or ASCII decides, the exact values -1 and 1 are expected as in single-byte mode.
    EXPECT_LT(gen__str_cmp_nc(EUC_A, EUC_I), 0);
    EXPECT_EQ(gen__str_cmp_nc("ab", "AB"), 0);
    EXPECT_EQ(gen__str_cmp_nc("abc", "AB"), 1);
    EXPECT_EQ(gen__str_cmp_nc("ab", "ABC"), -1);
    EXPECT_EQ(gen__str_cmp_nc(nullptr, ""), 0);
    // n counts s1's bytes: the double-byte character fills 2 of them.
    EXPECT_EQ(gen__str_ncmp_nc("\xA4\xA2X", "\xA4\xA2y", 2), 0);
    EXPECT_NE(gen__str_ncmp_nc("\xA4\xA2X", "\xA4\xA2y", 3), 0);
    // A count of 0 makes even an empty and a filled text equal. With a count of 1 the terminator
    // of the first text is compared with the 'x' and the result is -1.
    EXPECT_EQ(gen__str_ncmp_nc("", "x", 0), 0);
    EXPECT_EQ(gen__str_ncmp_nc("", "x", 1), -1);
    EXPECT_EQ(gen__str_ncmp_nc("", "", 1), 0);
    EXPECT_EQ(gen__str_strncasecmp("abc\xA4\xA2", "ABC\xA4\xA2", 10), 0);
}

TEST(StrCompare, ExactComparisonCollatesInMultibyteMode)
{
    EUC_JP(mb);
    // The locale's collation may return any number, so the expected values of exactly -1, 0 and 1
    // show that the result is normalised. Null reads as an empty text in this mode too.
    EXPECT_EQ(gen__str_strcmp(EUC_A, EUC_A), 0);
    EXPECT_EQ(gen__str_strcmp(EUC_A, EUC_I), -1);
    EXPECT_EQ(gen__str_strcmp(EUC_I, EUC_A), 1);
    EXPECT_EQ(gen__str_strcmp(nullptr, EUC_A), -1);
}

TEST(StrCompare, NumericAware)
{
    // Runs of digits compare by value: 2 comes before 10, and 007 equals 7, after which the rest
    // of the text decides, as in "x007y" against "x7z". The long rows hold numbers beyond 32 bits.
    // want_last is the result of the variant that puts numbers after letters; it differs only in
    // the two rows where a digit meets a letter.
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
    // qsort hands the comparator pointers to the array elements, which are themselves char
    // pointers, so these functions take one more level of indirection than the plain comparisons.
    // In the second list a case-sensitive order would put "Banana" first; between "apple" and
    // "pear" it shows the folded order.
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
    // An empty search text is found at the start by the forward search and at the end by the
    // backward one, but an empty text to search gives nullptr even then. The backward search
    // returns the last match: "abc" is found at offset 3 and not at 0.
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
    // The capture opens after the call to the not_multibyte form, so the count of three belongs to
    // the three calls below it, one report each.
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
    // gen__str_strstr_nc takes the text to find first and the text to search second, the reverse
    // of gen__str_str_nc. The returned pointer lies in the second argument: "O w" matches "o W" at
    // offset 4.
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
    // The length is the number of characters examined, so 'c' at index 2 is found with 3 and
    // missed with 2. A length of 0 is valid and finds nothing, while a negative one is reported
    // like a null text.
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
    // 0xA2 occurs in the text as a second byte only and is not found. 0xA4 is both a first and a
    // second byte; the match is the first character, at the start of the text.
    EXPECT_EQ(gen__str_nchr(s, 0xA2, 4), nullptr);
    EXPECT_EQ(gen__str_nchr(s, 0xA4, 4), s);
}

/* ----------------------------------------------------------- forwarders */

TEST(StrForward, SingleByteIsTheRuntime)
{
    char buf[16];
    // Shows the padding that the C library's strncpy does: "ab" with n = 5 writes three zero bytes
    // and leaves the sixth byte alone. The comparison needs std::string with an explicit length,
    // because the expected text has zeros inside.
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
    // The tokenizer writes into the text it splits and remembers its place between calls, so the
    // text has to be a writable array and later calls pass nullptr. Two blanks in a row do not
    // give an empty token, and after the last token it returns nullptr.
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
    // Only the missing delimiter text of strtok is reported. The count is taken again after the
    // other calls and is still 1, which shows that those return their neutral value without
    // writing the same report.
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
    // Three bytes were allowed and one character fits, so the third byte must have become the
    // terminator: the buffer was filled with 'X' before, and anything else would show in the
    // comparison.
    EXPECT_STREQ(buf, EUC_A);
    strcpy(buf, "z");
    gen__str_strncat(buf, EUC_AI, 3);
    EXPECT_STREQ(buf, "z\xA4\xA2");
    EXPECT_EQ(gen__str_strchr(EUC_AI, 0xA2), nullptr);
    EXPECT_EQ(gen__str_strstr(EUC_AI, "\xA2\xA4"), nullptr);
    EXPECT_EQ(gen__str_strstr(EUC_AI, EUC_I), EUC_AI + 2);
    // Spans are measured in bytes even though the scan goes by characters, so one double-byte
    // character counts as 2. The result can be added to a pointer directly.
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
    // The text has five bytes: 'a', the two of the kanji, a real backslash and 'z'. Offset 3 is
    // the only right answer, since a bytewise search would stop at offset 2, on the second byte of
    // the kanji. The bounded search over three bytes covers just 'a' and the kanji and finds
    // nothing.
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
    // The conversions write the character to the first argument and return its length in bytes.
    // The classification functions for letters take a pointer to the character, because it may
    // have two bytes, while isspace and isdigit take a value.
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
    // In this mode the value is cut to its low byte, so 0x137 is read as '7'. The multibyte test
    // expects false for the same value, so callers should not carry extra bits into these
    // functions.
    EXPECT_TRUE(gen__str_isdigit(0x100 + '7'));  // the low byte
    EXPECT_FALSE(gen__str_iskanjispace("\xA1\xA1"));
    EXPECT_EQ(gen__str_iskanjidigit("\xA3\xB3"), -1);
}

TEST(StrChar, ClassificationMultibyte)
{
    EUC_JP(mb);
    char c[4] = {0};
    // A double-byte character has no case: it is copied as it is, with 2 as the number of bytes.
    // It counts as a letter and as visible, and as neither lower case nor control.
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
    // The encoding number chooses which byte pair is the full-width space and where the digits
    // begin, independently of the locale, which stays the same in all rows. Numbers 1, 3 and 5
    // share their codes; 2 and 6 have their own.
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
    // These three lines fix the ends of the digit range for encoding 2: 0x4F is digit 0, 0x58 is
    // 0x4F + 9 and so digit 9, and 0x59 is no digit. The encoding goes back to 0 afterwards, where
    // not even the full-width space is recognised.
    gen__nls_set_encoding(2);
    EXPECT_EQ(gen__str_iskanjidigit("\x82\x4F"), 0);
    EXPECT_EQ(gen__str_iskanjidigit("\x82\x58"), 9);
    EXPECT_EQ(gen__str_iskanjidigit("\x82\x59"), -1);
    gen__nls_set_encoding(0);
    EXPECT_FALSE(gen__str_iskanjispace("\xA1\xA1"));
}

TEST(StrChar, DoubleByteDetection)
{
    // The detection looks at the bytes alone and needs no multibyte locale. It accepts a pair that
    // is valid in any of several encodings, and the first byte at or above 0x80 decides: a lone
    // lead byte at the end, or one followed by a plain letter, gives false even if a valid pair
    // comes later.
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
    // The literal is split in two because a hexadecimal escape takes in as many digits as follow;
    // "\xA0b" would be read as one escape with the value 0xA0B. The byte 0xA0 does not count as a
    // space.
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
    // The length goes in separately, so zero bytes inside the data are encoded like any others.
    // The failure text begins with '<', which is not a Base64 character, so it cannot be mistaken
    // for a result.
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
    // Both outputs start with values that no successful call would leave. A failed call must leave
    // them as they are, so a caller may keep a default in them and look at the status alone.
    char *out = (char *)"untouched";
    int out_len = -7;
    int st = gen__str_decode64(text, &out, len, &out_len);
    if (st != 0) {
        EXPECT_STREQ(out, "untouched");
        EXPECT_EQ(out_len, -7);
        return {st, ""};
    }
    std::string r(out, (size_t)out_len);
    // Reads on to len + 5 bytes, so the library's block must be at least that long and be zero
    // behind the decoded data. This is what lets a caller treat the result as a terminated text
    // although its length is also given.
    for (int i = out_len; i < len + 5; ++i)
        EXPECT_EQ(out[i], '\0') << "byte " << i << " of " << text;  // zero-filled
    GEN_FREE(out);
    return {st, r};
}

}  // namespace

TEST(StrBase64, EncodeGroupsAndPadding)
{
    // Three bytes become four characters; a last group of two bytes ends in one '=' and a group of
    // one byte in two. The 13 bytes of "Hello, World!" fill four groups and start a fifth, which
    // makes 20 characters with "==" at the end.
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
    // The decoder ends without error at a group boundary: after the given length, at a zero byte
    // that starts a group, or after a padded group, where the remaining text is ignored. A text
    // that stops inside a group, by length or by a zero byte, fails and reports "i == 0" once.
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
    // Padding is accepted in the last two places of a group only. '=' in the first or second place
    // is illegal, and after a '=' in the third place anything else in the fourth is the offending
    // character. The message names the character, and the check for a cut group must not be
    // reported as well.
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
    // Six calls with a bad argument, six reports: two for a missing output or input in decoding,
    // one for the negative length there, and three for the same kinds of mistake in encoding. The
    // output pointer stays null throughout.
    EXPECT_EQ(gentest::count_of(err.text(), ") at gen_str_encode.cpp "), 6);
}

/* -------------------------------------------------------- hexadecimal */

TEST(StrHex, ToHex)
{
    char out[16] = "junk";
    // Two characters need four hexadecimal digits and a terminator, which is five bytes, yet a
    // size of 5 is refused and 6 accepted. A refusal for size empties the output, so the earlier
    // digits do not remain in it.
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
    // Digits are read in pairs until a pair is incomplete or holds something else than a
    // lower-case hexadecimal digit; what was read up to there counts as success, even if it is
    // nothing. The size must exceed the length of the hexadecimal text, 5 for "415a", although the
    // result is shorter. An empty or null input leaves the output as it was.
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
        // The number has to be set first, because the refill takes the letters of the encoding
        // that is current at that moment. The destructor repeats both steps in the same order for
        // encoding 0.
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
    // Translation can double the length, since a single-byte letter turns into an escape of two
    // characters; twice the input plus a terminator is therefore enough. Returning out.data()
    // builds the string up to the terminator and drops the unused rest.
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

// The order ties these escapes to the code tables in the tests below: the entry at index i here
// belongs to the letter at index i there, and also to slot i of gen__str_set_special_letter.
const char *const ESCAPES[] = {"[:", "[{", "[}", "[<", "[>"};

// Every letter of codes (ohm, diameter, times, micro, plus-minus) becomes
// its escape and back.
void expect_letters(const char *const codes[5])
{
    for (int i = 0; i < 5; ++i) {
        // The letter stands between an 'x' and a '5' so that a conversion that takes too many or
        // too few bytes damages a neighbour and is noticed. Both directions are checked, which
        // makes the pair of functions inverse for these texts.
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
    // Text that already contains an escape passes through translation unchanged and without a
    // mark, so reversing it afterwards would turn the escape into a letter. The round trip is
    // exact only for texts that held no escape at the start.
    EXPECT_EQ(translate("plain [:"), "plain [:");
}

TEST(StrSpecial, TranslationsBeforeInitialisationUseTheModeAtFirstUse)
{
    EXPECT_EQ(translate("\xB5"), "[<");
}

TEST(StrSpecial, EncodingsWithoutLettersKeepTheEscapes)
{
    EUC_JP(mb);
    // For these encoding numbers no letters are defined. Escapes then stay as they are in both
    // directions, and so does a byte pair that means a letter under other numbers.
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
    // The slots run from 0 to 4, so 5 and -1 are both refused. The change of slot 0 to "%" affects
    // later translations as well; the destructor of enc refills the letters and thereby undoes it
    // at the end of the test.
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
    // The three functions test their two pointers with the same condition, so one bad call of each
    // adds up to three equal reports.
    EXPECT_EQ(gentest::count_of(err.text(),
                                "(((ullong)(in_str) > 1000) && ((ullong)(out_str) > 1000)) at gen_str_encode.cpp"),
              3);
}

/* --------------------------------------------- full-width characters */

namespace {

std::string kanji2ascii(const std::string &in)
{
    // The conversion works in place, which is possible because a full-width character of two bytes
    // becomes one ASCII byte and the text can only get shorter. The new length is compared with
    // strlen, so it must not count the terminator.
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
    // In this encoding the second alphabet is split over two lead bytes: 0xE9 to 0xFE behind 0xA2
    // are 22 letters, 'A' to 'V', and 0x40 to 0x43 behind 0xA3 the last four, 'W' to 'Z'. The text
    // takes the first and last character of each range, since an error of one would show there.
    EXPECT_EQ(kanji2ascii("\xA2\xCF\xA2\xE8\xA2\xE9\xA2\xFE\xA3\x40\xA3\x43\xA2\xAF\xA2\xB8\xA1\x40"),
              "AZAVWZ09 ");
}

TEST(StrFullWidth, SingleByteModeChangesNothing)
{
    char buf[8] = "\xA3\xC1";
    int len = -1;
    EXPECT_EQ(gen__str_kanji2ascii(buf, &len), 0);
    EXPECT_STREQ(buf, "\xA3\xC1");
    // In single-byte mode the function returns before it sets the length, so a caller has to give
    // it a starting value. The null check is only exercised in multibyte mode.
    EXPECT_EQ(len, -1);
    EUC_JP(mb);
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__str_kanji2ascii(nullptr, &len), 1);
    // The two counted texts are the same condition with and without one more pair of parentheses.
    // Neither contains the other up to the word "at", so a report is counted once whichever form
    // it has.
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
    // Three conversions run in one call: the special letter becomes its escape, full-width
    // letters, digits and the space become ASCII, and a double-byte character with no ASCII form
    // becomes one '?'. The result holds plain ASCII for this input.
    EXPECT_EQ(gen__str_translate_replace_special_letters("\xA6\xB8\xA3\xC1\xA3\xB1\xA1\xA1\xA4\xA2x", out), 0);
    EXPECT_STREQ(out, "[:A1 ?x");
}

TEST(StrFullWidth, TranslateReplaceSingleByteOnlyTranslates)
{
    Encoding enc(0);
    char out[16];
    // Without multibyte mode only the first of those steps takes place: the special letter is
    // escaped, and the byte 0xE9 stays although it is not ASCII.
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
        // Each row needs two copies because both functions edit in place and return their
        // argument. Removing makes the text shorter, replacing keeps its length.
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
    // The two functions treat white space differently: nonprint2space turns the tab into a blank
    // as well but keeps the newline, while nonprint2char keeps both. The byte 0x7F is not
    // printable for either. The literal is split so that the 'b' is not taken as part of the
    // hexadecimal escape.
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
    // Just the first single '&' is a mnemonic mark and is dropped; a later one stays, as in "Save
    // &As &Now". A doubled "&&" stands for the sign itself and becomes one '&'.
    struct Case { const char *in, *want; };
    const Case cases[] = {{"&File", "File"}, {"A&&B", "A&B"}, {"plain", "plain"}, {"Save &As &Now", "Save As &Now"}, {"", ""}};
    for (const Case &c : cases) {
        char out[16] = "junk";
        EXPECT_EQ(gen__str_adjust_qt_tip(c.in, out, 16), 0);
        EXPECT_STREQ(out, c.want);
    }
    gentest::FdCapture err(2);
    char out[8] = "keep";
    // The output size is compared with the length of the input: "&File" has five characters and a
    // size of 5 is refused, although the result "File" would fit. The output keeps its old text in
    // that case.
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
    // The return value and the stored pointer are the same block, so it is freed once, through
    // either of them. The text itself depends on the mode: the single byte 0xA9, or "(c)" where
    // that byte could be part of a character.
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
    // The plain sum adds bytes as signed values: 65 + 66 = 131, while 0xFF and 0x01 are -1 and 1
    // and cancel out. Sums stored elsewhere depend on this, so changing the sign of the bytes
    // changes the result for any text above 0x7F.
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
    // A million bytes of 127 go through the ten weights 100000 times, and the weights add up to
    // 34184. The expected product is computed in unsigned arithmetic, which wraps modulo 2^32 in
    // the same way as the sum has to.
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

/* ====================================== builder, tokens, groups and lists */

namespace {

using gentest::count_reports;
using gentest::expect_one_report;
using gentest::Outcome;
using gentest::run_captured;

int traces(const std::string &err, const std::string &file)
{
    // Counts the trace lines that name the given source file. This is separate from the report of
    // the failed check, and the builder tests expect one of each for a bad call.
    return gentest::count_of(err, "Status raised : module - " + file + ", line - ");
}

using gentest::expect_same_memory;
using gentest::mem_now;

// Bytes a tracked block of n bytes takes.
int64_t block_size(int64_t n)
{
    // Rounds n up to a multiple of 4 and adds the fixed overhead: 70002 bytes count as 70004, and
    // 90000 stays as it is. Expected memory figures have to go through this before they can be
    // compared with the tracker.
    return (n + 3) / 4 * 4 + GEN_MEM_OVERHEAD;
}

const char *kBuilderFile = "gen_str_builder.cpp";
const char *kTokensFile = "gen_str_tokens.cpp";
// States the rule a record has to keep: a valid address, and a length not above the allocated
// size. A zeroed record meets it with 0 <= 0, which is why the tests can start from an empty
// initialiser without calling init.
const char *kRecordCheck = "((ullong)(str_sprintf) > 1000) && str_sprintf->len <= str_sprintf->alloc";

}  // namespace

/* --------------------------------------------------------- accumulator */

TEST(StrBuilder, AppendsGrowTheBufferByTheDocumentedSteps)
{
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%s", "abc"), 0);
    EXPECT_EQ(rec.alloc, 10008);  // 2 x 3 + 10002
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%c%c", 'd', 'e'), 0);
    EXPECT_STREQ(rec.line, "abcde");
    EXPECT_EQ(rec.len, 5);
    EXPECT_EQ(rec.alloc, 10008);
    // Filling it: need = len + 1 + n reaches alloc, so it grows to need +
    // max(need + 10000, min(2 x alloc, 1000000)).
    std::string piece(10002, 'x');
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%s", piece.c_str()), 0);
    EXPECT_EQ(rec.len, 10007);
    // The text of 5 bytes, the terminator and 10002 new bytes need 10008, which is no longer below
    // the allocation. The increase is the larger of 20008 and 20016, so doubling wins here and the
    // new size is 30024.
    EXPECT_EQ(rec.alloc, 10008 + std::max(10008 + 10000, 2 * 10008));
    EXPECT_EQ(std::string(rec.line), "abcde" + piece);
    gen__str_free_sprintf(&rec);
    EXPECT_EQ(rec.line, nullptr);
    EXPECT_EQ(rec.len, 0);
    EXPECT_EQ(rec.alloc, 0);
    EXPECT_EQ(rec.table, 0);
}

TEST(StrBuilder, FormatsLikePrintfAndMayQuoteItsOwnText)
{
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%d|%5.2f|%-3s|%x", -42, 3.14159, "a", 255), 0);
    EXPECT_STREQ(rec.line, "-42| 3.14|a  |ff");
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%s", ""), 0);
    // The formatted pieces take 3 + 1 + 5 + 1 + 3 + 1 + 2 = 16 bytes, and appending an empty text
    // leaves the length alone.
    EXPECT_EQ(rec.len, 16);
    // The arguments may point into the record's own text.
    ASSERT_EQ(gen__str_add_sprintf(&rec, "[%s]", rec.line), 0);
    EXPECT_STREQ(rec.line, "-42| 3.14|a  |ff[-42| 3.14|a  |ff]");
    gen__str_free_sprintf(&rec);
}

TEST(StrBuilder, ReinitEmptiesAndKeepsTheAllocation)
{
    gen_str_sprintf zero{};
    ASSERT_EQ(gen__str_reinit_sprintf(&zero), 0);
    EXPECT_EQ(zero.line, nullptr);
    EXPECT_EQ(zero.alloc, 0);
    EXPECT_EQ(zero.len, 0);

    gen_str_sprintf rec{};
    gen__str_add_sprintf(&rec, "hello");
    char *buf = rec.line;
    gen_mem_info used = mem_now();
    ASSERT_EQ(gen__str_reinit_sprintf(&rec), 0);
    // Reinit keeps the buffer, as the same pointer and the size 10012 show: "hello" needs 6 bytes
    // plus 10006. The next append then allocates nothing, which the memory comparison confirms. On
    // a record without a buffer it has nothing to keep and allocates nothing either.
    EXPECT_EQ(rec.line, buf);
    EXPECT_EQ(rec.alloc, 10012);
    EXPECT_EQ(rec.len, 0);
    EXPECT_STREQ(rec.line, "");
    gen__str_add_sprintf(&rec, "x");
    EXPECT_STREQ(rec.line, "x");
    expect_same_memory(used, mem_now());
    gen__str_free_sprintf(&rec);

    // init zeroes whatever the record held (it releases nothing).
    gen_str_sprintf junk;
    memset(&junk, 0x5a, sizeof(junk));
    // Since init overwrites the pointer without freeing it, a record that owns a buffer would lose
    // it here. Such a record is to be emptied with reinit or released with free; init is for
    // memory with unknown contents, like this filled one.
    ASSERT_EQ(gen__str_init_sprintf(&junk), 0);
    EXPECT_EQ(junk.line, nullptr);
    EXPECT_EQ(junk.len, 0);
    EXPECT_EQ(junk.alloc, 0);
    EXPECT_EQ(junk.table, 0);
    EXPECT_EQ(junk.pooled_max, 0);
}

TEST(StrBuilder, LargePiecesGoThroughTheSharedScratchBuffer)
{
    gen_mem_info before = mem_now();
    gen_str_sprintf rec{};
    std::string piece(30000, 'p');
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 30000, "%s", piece.c_str()), 0);
    EXPECT_EQ(std::string(rec.line), piece);
    // The scratch grows to 30000 + max(60000, 0); the record to 30001 +
    // max(40001, 0).
    EXPECT_EQ(rec.alloc, 70002);
    gen_mem_info after = mem_now();
    // Two new blocks: the record's buffer and the scratch buffer in which large pieces are
    // formatted. The count holds when no earlier call in the process has made the scratch buffer,
    // since it is shared between records and outlives them.
    EXPECT_EQ(after.alloc_num, before.alloc_num + 2);
    EXPECT_EQ(after.alloc_size, before.alloc_size + block_size(90000) + block_size(70002));
    // A second large piece below the scratch size reuses it.
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 80000, "%s", "tail"), 0);
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num + 2);
    EXPECT_EQ(rec.len, 30004);
    gen__str_free_sprintf(&rec);
    // The scratch buffer stays.
    EXPECT_EQ(mem_now().alloc_size, before.alloc_size + block_size(90000));
}

TEST(StrBuilder, APieceLongerThanDeclaredIsStillAppendedWhole)
{
    gen_str_sprintf rec{};
    std::string big(50000, 'q');
    // The declared length is a guide for choosing the buffer and not a limit. The plain call gets
    // 50002 bytes, the second is told 25000 and gets 50000, the third is told 10 and gets 13;
    // nothing is cut in any of them.
    ASSERT_EQ(gen__str_add_sprintf(&rec, "<%s>", big.c_str()), 0);
    EXPECT_EQ(rec.len, 50002);
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 25000, "%s", big.c_str()), 0);
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 10, "%s", "0123456789abc"), 0);
    EXPECT_EQ(std::string(rec.line), "<" + big + ">" + big + "0123456789abc");
    gen__str_free_sprintf(&rec);
}

TEST(StrBuilder, BadRecordsAndArgumentsAreReportedAndTraced)
{
    gen_str_sprintf broken{};
    broken.len = 5;  // len above alloc
    struct Case {
        std::function<int()> call;
        const char *text;
    };
    gen_str_sprintf ok{};
    const Case cases[] = {
        {[] { return gen__str_add_sprintf(nullptr, "x"); }, kRecordCheck},
        {[] { return gen__str_add_sprintf(reinterpret_cast<gen_str_sprintf *>(1000), "x"); }, kRecordCheck},
        {[&] { return gen__str_add_sprintf(&broken, "x"); }, kRecordCheck},
        {[] { return gen__str_add_sprintf_dynamic(nullptr, 5, "x"); }, kRecordCheck},
        {[&] { return gen__str_add_sprintf(&ok, nullptr); }, "((ullong)(format) > 1000) && max_len >= 0"},
        {[&] { return gen__str_add_sprintf_dynamic(&ok, -1, "x"); }, "((ullong)(format) > 1000) && max_len >= 0"},
    };
    for (const Case &c : cases) {
        Outcome o = run_captured(c.call);
        EXPECT_EQ(o.status, GEN_STR_INTERNAL) << c.text;
        expect_one_report(o.err, c.text, kBuilderFile);
        EXPECT_EQ(traces(o.err, kBuilderFile), 1) << o.err;
    }
    EXPECT_EQ(broken.len, 5);
    // ok still has no buffer after its two bad calls, so the arguments are tested before anything
    // is allocated, and the broken record was not modified either.
    EXPECT_EQ(ok.line, nullptr);

    // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the list in the loop needs one common type.
    for (auto call : {+[] { return gen__str_init_sprintf(nullptr); }, +[] { return gen__str_reinit_sprintf(nullptr); }}) {
        Outcome o = run_captured(call);
        EXPECT_EQ(o.status, GEN_STR_INTERNAL);
        expect_one_report(o.err, "((ullong)(str_sprintf) > 1000)", kBuilderFile);
    }
    Outcome f = run_captured([] { gen__str_free_sprintf(nullptr); return 0; });
    EXPECT_EQ(f.err, "");
}

TEST(StrBuilder, AFailedGrowthLosesTheTextAndZeroesTheRecord)
{
    gen_mem_info before = mem_now();
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "kept so far"), 0);
    std::string piece(20000, 'g');
    {
        // MemFail(1) makes the first allocation after this point fail, and the inner block limits
        // it to one call. The piece of 20000 bytes exceeds the buffer, so that allocation is the
        // growth of the record.
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__str_add_sprintf(&rec, "%s", piece.c_str()); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        EXPECT_EQ(fail.failed(), 1);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kBuilderFile);
        EXPECT_EQ(traces(o.err, kBuilderFile), 1);
    }
    EXPECT_EQ(rec.line, nullptr);
    EXPECT_EQ(rec.len, 0);
    EXPECT_EQ(rec.alloc, 0);
    // The totals are back at their level from before the first append, so the old buffer was
    // released when its growth failed. A caller that needs the text after an error has to keep a
    // copy of its own.
    expect_same_memory(before, mem_now());
    // The zeroed record is usable again.
    ASSERT_EQ(gen__str_add_sprintf(&rec, "again"), 0);
    EXPECT_STREQ(rec.line, "again");
    gen__str_free_sprintf(&rec);
}

TEST(StrBuilder, AFailedScratchGrowthReleasesTheScratchAndKeepsTheRecord)
{
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "text"), 0);
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 25000, "%s", ""), 0);  // the scratch exists
    gen_mem_info before = mem_now();
    {
        gentest::MemFail fail(1);
        // The requested five million bytes are more than the scratch buffer has, so its growth is
        // the allocation that fails, before the record is touched. That is why the text survives
        // here, unlike after a failed growth of the record itself. The next large piece makes a
        // new scratch buffer and the block count returns to its former value.
        Outcome o = run_captured([&] { return gen__str_add_sprintf_dynamic(&rec, 5000000, "%s", "x"); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kBuilderFile);
    }
    EXPECT_STREQ(rec.line, "text");
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num - 1) << "the scratch buffer is released";
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 40000, "%s", "x"), 0);
    EXPECT_STREQ(rec.line, "textx");
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num);
    gen__str_free_sprintf(&rec);
}

/* ---------------------------------------------------------- string pool */

TEST(StrPool, EmptyTextIsOffsetZeroAndTheFirstStringOffsetOne)
{
    // Offset 0 is reserved for the empty text, and null is stored as the empty text too. Each
    // string takes its length plus a terminator: "first" occupies 1 to 6, "second" starts at 7 and
    // ends at 13, which makes the length 14. With pooled_max at 0 no lookup table is made.
    gen_str_sprintf pool{};
    int ix = -1;
    ASSERT_EQ(gen__str_add_str(&pool, "", &ix), 0);
    EXPECT_EQ(ix, 0);
    EXPECT_EQ(pool.len, 1);
    EXPECT_EQ(pool.alloc, 1000);
    ASSERT_EQ(gen__str_add_str(&pool, "first", &ix), 0);
    EXPECT_EQ(ix, 1);
    ASSERT_EQ(gen__str_add_str(&pool, "second", &ix), 0);
    EXPECT_EQ(ix, 7);
    ASSERT_EQ(gen__str_add_str(&pool, nullptr, &ix), 0);
    EXPECT_EQ(ix, 0);
    EXPECT_EQ(pool.len, 14);
    EXPECT_STREQ(pool.line + 0, "");
    EXPECT_STREQ(pool.line + 1, "first");
    EXPECT_STREQ(pool.line + 7, "second");
    EXPECT_EQ(pool.table, 0);
    gen__str_free_sprintf(&pool);
}

TEST(StrPool, OffsetsSurviveGrowth)
{
    gen_str_sprintf pool{};
    std::vector<std::pair<int, std::string>> stored;
    for (int i = 0; i < 2000; i++) {
        // Lengths go from 1 to 37 and the letters change along with them, so neighbouring strings
        // differ and a wrong offset reads another text. The offsets are kept instead of pointers,
        // because pool.line moves when the pool grows.
        std::string s(static_cast<size_t>(1 + i % 37), static_cast<char>('a' + i % 26));
        int ix = 0;
        ASSERT_EQ(gen__str_add_str(&pool, s.c_str(), &ix), 0);
        stored.emplace_back(ix, s);
    }
    // Growth: len + size + max(max(size, 1000), min(2 x alloc, 1000000)).
    EXPECT_GT(pool.alloc, 1000);
    for (const auto &[ix, s] : stored)
        ASSERT_STREQ(pool.line + ix, s.c_str());
    // A string of the pool itself may be added again, also when that moves
    // the pool.
    for (int round = 0; round < 100; round++) {
        int ix = 0;
        // The added string lies in the buffer that may be reallocated by the call. The library has
        // to cope with its source moving, and the comparison afterwards uses pool.line afresh for
        // the same reason.
        const char *own = pool.line + stored[round].first;
        ASSERT_EQ(gen__str_add_str(&pool, own, &ix), 0);
        ASSERT_STREQ(pool.line + ix, stored[round].second.c_str());
    }
    gen__str_free_sprintf(&pool);
}

TEST(StrPool, ShortStringsAreSharedUpToThePooledMaximum)
{
    gen_mem_info before = mem_now();
    gen_str_sprintf pool{};
    // Setting pooled_max before the first string turns sharing on. The library raises it by one
    // for the terminator, hence 9, and creates the table. Strings of up to 8 bytes then get the
    // offset of an equal one already stored; longer ones are stored again each time.
    pool.pooled_max = 8;
    int a = 0, b = 0;
    ASSERT_EQ(gen__str_add_str(&pool, "abc", &a), 0);
    EXPECT_EQ(pool.pooled_max, 9);
    EXPECT_GE(pool.table, GEN_SORT_KEYED_BASE);
    ASSERT_EQ(gen__str_add_str(&pool, "abc", &b), 0);
    EXPECT_EQ(a, b);
    ASSERT_EQ(gen__str_add_str(&pool, "12345678", &a), 0);
    ASSERT_EQ(gen__str_add_str(&pool, "12345678", &b), 0);
    EXPECT_EQ(a, b) << "8 bytes is the maximum";
    ASSERT_EQ(gen__str_add_str(&pool, "123456789", &a), 0);
    ASSERT_EQ(gen__str_add_str(&pool, "123456789", &b), 0);
    EXPECT_NE(a, b) << "9 bytes are stored twice";
    EXPECT_STREQ(pool.line + a, "123456789");
    EXPECT_STREQ(pool.line + b, "123456789");
    // Sharing is case-sensitive.
    ASSERT_EQ(gen__str_add_str(&pool, "ABC", &b), 0);
    // "abc" was the first string and sits at offset 1. "ABC" must get another offset, or a reader
    // would find the wrong case.
    EXPECT_NE(b, 1);
    gen__str_free_sprintf(&pool);
    EXPECT_EQ(pool.table, 0);
    EXPECT_EQ(pool.pooled_max, 0);
    // The table's descriptor array stays; everything else is given back.
    gen_mem_info after = mem_now();
    EXPECT_LE(after.alloc_num, before.alloc_num + 1);
}

TEST(StrPool, FreeGivesBackTheBufferAndTheTable)
{
    // The keyed-table descriptor array lives on; make it exist first.
    int td = 0;
    ASSERT_EQ(gen__sort_tcreate(&td, "warm", 1, 1), 0);
    gen__sort_tdestroy(td);
    gen_mem_info before = mem_now();
    gen_str_sprintf pool{};
    pool.pooled_max = 20;
    // 5000 additions with 700 different texts fill the table and hit it many times, so the
    // comparison after the release covers a table that has grown and not just a fresh one.
    for (int i = 0; i < 5000; i++) {
        int ix;
        std::string s = std::to_string(i % 700);
        ASSERT_EQ(gen__str_add_str(&pool, s.c_str(), &ix), 0);
    }
    gen__str_free_sprintf(&pool);
    expect_same_memory(before, mem_now());

    gen_str_sprintf plain{};
    int ix;
    gen__str_add_str(&plain, "x", &ix);
    gen__str_free_sprintf(&plain);
    expect_same_memory(before, mem_now());
}

TEST(StrPool, ReinitRestartsThePoolWithoutLeaking)
{
    int td = 0;
    ASSERT_EQ(gen__sort_tcreate(&td, "warm", 1, 1), 0);
    gen__sort_tdestroy(td);
    gen_str_sprintf pool{};
    pool.pooled_max = 4;
    int ix;
    gen__str_add_str(&pool, "abc", &ix);
    gen__str_add_str(&pool, "defg", &ix);
    gen_mem_info used = mem_now();
    // Restarting empties the table together with the text. If old entries stayed, "defg" would be
    // looked up at its former offset 5, in a part of the buffer that no longer counts; it has to
    // come back at offset 1.
    ASSERT_EQ(gen__str_reinit_sprintf(&pool), 0);
    ASSERT_EQ(gen__str_add_str(&pool, "defg", &ix), 0);
    EXPECT_EQ(ix, 1) << "the old shared offsets are forgotten";
    EXPECT_EQ(pool.pooled_max, 5) << "the maximum is raised only once";
    ASSERT_EQ(gen__str_add_str(&pool, "defg", &ix), 0);
    EXPECT_EQ(ix, 1);
    expect_same_memory(used, mem_now());
    gen__str_free_sprintf(&pool);
}

TEST(StrPool, BadArgumentsAndAllocationFailures)
{
    int ix = 77;
    gen_str_sprintf pool{};
    const char *text = "((ullong)(strings) > 1000) && ((ullong)(str_ix) > 1000)";
    Outcome a = run_captured([&] { return gen__str_add_str(nullptr, "x", &ix); });
    EXPECT_EQ(a.status, GEN_STR_INTERNAL);
    expect_one_report(a.err, text, kBuilderFile);
    Outcome b = run_captured([&] { return gen__str_add_str(&pool, "x", nullptr); });
    EXPECT_EQ(b.status, GEN_STR_INTERNAL);
    expect_one_report(b.err, text, kBuilderFile);
    EXPECT_EQ(ix, 77);
    EXPECT_EQ(pool.line, nullptr);

    {
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__str_add_str(&pool, "x", &ix); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "(strings->line) != ((void *)0)", kBuilderFile);
    }
    EXPECT_EQ(ix, 77);
    ASSERT_EQ(gen__str_add_str(&pool, "kept", &ix), 0);
    std::string big(2000, 'b');
    {
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__str_add_str(&pool, big.c_str(), &ix); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kBuilderFile);
    }
    // After a failed growth the pool keeps its buffer, its string and its length of 6, and the
    // output offset is left alone. This differs from gen__str_add_sprintf, which gives up its text
    // in the same situation.
    EXPECT_EQ(ix, 1);
    EXPECT_STREQ(pool.line + 1, "kept");
    EXPECT_EQ(pool.len, 6);
    gen__str_free_sprintf(&pool);

    // The table of a sharing pool cannot be made: its status is passed on.
    gen_str_sprintf shared{};
    shared.pooled_max = 3;
    {
        gentest::MemFail fail(2);  // the pool's buffer, then the table
        Outcome o = run_captured([&] { return gen__str_add_str(&shared, "ab", &ix); });
        EXPECT_NE(o.status, 0);
        EXPECT_GE(traces(o.err, kBuilderFile), 1) << o.err;
    }
    // The record is half made at this point, with a buffer but perhaps no table, and freeing it
    // has to work all the same.
    gen__str_free_sprintf(&shared);
}

/* ---------------------------------------------------------------- lists */

namespace {

using Strings = std::vector<std::string>;

Strings to_strings(char **list, int num)
{
    Strings out;
    // Copies the strings, so the result stays valid after the list has been freed. With a count of
    // 0 the list is not read at all and may be null.
    for (int i = 0; i < num; i++)
        out.emplace_back(list[i]);
    return out;
}

// Runs one splitter of the list_text family and frees its list.
using Splitter = int (*)(const char *, const char *, char ***, int *);

Strings split(Splitter f, const char *text, const char *delims)
{
    // The starting values are ones that no correct call leaves behind: an invalid address and a
    // count of -1. An empty result must set the list to null and the count to 0, and freeing that
    // combination is still allowed.
    char **list = reinterpret_cast<char **>(1);
    int num = -1;
    EXPECT_EQ(f(text, delims, &list, &num), 0) << text;
    Strings out = to_strings(list, num);
    if (num == 0) {
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(gen__str_list_text_free(list, num), 0);
    return out;
}

}  // namespace

TEST(StrLists, Str2ListSplitsInPlaceKeepingEmptyFields)
{
    struct Case {
        const char *text;
        char delim;
        Strings fields;
    };
    // The number of fields is one more than the number of delimiters, so an empty text has one
    // empty field and "," has two. The delimiter '\0' stands for no splitting, and the whole text
    // is the single field.
    const Case cases[] = {
        {"a,,b", ',', {"a", "", "b"}},
        {"a,b,", ',', {"a", "b", ""}},
        {"", ',', {""}},
        {",", ',', {"", ""}},
        {"abc", ',', {"abc"}},
        {"x;y", ',', {"x;y"}},
        {"x;y", '\0', {"x;y"}},
        {"1 2  3", ' ', {"1", "2", "", "3"}},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        char **list = nullptr;
        int num = -1;
        ASSERT_EQ(gen__str_str2list(buf.data(), c.delim, &list, &num), 0) << c.text;
        EXPECT_EQ(to_strings(list, num), c.fields) << c.text;
        // The fields lie in the text itself.
        if (num > 0) {
            EXPECT_EQ(list[0], buf.data());
        }
        // Just the array is freed. The strings are parts of the caller's text, so
        // gen__str_list_text_free, which releases every string as well, must not be used on this
        // list, and the text has to live as long as the list is in use.
        GEN_FREE(list);
    }
    char text[] = "a,,b";
    char **list = nullptr;
    int num = 0;
    ASSERT_EQ(gen__str_str2list(text, ',', &list, &num), 0);
    // Both delimiters have been overwritten with terminators, which is what makes the fields
    // strings of their own. The five bytes compared include the original terminator.
    EXPECT_EQ(memcmp(text, "a\0\0b", 5), 0);
    GEN_FREE(list);
}

TEST(StrLists, Str2ListGrowsPastTenFieldsAndGivesBackTheArray)
{
    gen_mem_info before = mem_now();
    std::string text;
    for (int i = 0; i < 1000; i++)
        text.append(std::to_string(i)).append(":");
    char **list = nullptr;
    int num = 0;
    ASSERT_EQ(gen__str_str2list(text.data(), ':', &list, &num), 0);
    ASSERT_EQ(num, 1001);
    EXPECT_STREQ(list[0], "0");
    EXPECT_STREQ(list[999], "999");
    EXPECT_STREQ(list[1000], "");
    // Growing from a few fields to 1001 leaves one block, so the earlier arrays are given back on
    // the way. The last field is empty because the text ends with a delimiter.
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num + 1);
    GEN_FREE(list);
    expect_same_memory(before, mem_now());
}

TEST(StrLists, Str2ListBadArguments)
{
    char text[] = "a";
    char **list = reinterpret_cast<char **>(5000);
    int num = 9;
    // A null text is not an error: it gives an empty list, with the pointer and the count
    // overwritten. Missing output pointers are reported.
    ASSERT_EQ(gen__str_str2list(nullptr, ',', &list, &num), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(num, 0);
    const char *check = "((ullong)(list) > 1000) && ((ullong)(num_list) > 1000)";
    Outcome a = run_captured([&] { return gen__str_str2list(text, ',', nullptr, &num); });
    EXPECT_EQ(a.status, GEN_STR_INTERNAL);
    expect_one_report(a.err, check, kTokensFile);
    Outcome b = run_captured([&] { return gen__str_str2list(text, ',', &list, nullptr); });
    EXPECT_EQ(b.status, GEN_STR_INTERNAL);
    expect_one_report(b.err, check, kTokensFile);
    gentest::MemFail fail(1);
    Outcome c = run_captured([&] { return gen__str_str2list(text, ',', &list, &num); });
    EXPECT_EQ(c.status, GEN_STR_NOMEM);
    expect_one_report(c.err, "((ullong)(_new_buf) > 1000)", kTokensFile);
}

TEST(StrLists, List2StrJoins)
{
    struct Case {
        std::vector<const char *> items;
        char sep;
        const char *joined;
    };
    // n items get n - 1 separators, so three empty items give ",,". The separator '\0' adds
    // nothing between the items. A null list is allowed with a count of 0 and sets the result to
    // null.
    const Case cases[] = {
        {{"x", "y", "z"}, '+', "x+y+z"},
        {{"x", "y", "z"}, '\0', "xyz"},
        {{"only"}, ',', "only"},
        {{"", "", ""}, ',', ",,"},
        {{"ab", "", "cd"}, ' ', "ab  cd"},
    };
    for (const Case &c : cases) {
        std::vector<char *> items;
        for (const char *s : c.items)
            items.push_back(const_cast<char *>(s));
        char *str = nullptr;
        ASSERT_EQ(gen__str_list2str(items.data(), static_cast<int>(items.size()), c.sep, &str), 0);
        EXPECT_STREQ(str, c.joined);
        GEN_FREE(str);
    }
    char *str = reinterpret_cast<char *>(5000);
    EXPECT_EQ(gen__str_list2str(nullptr, 0, ',', &str), 0);
    EXPECT_EQ(str, nullptr);
}

TEST(StrLists, List2StrBadArguments)
{
    char x[] = "x";
    // The second entry is null and is only looked at when the count includes it: the list is valid
    // with a count of 1 and refused with 2. None of the failures writes to str, as the last line
    // checks.
    char *items[] = {x, nullptr};
    char *str = reinterpret_cast<char *>(5000);
    struct Case {
        std::function<int()> call;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {[&] { return gen__str_list2str(items, 1, ',', nullptr); }, 1, "((ullong)(str_p) > 1000)"},
        {[&] { return gen__str_list2str(nullptr, 2, ',', &str); }, 1, "((ullong)(list) > 1000)"},
        {[&] { return gen__str_list2str(items, 2, ',', &str); }, 1, "((ullong)(list[i]) > 1000)"},
    };
    for (const Case &c : cases) {
        Outcome o = run_captured(c.call);
        EXPECT_EQ(o.status, c.status);
        expect_one_report(o.err, c.text, kTokensFile);
    }
    gentest::MemFail fail(1);
    Outcome o = run_captured([&] { return gen__str_list2str(items, 1, ',', &str); });
    EXPECT_EQ(o.status, GEN_STR_NOMEM);
    expect_one_report(o.err, "(str) != ((void *)0)", kTokensFile);
    EXPECT_EQ(str, reinterpret_cast<char *>(5000));
}

TEST(StrLists, ListTextFamilySplitsTrimsAndKeepsWhatEachPromises)
{
    struct Case {
        const char *text;
        const char *delims;
        Strings tokens;    // gen__str_list_text
        Strings full;      // gen__str_list_text_full
        Strings complete;  // gen__str_list_complete_text
    };
    // All three trim the fields and differ in the empty ones. list_text drops them. The full form
    // keeps a field of blanks, as in "a ; ;b", but skips delimiters that directly follow each
    // other. The complete form keeps both kinds; a delimiter at the very end still does not start
    // another field, so "a,,b," has three.
    const Case cases[] = {
        {" a ; ;b", ";", {"a", "b"}, {"a", "", "b"}, {"a", "", "b"}},
        {"a,,b,", ",", {"a", "b"}, {"a", "b"}, {"a", "", "b"}},
        {",a,,b", ",", {"a", "b"}, {"a", "b"}, {"", "a", "", "b"}},
        {"a,,b", ",", {"a", "b"}, {"a", "b"}, {"a", "", "b"}},
        {";;", ";", {}, {}, {"", ""}},
        {"  \t ", ",", {}, {""}, {""}},
        {"", ",", {}, {}, {}},
        {"k=v; x = y", "=;", {"k", "v", "x", "y"}, {"k", "v", "x", "y"}, {"k", "v", "x", "y"}},
        {"\tone\t", ",", {"one"}, {"one"}, {"one"}},
    };
    for (const Case &c : cases) {
        std::string before = c.text;
        EXPECT_EQ(split(gen__str_list_text, c.text, c.delims), c.tokens) << c.text;
        EXPECT_EQ(split(gen__str_list_text_full, c.text, c.delims), c.full) << c.text;
        EXPECT_EQ(split(gen__str_list_complete_text, c.text, c.delims), c.complete) << c.text;
        EXPECT_EQ(before, c.text) << "the text is left as it was";
    }
    EXPECT_EQ(split(gen__str_list_text, nullptr, ","), Strings{});
    EXPECT_EQ(split(gen__str_list_complete_text, nullptr, ","), Strings{});
}

TEST(StrLists, ListTextGivesBackEverythingAndFailsClean)
{
    gen_mem_info before = mem_now();
    std::string text;
    for (int i = 0; i < 300; i++)
        text.append(" item").append(std::to_string(i)).append(" ,");
    Strings got = split(gen__str_list_complete_text, text.c_str(), ",");
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got[299], "item299");
    expect_same_memory(before, mem_now());

    // Allocation calls: the work copy, the array, then one per token.
    struct Case {
        int fail_at;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {1, GEN_STR_NOMEM, "((ullong)(work) > 1000)"},
        {2, GEN_STR_NOMEM, "((ullong)(_new_buf) > 1000)"},
        {4, GEN_STR_INTERNAL, "((ullong)(l[num_l]) > 1000)"},
    };
    // Failing a chosen allocation reaches each stage of the call. The fourth one is the copy of
    // the second token, when the array and the first token already exist; the memory totals
    // afterwards show that these are released again. From the second allocation on, the outputs
    // have been set to null and 0.
    for (const Case &c : cases) {
        char **list = reinterpret_cast<char **>(5000);
        int num = 7;
        {
            gentest::MemFail fail(c.fail_at);
            Outcome o = run_captured([&] { return gen__str_list_text("a,b,c", ",", &list, &num); });
            EXPECT_EQ(o.status, c.status) << c.fail_at;
            expect_one_report(o.err, c.text, kTokensFile);
        }
        if (c.fail_at > 1) {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(num, 0);
        }
        expect_same_memory(before, mem_now());
    }
    char **list = nullptr;
    int num = 0;
    Outcome bad = run_captured([&] { return gen__str_list_text("a", nullptr, &list, &num); });
    EXPECT_EQ(bad.status, GEN_STR_INTERNAL);
    expect_one_report(bad.err, "((ullong)(delims) > 1000)", kTokensFile);
    Outcome bad2 = run_captured([&] { return gen__str_list_text_full("a", ",", nullptr, &num); });
    EXPECT_EQ(bad2.status, GEN_STR_INTERNAL);
    expect_one_report(bad2.err, "((ullong)(list) > 1000) && ((ullong)(num_list) > 1000)", kTokensFile);
}

TEST(StrLists, ListTextFreeToleratesNullsAndEmptyLists)
{
    gen_mem_info before = mem_now();
    auto *list = static_cast<char **>(GEN_MALLOC(3 * sizeof(char *)));
    // The list and its strings are separate blocks, and a null string in between is skipped. With
    // a count of 0 the array itself is still freed, and a null list is accepted whatever the count
    // says.
    list[0] = GEN_STR_DUP("a");
    list[1] = nullptr;
    list[2] = GEN_STR_DUP("c");
    EXPECT_EQ(gen__str_list_text_free(list, 3), 0);
    expect_same_memory(before, mem_now());
    auto *bare = static_cast<char **>(GEN_MALLOC(sizeof(char *)));
    EXPECT_EQ(gen__str_list_text_free(bare, 0), 0);
    expect_same_memory(before, mem_now());
    Outcome o = run_captured([] { return gen__str_list_text_free(nullptr, 4); });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
}

TEST(StrLists, ADirectoryListingIsReleasedByListTextFree)
{
    gentest::TempDir dir;
    for (const char *name : {"b.txt", "a.txt", "c.dat"})
        dir.write(name, "x");
    gen_mem_info before = mem_now();
    char **list = nullptr;
    int num = 0;
    // The directory listing has the same layout as the split lists, one array and one block per
    // name, which is why the same function can free it. The files are written out of order and the
    // names are expected in sorted order.
    ASSERT_EQ(gen__fs_dir(dir.path().c_str(), "*", &list, &num, 0), 0);
    EXPECT_EQ(to_strings(list, num), (Strings{"a.txt", "b.txt", "c.dat"}));
    EXPECT_EQ(gen__str_list_text_free(list, num), 0);
    expect_same_memory(before, mem_now());
}

TEST(StrLists, NoallocSplitsIntoTheSharedList)
{
    struct Case {
        const char *text;
        Strings fields;
    };
    const Case cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {",a,,b", {"", "a", "", "b"}},
        {" x , y ", {"x", "y"}},
        {"", {}},
    };
    char **first = nullptr;
    for (const Case &c : cases) {
        char **list = nullptr;
        int num = -1;
        ASSERT_EQ(gen__str_list_complete_text_noalloc(c.text, ",", &list, &num), 0);
        EXPECT_EQ(to_strings(list, num), c.fields) << c.text;
        if (!first)
            first = list;
        // The list belongs to the module and not to the caller. It must not be freed, and the
        // strings of one call are replaced by the next, so they have to be copied if they are
        // needed longer.
        EXPECT_EQ(list, first) << "always the same shared list";
    }
    // 50 slots of 1400 bytes by default.
    std::string fifty, fifty_one;
    for (int i = 0; i < 50; i++)
        fifty += "t,";
    fifty_one = fifty + "u";
    char **list = nullptr;
    int num = 0;
    ASSERT_EQ(gen__str_list_complete_text_noalloc(fifty.c_str(), ",", &list, &num), 0);
    EXPECT_EQ(num, 50);
    Outcome many = run_captured([&] { return gen__str_list_complete_text_noalloc(fifty_one.c_str(), ",", &list, &num); });
    EXPECT_EQ(many.status, GEN_STR_INTERNAL);
    expect_one_report(many.err, "num_l < global_num_str_list", kTokensFile);

    // A field that is too long is treated more mildly than too many fields: it is cut to the slot
    // length and reported, and the call still succeeds. A 51st field makes the call fail.
    std::string long_token(1500, 'L');
    Outcome cut = run_captured([&] { return gen__str_list_complete_text_noalloc(long_token.c_str(), ",", &list, &num); });
    EXPECT_EQ(cut.status, 0);
    expect_one_report(cut.err, "((p)?(int)strlen(p):0) <= (global_len_str_list)", kTokensFile);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(std::string(list[0]), std::string(1400, 'L'));

    // The check doubles the length of the text: 4999 gives 9998, which passes, and 5000 gives
    // 10000, which is no longer below the size of the buffer. The text as a whole is limited by
    // this even if its fields are short.
    std::string limit(4999, 'a');
    EXPECT_EQ(gen__str_list_complete_text_noalloc(limit.c_str(), ",", &list, &num), 0);
    std::string over(5000, 'a');
    Outcome big = run_captured([&] { return gen__str_list_complete_text_noalloc(over.c_str(), ",", &list, &num); });
    EXPECT_EQ(big.status, GEN_STR_INTERNAL);
    expect_one_report(big.err, "len*2 < sizeof(temp_str2)", kTokensFile);
}

TEST(StrLists, NoallocInitSetsSlotsAndLengths)
{
    char **list = nullptr;
    int num = 0;
    // Three slots of four characters: "abcdef" is cut to "abcd", and a fourth field fails. The
    // arguments are checked before the old list is given up, so after the refused call with length
    // 0 three fields still fit. A count of 0 is allowed and leaves no room for any field.
    ASSERT_EQ(gen__str_list_complete_text_init(3, 4), 0);
    Outcome cut = run_captured([&] { return gen__str_list_complete_text_noalloc("abcdef,g", ",", &list, &num); });
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(to_strings(list, num), (Strings{"abcd", "g"}));
    Outcome four = run_captured([&] { return gen__str_list_complete_text_noalloc("a,b,c,d", ",", &list, &num); });
    EXPECT_EQ(four.status, GEN_STR_INTERNAL);

    Outcome bad = run_captured([] { return gen__str_list_complete_text_init(2, 0); });
    EXPECT_EQ(bad.status, GEN_STR_INTERNAL);
    expect_one_report(bad.err, "max_str_len > 0", kTokensFile);
    // The list made before stays.
    ASSERT_EQ(gen__str_list_complete_text_noalloc("x,y,z", ",", &list, &num), 0);
    EXPECT_EQ(num, 3);

    ASSERT_EQ(gen__str_list_complete_text_init(0, 5), 0);
    Outcome none = run_captured([&] { return gen__str_list_complete_text_noalloc("x", ",", &list, &num); });
    EXPECT_EQ(none.status, GEN_STR_INTERNAL);
    expect_one_report(none.err, "num_l < global_num_str_list", kTokensFile);

    {
        // The second allocation fails when a part of the new list already exists. The setting does
        // not remain half made; the next split builds the default list, which also means that this
        // test leaves the default behind for others.
        gentest::MemFail fail(2);
        Outcome o = run_captured([] { return gen__str_list_complete_text_init(4, 10); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
    }
    // After a failure the next use makes the default list.
    ASSERT_EQ(gen__str_list_complete_text_noalloc("p,q", ",", &list, &num), 0);
    EXPECT_EQ(to_strings(list, num), (Strings{"p", "q"}));
}

TEST(StrLists, AddToListSkipsCaseInsensitiveDuplicatesAndGrows)
{
    gen_mem_info before = mem_now();
    char **list = nullptr;
    int num = 0, alloc = 0;
    ASSERT_EQ(gen__str_add_to_list("abc", &list, &num, &alloc, 2), 0);
    EXPECT_EQ(alloc, 2);
    // "Abc" equals the stored "abc" without regard to case, so the count stays 1 and the first
    // spelling is the one that remains. The call still succeeds, so a caller sees from the count
    // whether something was added.
    ASSERT_EQ(gen__str_add_to_list("Abc", &list, &num, &alloc, 2), 0);
    EXPECT_EQ(num, 1);
    ASSERT_EQ(gen__str_add_to_list("def", &list, &num, &alloc, 2), 0);
    ASSERT_EQ(gen__str_add_to_list("ghi", &list, &num, &alloc, 2), 0);
    EXPECT_EQ(alloc, 6);  // 2 + max(2, min(4, 1000000))
    ASSERT_EQ(gen__str_add_to_list("GHI", &list, &num, &alloc, 2), 0);
    EXPECT_EQ(to_strings(list, num), (Strings{"abc", "def", "ghi"}));

    {
        // No room can be made: the list stays as it is.
        char **other = nullptr;
        int n = 0, a = 0;
        // With a size of 0 and a step of 0 the growth formula yields no room at all, so the call
        // fails before it writes to the list.
        Outcome o = run_captured([&] { return gen__str_add_to_list("x", &other, &n, &a, 0); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "list_sz < alloc_sz", kTokensFile);
        EXPECT_EQ(other, nullptr);
    }
    // Three more entries bring the list to six, its allocated size, so the next new entry has to
    // grow it. After that failure the count, the size and the entries are unchanged and the list
    // can still be freed normally.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(gen__str_add_to_list(std::to_string(i).c_str(), &list, &num, &alloc, 2), 0);
    {
        gentest::MemFail fail(1);  // the list is full: its growth fails
        Outcome o = run_captured([&] { return gen__str_add_to_list("new", &list, &num, &alloc, 2); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kTokensFile);
    }
    EXPECT_EQ(num, 6);
    EXPECT_EQ(alloc, 6);
    Outcome s = run_captured([&] { return gen__str_add_to_list(nullptr, &list, &num, &alloc, 2); });
    EXPECT_EQ(s.status, GEN_STR_INTERNAL);
    expect_one_report(s.err, "((ullong)(str) > 1000)", kTokensFile);
    Outcome n = run_captured([&] { return gen__str_add_to_list("z", &list, nullptr, &alloc, 2); });
    EXPECT_EQ(n.status, GEN_STR_INTERNAL);
    gen__str_list_text_free(list, num);
    expect_same_memory(before, mem_now());
}

TEST(StrLists, ListIntReadsIntegersBetweenSeparators)
{
    struct Case {
        const char *text;
        int max;
        std::vector<int> values;
    };
    // Blanks, commas, semicolons, colons and points all separate, so "5.6" gives two numbers. The
    // maximum ends the reading early without an error. Letters glued to a number are passed over,
    // as in "12abc", but a word that begins with a letter is an error and leaves the count unset.
    const Case cases[] = {
        {"1 2,3;4:5.6", 10, {1, 2, 3, 4, 5, 6}},
        {"1 2,3;4:5.6", 3, {1, 2, 3}},
        {"  -7 ,, 8 ", 10, {-7, 8}},
        {"12abc", 5, {12}},
        {"", 5, {}},
        {nullptr, 5, {}},
        {"1 2", 0, {}},
        {"1 2", -3, {}},
    };
    for (const Case &c : cases) {
        int values[16];
        int n = -1;
        ASSERT_EQ(gen__str_list_int(c.text, c.max, values, &n), 0) << (c.text ? c.text : "null");
        EXPECT_EQ(std::vector<int>(values, values + n), c.values);
    }
    int values[4];
    int n = 99;
    Outcome bad = run_captured([&] { return gen__str_list_int("1 x 2", 4, values, &n); });
    EXPECT_EQ(bad.status, GEN_STR_INTERNAL);
    expect_one_report(bad.err, "converted == 1", kTokensFile);
    EXPECT_EQ(n, 99);
    Outcome a = run_captured([&] { return gen__str_list_int("1", 4, values, nullptr); });
    EXPECT_EQ(a.status, GEN_STR_INTERNAL);
    expect_one_report(a.err, "((ullong)(num_int) > 1000)", kTokensFile);
    Outcome b = run_captured([&] { return gen__str_list_int("1", 4, nullptr, &n); });
    EXPECT_EQ(b.status, GEN_STR_INTERNAL);
    expect_one_report(b.err, "((ullong)(int_array) > 1000)", kTokensFile);
}

/* ------------------------------------------------------- words and lines */

TEST(StrWords, TokWithQuotes)
{
    struct Case {
        const char *text;
        char delim;
        Strings tokens;
    };
    // Either kind of quote protects delimiters, and the other kind inside it is ordinary text. The
    // quotes are removed even in the middle of a token. An unclosed quote reaches to the end of
    // the text, and a delimiter at the end gives one more empty token.
    const Case cases[] = {
        {"a,\"b,c\",d", ',', {"a", "b,c", "d"}},
        {"'x y' z", ' ', {"x y", "z"}},
        {"\"it's\",x", ',', {"it's", "x"}},
        {"'say \"hi\"';next", ';', {"say \"hi\"", "next"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a", ""}},
        {"\"unclosed,x", ',', {"unclosed,x"}},
        {"", ',', {""}},
        {"ab''cd", ',', {"abcd"}},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        Strings got;
        for (char *t = gen__str_tok(buf.data(), c.delim); t; t = gen__str_tok(nullptr, c.delim)) {
            got.emplace_back(t);
            // Stops the loop if the scan fails to reach its end, since a tokenizer that keeps
            // returning tokens would otherwise never let the test finish.
            ASSERT_LT(got.size(), 20u) << c.text;
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(gen__str_tok(nullptr, c.delim), nullptr) << "the scan has ended";
    }
    // The quotes are removed from the text itself.
    char text[] = "a,\"b,c\",d";
    gen__str_tok(text, ',');
    gen__str_tok(nullptr, ',');
    // Removing the quotes moves the rest of the text to the left: the third token 'd' starts at
    // index 6 and not at 8. A pointer that a caller took into the text before the scan may
    // therefore point to something else afterwards.
    EXPECT_EQ(memcmp(text, "a\0b,c\0d", 8), 0);
    while (gen__str_tok(nullptr, ','))
        ;
}

TEST(StrWords, FindKeyword)
{
    const char *keywords[] = {"set", "setup", "", "after"};
    struct Case {
        const char *text;
        int flags;
        int index;
        const char *rest;
    };
    // Without flags the first entry that the text starts with wins, so "setup" matches "set" and
    // leaves "up x". Flag 1 asks for a whole word and also skips one blank after it; "set  two"
    // keeps the second blank. With flag 2 added the case has to match. A failed search leaves rest
    // alone.
    const Case cases[] = {
        {"setup x", 0, 0, "up x"},
        {"setup x", 1, 1, "x"},
        {"SETUP x", 1, 1, "x"},
        {"SETUP x", 3, -1, nullptr},
        {"setup x", 3, 1, "x"},
        {"set", 1, 0, ""},
        {"set  two", 1, 0, " two"},
        {"settle", 1, -1, nullptr},
        {"settle", 0, 0, "tle"},
        {"after", 0, -1, nullptr},  // the empty entry ends the list
        {"", 0, -1, nullptr},
    };
    for (const Case &c : cases) {
        const char *rest = "unset";
        EXPECT_EQ(gen__str_find_keyword(keywords, c.text, c.flags, &rest), c.index) << c.text << " " << c.flags;
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.text;
        else
            EXPECT_STREQ(rest, "unset");
        EXPECT_EQ(gen__str_find_keyword(keywords, c.text, c.flags, nullptr), c.index);
    }
    // A null entry ends the list like an empty one does, so "b" behind it is not found. An array
    // of keywords needs one of the two at its end.
    const char *with_null[] = {"a", nullptr, "b"};
    EXPECT_EQ(gen__str_find_keyword(with_null, "b", 0, nullptr), -1);
    Outcome o = run_captured([] { return gen__str_find_keyword(nullptr, "x", 0, nullptr); });
    EXPECT_EQ(o.status, -1);
    expect_one_report(o.err, "((ullong)(keywords) > 1000) && ((ullong)(text) > 1000)", kTokensFile);
}

TEST(StrWords, GetChar)
{
    struct Case {
        const char *text;
        char c;
        const char *rest;
    };
    // White space in front is skipped, and rest points right behind the character. A text without
    // any other character gives '\0' and a null rest, while a null text gives a blank. A rest of
    // "" means that a character was found at the very end.
    const Case cases[] = {
        {"  x rest", 'x', " rest"},
        {"\t\n;", ';', ""},
        {"   ", '\0', nullptr},
        {"", '\0', nullptr},
        {nullptr, ' ', nullptr},
    };
    for (const Case &c : cases) {
        char ch = 'U';
        const char *rest = "unset";
        ASSERT_EQ(gen__str_get_char(c.text, &ch, &rest), 0);
        EXPECT_EQ(ch, c.c);
        if (c.rest)
            EXPECT_STREQ(rest, c.rest);
        else
            EXPECT_EQ(rest, nullptr);
    }
    char ch;
    Outcome o = run_captured([&] { return gen__str_get_char("x", &ch, nullptr); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    expect_one_report(o.err, "((ullong)(c_p) > 1000) && ((ullong)(rest_p) > 1000)", kTokensFile);
}

TEST(StrWords, GetCharStepsOverAMultibyteCharacterWithAReport)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.EUC-JP");
    char ch = 0;
    const char *rest = nullptr;
    Outcome o = run_captured([&] { return gen__str_get_char("  \xA4\xA2z", &ch, &rest); });
    EXPECT_EQ(o.status, 0);
    expect_one_report(o.err, "len==1", kTokensFile);
    // Only the first byte of the character fits into the char, but rest moves past both bytes, so
    // the scan goes on at 'z' and not in the middle of a character. The call succeeds in spite of
    // the report.
    EXPECT_EQ(ch, '\xA4');
    EXPECT_STREQ(rest, "z");
}

TEST(StrWords, GetStringAndGetStringQuote)
{
    struct Case {
        bool quote;
        const char *text;
        int out_len;
        int status;
        const char *word;
        const char *rest;
    };
    // The length leaves out the terminator: "word" fits into 4, and the buffer needs one byte
    // more. The plain form skips white space and reads up to the next. The quote form skips
    // leading quotes, reads to the next quote and drops that one, so "  'a'" gives the two blanks
    // first, since they come before any quote.
    const Case cases[] = {
        {false, "  word rest", 10, 0, "word", " rest"},
        {false, "  word rest", 4, 0, "word", " rest"},
        {false, "  word rest", 3, GEN_STR_FAILED, nullptr, nullptr},
        {false, "", 5, 0, "", ""},
        {false, "   ", 5, 0, "", ""},
        {false, "\tab\ncd", 5, 0, "ab", "\ncd"},
        {true, "'it is' rest", 10, 0, "it is", " rest"},
        {true, "''x'", 10, 0, "x", ""},
        {true, "no quotes", 10, 0, "no quotes", ""},
        {true, "'open", 10, 0, "open", ""},
        {true, "  'a'", 10, 0, "  ", "a'"},
        {true, "'toolong'", 3, GEN_STR_FAILED, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        char out[16] = "unset";
        const char *rest = "unset";
        auto f = c.quote ? gen__str_get_string_quote : gen__str_get_string;
        Outcome o = run_captured([&] { return f(c.text, out, c.out_len, &rest); });
        EXPECT_EQ(o.status, c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(o.err, "");
            EXPECT_STREQ(out, c.word) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        } else {
            // A word that is too long is refused instead of cut, and neither the output nor rest
            // is written, so the caller can try again with a larger buffer from the same place.
            expect_one_report(o.err, "len <= ostr_len", kTokensFile);
            EXPECT_STREQ(out, "unset");
            EXPECT_STREQ(rest, "unset");
        }
    }
    const char *check = "str != ((void *)0) && ostr != ((void *)0) && ostr_len > 0";
    char out[4];
    for (auto f : {gen__str_get_string, gen__str_get_string_quote}) {
        const std::function<int()> calls[] = {
            [&] { return f(nullptr, out, 3, nullptr); },
            [&] { return f("x", nullptr, 3, nullptr); },
            [&] { return f("x", out, 0, nullptr); },
        };
        for (const auto &call : calls) {
            Outcome o = run_captured(call);
            EXPECT_EQ(o.status, GEN_STR_FAILED);
            expect_one_report(o.err, check, kTokensFile);
        }
    }
}

TEST(StrWords, SkipSpacesAndLinesFromAString)
{
    const char *rest = nullptr;
    ASSERT_EQ(gen__str_skip_spaces(" \t\n x", &rest), 0);
    EXPECT_STREQ(rest, "x");
    Outcome o = run_captured([&] { return gen__str_skip_spaces(nullptr, &rest); });
    EXPECT_EQ(o.status, GEN_STR_FAILED);
    expect_one_report(o.err, "str != ((void *)0)", kTokensFile);

    struct Case {
        const char *text;
        int max;
        int status;
        const char *line;
        const char *next;
    };
    // Here the maximum counts the terminator, in contrast to the words above: "abcdef" needs 7.
    // next is null when nothing follows, also when the newline is the last character, so it can
    // serve as the loop condition. A line that is too long leaves its first part in the buffer,
    // "abcde" for 6, and does not set next.
    const Case cases[] = {
        {"one\ntwo", 10, 0, "one", "two"},
        {"one\n", 10, 0, "one", nullptr},
        {"one", 10, 0, "one", nullptr},
        {"\nx", 10, 0, "", "x"},
        {"", 10, 0, "", nullptr},
        {"abcdef", 7, 0, "abcdef", nullptr},
        {"abcdef\nx", 6, GEN_STR_INTERNAL, "abcde", "unset"},
    };
    for (const Case &c : cases) {
        char line[16];
        const char *next = "unset";
        Outcome r = run_captured([&] { return gen__str_get_line_from_string(c.text, line, c.max, &next); });
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_STREQ(line, c.line) << c.text;
        if (c.next)
            EXPECT_STREQ(next, c.next) << c.text;
        else
            EXPECT_EQ(next, nullptr) << c.text;
        if (c.status)
            expect_one_report(r.err, "i < max_line_len", kTokensFile);
    }
}

/* ----------------------------------------------- groups, quotes, braces */

TEST(StrGroups, ParseGroupParen)
{
    struct Case {
        const char *text;
        const char *open;
        const char *close;
        int name_len, value_len;
        int status;
        const char *name, *value;
        int rest;  // offset of *p afterwards
    };
    // On success rest lies behind the closing character; on failure the pointer has not moved. In
    // "(size = (3 4) )rest" the inner pair is balanced, so the value goes on to the second ')',
    // keeps its trailing blank, and ends the group at offset 15. Closing characters inside double
    // quotes do not count.
    const Case cases[] = {
        {"(a=1)", "(", ")", 10, 10, 0, "a", "1", 5},
        {"x", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"   ", "(", ")", 10, 10, 0, nullptr, nullptr, 0},
        {"", "(", ")", 10, 10, 0, nullptr, nullptr, 0},
        {"(size = (3 4) )rest", "(", ")", 10, 10, 0, "size", "(3 4) ", 15},
        {"  ( name = \"a ) b\" ) (n=2)", "(", ")", 10, 10, 0, "name", "\"a ) b\" ", 20},
        {"(a=1", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"(a = (1 2)", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"(a=\"x)", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"( a ", "(", ")", 10, 10, 0, "a", "", 4},
        {"(abcdefgh=1)", "(", ")", 4, 10, 1, nullptr, nullptr, 0},
        {"(a=12345)", "(", ")", 10, 3, 1, nullptr, nullptr, 0},
        {"(a=123)", "(", ")", 10, 3, 0, "a", "123", 7},
        {"(v=[1,(2)])x", "([", ")]", 10, 10, 0, "v", "[1,(2)]", 11},
        {"(v=[1])", "(", ")", 10, 10, 0, "v", "[1]", 7},
        {"(v=1])", "([", ")]", 10, 10, 1, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        const char *p = c.text;
        char name[16] = "unset", value[16] = "unset";
        EXPECT_EQ(gen__str_parse_group_paren(&p, c.open, c.close, name, c.name_len, value, c.value_len), c.status)
            << c.text;
        // A text of blanks succeeds without a group and without moving the pointer. A loop over
        // groups therefore cannot rely on the status alone to end when blanks follow the last
        // group.
        EXPECT_EQ(p - c.text, c.rest) << c.text;
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.text;
            EXPECT_STREQ(value, c.value) << c.text;
        }
    }
    // Groups one after another.
    const char *p = "(a=1) (b = two)(c=\"3\")";
    std::vector<std::pair<std::string, std::string>> groups;
    char name[8], value[8];
    // Each call moves p behind one group, and the blanks between groups are skipped by the next
    // call. The lengths of 7 leave one byte of each array for the terminator.
    while (*p) {
        ASSERT_EQ(gen__str_parse_group(&p, name, 7, value, 7), 0);
        groups.emplace_back(name, value);
    }
    EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "two"}, {"c", "\"3\""}}));
    Outcome o = run_captured([&] { return gen__str_parse_group(nullptr, name, 7, value, 7); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    EXPECT_EQ(gentest::count_of(o.err, ") at gen_str_tokens.cpp"), 1) << o.err;
}

TEST(StrGroups, ProcessQuote)
{
    struct Case {
        const char *text;
        char q, q_new, inner, esc;
        const char *result;
    };
    // Quotes q are exchanged for q_new, and a q_new found inside such quotes becomes inner so that
    // it does not end them early. Outside quotes it stays. In the first row both changes happen:
    // the outer quotes become single ones and the apostrophe a double one.
    const Case cases[] = {
        {"say \"it's\" ok", '"', '\'', '"', '\\', "say 'it\"s' ok"},
        {"a\\\"b\"c", '"', '\'', '"', '\\', "a\\'b'c"},  // q is not esc: no escaping
        {"'it''s'", '\'', '"', '\'', '\'', "\"it\"'s\""},
        {"it's", '"', '\'', '"', '\\', "it's"},  // q_new outside quotes stays
        {"x\\\\'a'", '\'', '"', '\'', '\\', "x\\\\\"a\""},
        {"\"a\" \"b\"", '"', '\'', '"', '\\', "'a' 'b'"},
        {"", '"', '\'', '"', '\\', ""},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        EXPECT_EQ(gen__str_process_quote(buf.data(), c.q, c.q_new, c.inner, c.esc), 0);
        // Compares the whole std::string, whose length is fixed, and not just the text up to a
        // terminator. The replacement is character for character, so the length stays the same.
        EXPECT_EQ(buf, c.result) << c.text;
    }
    EXPECT_EQ(gen__str_process_quote(nullptr, '"', '\'', '"', '\\'), 0);
}

TEST(StrGroups, AddQuotesAndRemoveBraces)
{
    struct Quote {
        const char *src, *dst;
        int ret;
    };
    // The return value is the index of the closing quote, one less than the length: "abc" becomes
    // five characters and returns 4. Each quote inside the text gets a backslash in front, so the
    // destination may need twice the source length plus three bytes.
    const Quote quotes[] = {
        {"say \"hi\"", "\"say \\\"hi\\\"\"", 11},
        {"", "\"\"", 1},
        {"abc", "\"abc\"", 4},
        {"\"", "\"\\\"\"", 3},
    };
    for (const Quote &q : quotes) {
        char dst[64];
        EXPECT_EQ(gen__str_add_quotes(q.src, dst), q.ret) << q.src;
        EXPECT_STREQ(dst, q.dst);
    }

    struct Brace {
        const char *text, *braces, *result;
    };
    // Null or empty braces mean double quotes. The two ends are looked at independently, so a
    // brace on one side alone is removed as well, and just one layer is taken off: "((x))" keeps
    // its inner pair. A single opening brace leaves an empty text.
    const Brace braces[] = {
        {"\"abc\"", nullptr, "abc"}, {"\"abc", nullptr, "abc"}, {"abc\"", "", "abc"},
        {"\"", nullptr, ""},         {"", nullptr, ""},         {"(x)", "()", "x"},
        {"(x)", nullptr, "(x)"},     {"x", "()", "x"},          {"((x))", "()", "(x)"},
        {"(", "()", ""},
    };
    gen_mem_info before = mem_now();
    for (const Brace &b : braces) {
        char *out = nullptr;
        // The source is not changed; the result is a new block for the caller to free. Without a
        // source the output becomes null and the call still succeeds.
        ASSERT_EQ(gen__str_remove_braces(b.text, &out, b.braces), 0);
        EXPECT_STREQ(out, b.result) << b.text;
        GEN_FREE(out);
    }
    expect_same_memory(before, mem_now());
    char *out = reinterpret_cast<char *>(5000);
    EXPECT_EQ(gen__str_remove_braces(nullptr, &out, nullptr), 0);
    EXPECT_EQ(out, nullptr);
    gentest::MemFail fail(1);
    Outcome o = run_captured([&] { return gen__str_remove_braces("x", &out, nullptr); });
    EXPECT_EQ(o.status, GEN_STR_NOMEM);
    expect_one_report(o.err, "*new_str != ((void *)0)", kTokensFile);
}

/* -------------------------------------------------------------- rewriting */

TEST(StrRewrite, SubstInsertAndSubstNl)
{
    char text[] = "a.b.c";
    EXPECT_EQ(gen__str_subst(text, '.', '/'), text);
    EXPECT_STREQ(text, "a/b/c");
    EXPECT_EQ(gen__str_subst(nullptr, 'a', 'b'), nullptr);

    struct Ins {
        const char *source;
        int index;
        const char *insert, *result;
    };
    // The index may be anything from 0 to the length inclusive, and the length itself means
    // appending. One more, 4 for "abc", is among the refused calls below.
    const Ins inserts[] = {
        {"abcdef", 2, "XY", "abXYcdef"},
        {"abcdef", 0, "XY", "XYabcdef"},
        {"abcdef", 6, "XY", "abcdefXY"},
        {"", 0, "", ""},
    };
    for (const Ins &i : inserts) {
        char *out = nullptr;
        ASSERT_EQ(gen__str_insert(i.source, i.index, i.insert, &out), 0);
        EXPECT_STREQ(out, i.result);
        GEN_FREE(out);
    }
    char *out = reinterpret_cast<char *>(5000);
    struct Bad {
        std::function<int()> call;
        const char *text;
    };
    const Bad bads[] = {
        {[&] { return gen__str_insert("abc", 4, "x", &out); }, "index <= ((source)?(int)strlen(source):0)"},
        {[&] { return gen__str_insert("abc", -1, "x", &out); }, "index >= 0"},
        {[&] { return gen__str_insert(nullptr, 0, "x", &out); }, "((ullong)(source) > 1000)"},
        {[&] { return gen__str_insert("abc", 0, nullptr, &out); }, "((ullong)(insert) > 1000)"},
        {[&] { return gen__str_insert("abc", 0, "x", nullptr); }, "((ullong)(updated_p) > 1000)"},
        {[&] { return gen__str_subst_nl(nullptr, &out); }, "((ullong)(text) > 1000) && ((ullong)(new_str) > 1000)"},
    };
    for (const Bad &b : bads) {
        Outcome o = run_captured(b.call);
        EXPECT_EQ(o.status, GEN_STR_INTERNAL) << b.text;
        expect_one_report(o.err, b.text, kTokensFile);
    }
    // None of the six refused calls has written to the output, so the pointer still has its
    // starting value.
    EXPECT_EQ(out, reinterpret_cast<char *>(5000));

    for (auto [in, expected] : {std::pair{"a\nb\n", "a\\nb\\n"}, {"", ""}, {"plain", "plain"}}) {
        ASSERT_EQ(gen__str_subst_nl(in, &out), 0);
        EXPECT_STREQ(out, expected);
        GEN_FREE(out);
    }
}

TEST(StrRewrite, ReplaceSubst)
{
    struct Case {
        std::string source, s1, s2, result;
    };
    const std::string long_head(5000, 'h');
    // The search goes from left to right and continues behind the replacement: "-" can become "--"
    // without being found again, and "aaa" gives one match of "aa" and a remaining 'a'. An empty
    // search text changes nothing. The long rows make the result outgrow its first buffer.
    const Case cases[] = {
        {"a-b-c", "-", "--", "a--b--c"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "x", "y", "abc"},
        {"", "a", "b", ""},
        {"abc", "", "z", "abc"},
        {"xyx", "x", "", "y"},
        {long_head + "-" + long_head, "-", "+", long_head + "+" + long_head},
        {"a", "a", std::string(30000, 'w'), std::string(30000, 'w')},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(gen__str_replace_subst(c.source.c_str(), c.s1.c_str(), c.s2.c_str(), &out), 0);
        EXPECT_EQ(std::string(out), c.result) << c.source.substr(0, 20);
        GEN_FREE(out);
    }
    // Only the result is the caller's: the builder stays with the module.
    char *out = nullptr;
    // The first call may still allocate the module's builder, so it is made before the memory is
    // measured. After that a call and the release of its result have to leave the totals as they
    // were.
    gen__str_replace_subst("a-b", "-", "+", &out);
    GEN_FREE(out);
    gen_mem_info before = mem_now();
    gen__str_replace_subst("a-b", "-", "+", &out);
    GEN_FREE(out);
    expect_same_memory(before, mem_now());
    Outcome o = run_captured([&] { return gen__str_replace_subst("a", nullptr, "b", &out); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    EXPECT_EQ(gentest::count_of(o.err, ") at gen_str_tokens.cpp"), 1) << o.err;
}

TEST(StrRewrite, BreakLong)
{
    struct Case {
        const char *text;
        int lmax;
        const char *result;
    };
    // A line may have lmax characters. The last blank that keeps to this becomes a newline; if
    // there is none, "-" and a newline are inserted. With 9, "one two three" is too long, so the
    // break falls after "two", and "three four" with 10 characters is broken again. Existing
    // newlines start the count afresh.
    const Case cases[] = {
        {"aaaa bbbb", 6, "aaaa\nbbbb"},
        {"aaaaaaaa", 6, "aaaaaa-\naa"},
        {"aaaaaa bbb", 6, "aaaaaa\nbbb"},
        {"ab cd ef gh", 5, "ab cd\nef gh"},
        {"short\nlines ok", 6, "short\nlines\nok"},
        {"abc", 1, "a-\nb-\nc"},
        {"abc", 3, "abc"},
        {"", 4, ""},
        {"one two three four", 9, "one two\nthree\nfour"},
    };
    for (const Case &c : cases) {
        // The text grows in place when words are split: "abc" with lmax 1 becomes seven
        // characters. The caller has to provide that room, as the function gets no buffer size.
        char buf[64] = {};
        strcpy(buf, c.text);
        EXPECT_EQ(gen__str_break_long(buf, c.lmax), 0);
        EXPECT_STREQ(buf, c.result) << c.text << " / " << c.lmax;
    }
    char buf[] = "unchanged text";
    Outcome o = run_captured([&] { return gen__str_break_long(buf, 0); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    expect_one_report(o.err, "lmax > 0", kTokensFile);
    EXPECT_STREQ(buf, "unchanged text");
}

/* ----------------------------------------------------- multibyte texts */

TEST(StrTokensMultibyte, TrailBytesAreNotDelimitersOrQuotes)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
    // 0x95 0x5C is one Shift_JIS character whose second byte is '\'.
    std::string text = "\x95\x5C\\x";
    std::string buf = text;
    Strings got;
    for (char *t = gen__str_tok(buf.data(), '\\'); t; t = gen__str_tok(nullptr, '\\'))
        got.emplace_back(t);
    EXPECT_EQ(got, (Strings{"\x95\x5C", "x"}));
    // The text has a real backslash on each side of the kanji and one more before 'x'. Reading the
    // kanji's second byte as a delimiter would cut the character in half and add a field.
    EXPECT_EQ(split(gen__str_list_complete_text, "\\\x95\x5C\\\\x", "\\"), (Strings{"", "\x95\x5C", "", "x"}));
    char sub[] = "\x95\x5C\\";
    gen__str_subst(sub, '\\', '/');
    EXPECT_STREQ(sub, "\x95\x5C/");
}

TEST(StrTokensMultibyte, BreakLongCountsCharacters)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.EUC-JP");
    char buf[64] = "\xA4\xA2\xA4\xA2\xA4\xA2";
    ASSERT_EQ(gen__str_break_long(buf, 2), 0);
    // With lmax 2 the line holds two characters, which are four bytes. The "-" and the newline
    // come after the second whole character.
    EXPECT_STREQ(buf, "\xA4\xA2\xA4\xA2-\n\xA4\xA2");
}

/* ------------------------------------------ wildcard and pattern comparison */

TEST(StrPattern, WildcardCases)
{
    struct Case { const char *text, *pattern; int want; };
    // The pattern has to cover the whole text, case is ignored, and blanks and tabs around both
    // are removed first. Pieces may not overlap: "ab" fails against "*ab*b", because the 'b' is
    // used up by the first piece, and "aba" is too short for "ab*ab". A text too short for its
    // pieces must not match.
    const Case cases[] = {
        {"Report.TXT", "*.txt", 1}, {"report.txt.bak", "*.txt", 0},
        {"abc", "a*", 1}, {"xabc", "a*", 0},
        {"abc", "**", 1}, {"abc", " abc ", 1}, {" abc\t", "ABC", 1},
        {"a1b2c", "a*b*c", 1}, {"a1b2", "a*b*c", 0},
        // The last piece ends the text, after the previous piece's match.
        {"banana", "*ana", 1}, {"aaa", "*aa", 1}, {"ab", "*ab*b", 0}, {"abcb", "*b*b", 1},
        {"abab", "a*ab", 1}, {"aba", "ab*ab", 0},
        // Stars are noted after trimming.
        {"top.gbr", " *.gbr", 1}, {"top.gbr", "top* ", 1}, {"xtop", " top*", 0},
        {"", "", 1}, {"", "*", 1}, {"x", "", 0}, {"", "a*", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_cmp_w(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
}

TEST(StrPattern, WildcardLimits)
{
    std::string big(7000, 'a');
    auto o = gentest::run_captured([&] { return gen__str_cmp_w("a", big.c_str()); });
    EXPECT_EQ(o.status, 0);
    gentest::expect_one_report(o.err, "wild_len < sizeof(my_wild)", "gen_str_pattern.cpp");
    o = gentest::run_captured([&] { return gen__str_cmp_w(big.c_str(), "*"); });
    EXPECT_EQ(o.status, 0);
    gentest::expect_one_report(o.err, "text_len < sizeof(my_text)", "gen_str_pattern.cpp");
    // One byte less makes 6999, which is below the buffer size and is compared normally. So the
    // longest text has 6999 bytes, and anything above counts as no match, with a report.
    big.pop_back();
    EXPECT_EQ(gen__str_cmp_w(big.c_str(), "*A"), 1);
}

// The one-pattern list runs the general matcher on the same copies, so it
// must agree with gen__str_cmp_w on every pattern that is not empty:
// random texts and patterns over a small alphabet, short ones (kept ready
// between calls) and long ones (prepared on every call).
TEST(StrPattern, WildcardAgreesWithTheListForm)
{
    const char alphabet[] = "abAB*. \t";
    unsigned seed = 12345;
    // A small generator with a fixed start value, so a failure shows up again in the next run with
    // the same text. The upper bits are used, since the low bits of such a generator repeat after
    // a few steps.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 20000; ++round) {
        std::string text, pattern;
        for (size_t n = next() % 12; n > 0; --n)
            text += alphabet[next() % 4 + (next() % 3 == 0 ? 5 : 0)];
        // The length starts at 1, because an empty list matches everything while an empty pattern
        // does not. Every tenth round allows up to 45 characters. The alphabet has no semicolon,
        // so the list form sees one single pattern.
        size_t plen = 1 + next() % (round % 10 == 0 ? 45 : 8);
        for (size_t n = plen; n > 0; --n)
            pattern += alphabet[next() % (sizeof alphabet - 1)];
        // The second pass meets the pattern left by the first, so both the preparing and the reuse
        // of a kept pattern are compared.
        for (int twice = 0; twice < 2; ++twice)
            ASSERT_EQ(gen__str_cmp_w(text.c_str(), pattern.c_str()), gen__str_cmp_wl(text.c_str(), pattern.c_str()))
                << "'" << text << "' / '" << pattern << "'";
    }
}

// The thread's last pattern is kept ready: a caller's buffer changed in
// place, patterns that take the prefix and suffix shortcuts, pieces of 16
// bytes and more, and patterns of the length where keeping them stops.
TEST(StrPattern, WildcardKeptPatternFollowsChanges)
{
    char pat[] = "*.gbr";
    EXPECT_EQ(gen__str_cmp_w("top.GBR", pat), 1);
    // The buffer keeps its address while its contents change. A kept pattern recognised by its
    // address alone would still answer for "*.gbr", so the library has to compare the text of the
    // pattern.
    pat[4] = 'l';
    EXPECT_EQ(gen__str_cmp_w("top.GBR", pat), 0);
    EXPECT_EQ(gen__str_cmp_w("top.GBL", pat), 1);
    pat[0] = 't';
    pat[1] = 'o';
    pat[2] = 'p';
    pat[3] = '*';
    pat[4] = '\0';
    EXPECT_EQ(gen__str_cmp_w("TOP.gbr", pat), 1);
    EXPECT_EQ(gen__str_cmp_w("xtop", pat), 0);
    struct Case { const char *text, *pattern; int want; };
    const Case cases[] = {
        {"to", "top*", 0}, {"top", "top*", 1}, {"", "top*", 0}, {"tOp", " top* ", 1},
        {"a.gbr", "*.gbr", 1}, {"gbr", "*.gbr", 0}, {".gbr", "*.gbr", 1}, {"x.gbr ", "*.gbr", 0},
        {"ABCDEFGHIJKLMNOP.x", "abcdefghijklmnop*", 1}, {"ABCDEFGHIJKLMNO", "abcdefghijklmnop*", 0},
        {"x.ABCDEFGHIJKLMNOP", "*abcdefghijklmnop", 1}, {"BCDEFGHIJKLMNOP", "*abcdefghijklmnop", 0},
        {"ABCDEFGHIJKLMNOPQ.x", "abcdefghijklmnopq*", 1}, {"x.ABCDEFGHIJKLMNOPQ", "*abcdefghijklmnopq", 1},
        {"x.ABCDEFGHIJKLMNOPQ", "*bcdefghijklmnopq", 1}, {"x.ABCDEFGHIJKLMNOPQ", "*cdefghijklmnopq", 1},
        {"0123456789012345678901234567890", "0123456789012345678901234567890", 1},
        {"01234567890123456789012345678901", "01234567890123456789012345678901", 1},
        {"0123456789012345678901234567890x", "0123456789012345678901234567890*", 1},
        {"a", "*", 1}, {"a", "***", 1}, {"ab", "*a*", 1}, {"ba", "*a", 1}, {"ab", "a*b", 1},
        {"Report.TXT", "*.txt", 1}, {"Report.TXT", "*.txt", 1}, {"report.txt.bak", "*.txt", 0},
    };
    for (const Case &c : cases)
        for (int twice = 0; twice < 2; ++twice)
            EXPECT_EQ(gen__str_cmp_w(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
    // The limit report still comes with a kept pattern.
    EXPECT_EQ(gen__str_cmp_w("a", "*a"), 1);
    auto o = gentest::run_captured([] { return gen__str_cmp_w(std::string(7000, 'a').c_str(), "*a"); });
    EXPECT_EQ(o.status, 0);
    gentest::expect_one_report(o.err, "text_len < sizeof(my_text)", "gen_str_pattern.cpp");
}

// Each thread keeps its own pattern: threads that alternate between two
// patterns get the same answers as one thread.
TEST(StrPattern, WildcardPatternsOfSeveralThreads)
{
    const char *texts[] = {"top.gbr", "bot.drl", "TOP_1.DRL", "drill_12.drl", "x"};
    const char *patterns[] = {"*.gbr", "top*", "*drill*_1*.drl", "*.drl", "*_1*"};
    // The expected answers are worked out on one thread before the others start, and are only read
    // afterwards.
    int want[5][5];
    for (int t = 0; t < 5; ++t)
        for (int p = 0; p < 5; ++p)
            want[t][p] = gen__str_cmp_w(texts[t], patterns[p]);
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20000; ++round) {
                // The pattern changes with every round and the text every five rounds, so 25
                // rounds go through all combinations, and the start differs by k from thread to
                // thread. Each thread writes to its own counter, which needs no lock, and the
                // counters are read after the threads have been joined.
                int p = (round + k) % 5, t = (round / 5 + k) % 5;
                if (gen__str_cmp_w(texts[t], patterns[p]) != want[t][p])
                    ++bad[k];
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// Texts and patterns that end right before an inaccessible page: the wide
// reads of the shortcuts must stay in the page.
TEST(StrPattern, WildcardAtAGuardPage)
{
    GuardedPage pat_page, text_page;
    std::vector<char> ordinary(64);
    for (const char *pattern : {"*.gbr", "top*", "*drill*_1*.drl", "top.gbr", "*", "*abcdefghijklmnop"}) {
        const size_t plen = strlen(pattern);
        char *p = pat_page.end() - plen - 1;
        memcpy(p, pattern, plen + 1);
        for (const char *text : {"", "t", "top", "top.gbr", "TOP_DRILL_1.DRL", "drill_1.drl", "a.GBR", "x.gbrx",
                                 "x.ABCDEFGHIJKLMNOP"}) {
            const size_t tlen = strlen(text);
            char *t = ordinary.data() + 8;
            memcpy(t, text, tlen + 1);
            // The expected value comes from the list form, with the text in ordinary memory, so
            // the three comparisons below differ in the placement of text and pattern alone: first
            // the pattern at the guard, then the text, then both.
            const int want = gen__str_cmp_wl(t, pattern);
            EXPECT_EQ(gen__str_cmp_w(t, p), want) << text << " / " << pattern;
            char *tg = text_page.end() - tlen - 1;  // ending at the guard
            memcpy(tg, text, tlen + 1);
            EXPECT_EQ(gen__str_cmp_w(tg, pattern), want) << text << " / " << pattern;
            EXPECT_EQ(gen__str_cmp_w(tg, p), want) << text << " / " << pattern;
        }
    }
}

TEST(StrPattern, ListCases)
{
    struct Case { const char *text, *list; int want; };
    // An empty entry between two others matches an empty text, also one of blanks, but not "c". A
    // list without any pattern, empty or just semicolons, matches everything. Blanks around an
    // entry are ignored.
    const Case cases[] = {
        {"top.gbr", "*.drl;*.gbr", 1}, {"top.gbr", "*.drl; *.gbr", 1}, {"top.GBR", ";;*.drl;*.gbr;", 1},
        {"top.txt", "*.drl;*.gbr", 0}, {"x", "", 1}, {"x", ";;", 1}, {"", "a;;b", 1},
        {"  ", "a;;b", 1}, {"c", "a;;b", 0}, {"b", "a;;b", 1}, {"a", "a;", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__str_cmp_wl(c.text, c.list), c.want) << c.text << " / " << c.list;
    std::string big(200, ';');
    auto o = gentest::run_captured([&] { return gen__str_cmp_wl("a", big.c_str()); });
    EXPECT_EQ(o.status, 0);
    gentest::expect_one_report(o.err, "list_len < sizeof(my_list)", "gen_str_pattern.cpp");
    o = gentest::run_captured([&] { return gen__str_cmp_wl(std::string(200, 'a').c_str(), "*"); });
    gentest::expect_one_report(o.err, "text_len < sizeof(my_text)", "gen_str_pattern.cpp");
}

TEST(StrPattern, TokenizerScanOfTheCallerSurvives)
{
    char buf[] = "a,b,c";
    // The matcher cuts patterns and lists into pieces while the caller is in the middle of its own
    // scan. It must not use the same tokenizer state, or the last call would not return "b".
    char *t = gen__str_strtok(buf, ",");
    ASSERT_STREQ(t, "a");
    EXPECT_EQ(gen__str_cmp_w("x1y2", "x*y*"), 1);
    EXPECT_EQ(gen__str_cmp_wl("q.gbr", "*.drl;*.gbr"), 1);
    EXPECT_STREQ(gen__str_strtok(nullptr, ","), "b");
}

TEST(StrPattern, PatternOrExpression)
{
    struct Case { const char *text, *pattern; int want; };
    // A leading '~' marks a regular expression, which is case-sensitive; anything else is a
    // wildcard pattern without regard to case. Null and empty patterns match everything, and an
    // expression that cannot be compiled matches nothing. The last row appears twice so that the
    // second call meets the remembered expression.
    const Case cases[] = {
        {"ABC", "~^A.C$", 1}, {"abc", "~^A.C$", 0}, {"ABC", "abc", 1}, {"abc", nullptr, 1},
        {"abc", "", 1}, {"abc", "*", 1}, {"Layer_1.GBR", "*.gbr", 1}, {"x", "~(", 0},
        {"top_12", "~^[a-z]+_[0-9]+$", 1}, {"top_12", "~^[a-z]+_[0-9]+$", 1},
    };
    for (const Case &c : cases) {
        gentest::FdCapture quiet(2);
        EXPECT_EQ(gen__str_cmp_reg(c.text, c.pattern), c.want) << c.text << " / " << (c.pattern ? c.pattern : "null");
    }
    // A failed compile is not remembered: the same bad pattern reports
    // again, and a good one after it works.
    auto o = gentest::run_captured([] { return gen__str_cmp_reg("x", "~a**"); });
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("gen_regexp: nested *?+"), std::string::npos);
    o = gentest::run_captured([] { return gen__str_cmp_reg("x", "~a**"); });
    EXPECT_NE(o.err.find("gen_regexp: nested *?+"), std::string::npos);
    EXPECT_EQ(gen__str_cmp_reg("xa", "~a"), 1);
    // Longer than the cache: compiled on every call, still right.
    std::string long_re = "~^" + std::string(80, 'q') + "$";
    EXPECT_EQ(gen__str_cmp_reg(std::string(80, 'q').c_str(), long_re.c_str()), 1);
    EXPECT_EQ(gen__str_cmp_reg(std::string(79, 'q').c_str(), long_re.c_str()), 0);
}

TEST(StrPattern, IsWild)
{
    EXPECT_EQ(gen__str_is_wild("abc"), 0);
    EXPECT_EQ(gen__str_is_wild("~x"), 1);
    EXPECT_EQ(gen__str_is_wild("a*"), 1);
    // An empty or missing pattern counts as wild, which agrees with gen__str_cmp_reg, where both
    // match any text.
    EXPECT_EQ(gen__str_is_wild(""), 1);
    EXPECT_EQ(gen__str_is_wild(nullptr), 1);
}

TEST(StrPatternMultibyte, PiecesMatchWholeCharacters)
{
    // In single-byte mode the second byte is a letter of its own; the
    // pattern kept from that call must not carry over to multibyte mode.
    EXPECT_EQ(gen__str_cmp_w("x\x83\x41", "*a"), 1);
    GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
    // 0x83 0x41 is one character whose second byte is 'A' ('a' when
    // lower-cased would be wrong): the suffix "a" must not match it.
    EXPECT_EQ(gen__str_cmp_w("x\x83\x41", "*a"), 0);
    EXPECT_EQ(gen__str_cmp_w("x\x83\x41" "A", "*a"), 1);
    EXPECT_EQ(gen__str_cmp_w("\x95\x5C.TXT", "*.txt"), 1);
}

/* ----------------------------------------------- number and date conversion */

TEST(StrNumber, DecimalReader)
{
    struct Case { const char *text; int status; double value; const char *rest; };
    // A sign inside ends the number, so "3-4" leaves "-4". A lone "-" is accepted as 0. rest is
    // null when nothing follows, and it is set after a failure too: "1.2.3" points to ".3", while
    // the value keeps its old contents.
    const Case cases[] = {
        {" -12.5x", 0, -12.5, "x"}, {"3-4", 0, 3, "-4"}, {"-", 0, 0, nullptr},
        {"1.2.3", 3, 0, ".3"}, {"  42 rest", 0, 42, " rest"}, {"abc", 3, 0, "abc"},
        {"", 3, 0, nullptr}, {"+7", 0, 7, nullptr}, {".25", 0, 0.25, nullptr},
    };
    for (const Case &c : cases) {
        double v = 99;
        const char *rest = "unset";
        EXPECT_EQ(gen__str_get_double(c.text, &v, &rest), c.status) << c.text;
        if (c.status == 0)
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        else
            EXPECT_EQ(v, 99) << c.text;
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.text;
        else
            EXPECT_EQ(rest, nullptr) << c.text;
    }
}

TEST(StrNumber, NumberExtentReaderLeavesTextAlone)
{
    struct Case { const char *text; int status; double value; const char *rest; };
    // An exponent is taken only if it is complete, so "1e" reads as 1 and leaves "e". In contrast
    // to the reader above, a lone "-" is an error, and after an error rest is the whole text with
    // its blanks.
    const Case cases[] = {
        {"1e", 0, 1, "e"}, {"-.5E+2x", 0, -50, "x"}, {"  +3.25", 0, 3.25, nullptr},
        {"  x", 3, 0, "  x"}, {"1e-2 z", 0, 0.01, " z"}, {"-", 3, 0, "-"},
    };
    for (const Case &c : cases) {
        std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
        double v = 99;
        const char *rest = "unset";
        EXPECT_EQ(gen__str_get_double_adv(buf.data(), &v, &rest), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
        if (c.rest) {
            EXPECT_STREQ(rest, c.rest) << c.text;
        } else {
            EXPECT_EQ(rest, nullptr) << c.text;
        }
        EXPECT_STREQ(buf.data(), c.text);
    }
    // A read-only text is read, not written.
    long page = sysconf(_SC_PAGESIZE);
    char *ro = (char *)mmap(nullptr, (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(ro, MAP_FAILED);
    strcpy(ro, "2.5e3 tail");
    // With write access removed, a reader that placed a terminator behind the number for a moment
    // and put the character back would fault here. The comparison in the loop above could not
    // notice such a temporary change.
    ASSERT_EQ(mprotect(ro, (size_t)page, PROT_READ), 0);
    double v = 0;
    const char *rest = nullptr;
    EXPECT_EQ(gen__str_get_double_adv(ro, &v, &rest), 0);
    EXPECT_EQ(v, 2500);
    EXPECT_STREQ(rest, " tail");
    munmap(ro, (size_t)page);
}

TEST(StrNumber, IntegerTests)
{
    struct Case { const char *text; int is_int; int value; };
    // The whole range of int is accepted, both ends included, and one more is not an integer.
    // Characters are checked by kind and not by place, so "--5" and "5-3" pass and yield 0 and 5.
    // If the text is no integer, the call still succeeds and the value is left alone.
    const Case cases[] = {
        {"12a", 0, 0}, {"--5", 1, 0}, {"-42", 1, -42}, {"", 0, 0}, {"2147483647", 1, INT_MAX},
        {"-2147483648", 1, INT_MIN}, {"2147483648", 0, 0}, {"99999999999", 0, 0}, {"5-3", 1, 5},
    };
    for (const Case &c : cases) {
        int v = 7, is = 9;
        EXPECT_EQ(gen__str_get_int(c.text, &v, &is), 0);
        EXPECT_EQ(is, c.is_int) << c.text;
        EXPECT_EQ(v, c.is_int ? c.value : 7) << c.text;
        int32_t l = 7;
        EXPECT_EQ(gen__str_get_long(c.text, &l, &is), 0);
        EXPECT_EQ(is, c.is_int) << c.text;
    }
    auto o = gentest::run_captured([] { int v, i; return gen__str_get_int(nullptr, &v, &i); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    gentest::expect_one_report(o.err,
                               "((ullong)(str) > 1000) && ((ullong)(i_p) > 1000) && ((ullong)(is_int_p) > 1000)",
                               "gen_str_number.cpp");

    int v = 0;
    const char *rest = nullptr;
    EXPECT_EQ(gen__str_get_int_adv("  17 next", &v, &rest), 0);
    EXPECT_EQ(v, 17);
    EXPECT_STREQ(rest, " next");
    o = gentest::run_captured([&] { return gen__str_get_int_adv("x1", &v, &rest); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    gentest::expect_one_report(o.err, "is_int", "gen_str_number.cpp");
    unsigned u = 0;
    EXPECT_EQ(gen__str_get_uint_adv(" 4000000000 x", &u, &rest), 0);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(gen__str_get_uint_adv("abc", &u, &rest), GEN_STR_INTERNAL);
    // 4294967296 is 2^32, one above the largest unsigned value, and is refused instead of wrapping
    // to 0. 4000000000 above shows that values beyond INT_MAX are read correctly.
    EXPECT_EQ(gen__str_get_uint_adv("4294967296", &u, &rest), GEN_STR_INTERNAL);
}

TEST(StrNumber, CheckNum)
{
    // The second argument allows a decimal point; with 0, "1.5" is refused. A point at the end
    // passes after two digits, as in "12.", but not in "5." or "+5.", and a point at the start is
    // refused.
    for (const char *yes : {"5", "+5", "12", "1.5", "12.", "+1.5", "-123"})
        EXPECT_TRUE(gen__str_check_num(yes, 1)) << yes;
    for (const char *no : {"+", ".5", "5.", "+5.", "", "1a", "1.2.3", "5+"})
        EXPECT_FALSE(gen__str_check_num(no, 1)) << no;
    EXPECT_FALSE(gen__str_check_num("1.5", 0));
}

TEST(StrNumber, IntegerTexts)
{
    // The values lie on both sides of changes in the number of digits, such as 9999 and 10000, and
    // at the ends of the range. snprintf supplies the reference. For INT_MIN the form without sign
    // has to give 2147483648, which does not fit an int, so negating the value as int is not
    // enough.
    for (int v : {0, 7, -1, 9999, 10000, -12345, 123456789, INT_MAX, INT_MIN, -10000, 100000000}) {
        char out[16], ref[16];
        int len = -1;
        ASSERT_EQ(gen__str_int2str(v, out, &len), 0);
        snprintf(ref, sizeof ref, "%d", v);
        EXPECT_STREQ(out, ref);
        EXPECT_EQ(len, (int)strlen(ref));
        ASSERT_EQ(gen__str_int2str_abs(v, out, &len), 0);
        EXPECT_STREQ(out, ref[0] == '-' ? ref + 1 : ref);
        EXPECT_EQ(len, (int)strlen(out));
    }
    char out[16];
    EXPECT_EQ(gen__str_int2str(-5, out, nullptr), 0);
    EXPECT_STREQ(out, "-5");
}

TEST(StrNumber, FixedDecimals)
{
    struct Case { double v; int dec; int strip; const char *want; };
    // With no decimals the value is cut towards zero, 2.7 to 2 and -2.7 to -2; with decimals it is
    // rounded, halves away from zero. 1.005 is stored slightly below that value and is still
    // expected as 1.01. Stripping removes trailing zeros and then the point, and a negative value
    // keeps its sign even if it rounds to "-0".
    const Case cases[] = {
        {2.7, 0, 0, "2"}, {-2.7, 0, 0, "-2"}, {1.005, 2, 0, "1.01"}, {3.1, 3, 1, "3.1"},
        {5.0, 2, 1, "5"}, {2.345, 2, 0, "2.35"}, {-0.004, 2, 0, "-0.00"}, {-0.004, 2, 1, "-0"},
        {0.0, 5, 0, "0"}, {0.05, 3, 0, "0.050"}, {9.9999, 2, 0, "10.00"},
        {5e15, 2, 0, "5000000000000000.00"}, {1e12 + 0.25, 1, 0, "1000000000000.3"},
        {-3000000000.5, 0, 0, "-3000000000"},
    };
    for (const Case &c : cases) {
        char out[48] = "junk";
        EXPECT_EQ(gen__str_double2str(c.v, c.dec, c.strip, out), 0) << c.v;
        EXPECT_STREQ(out, c.want) << c.v << " " << c.dec;
    }
    char out[48] = "junk";
    for (double bad : {__builtin_nan(""), __builtin_inf(), -__builtin_inf(), 1e19}) {
        EXPECT_EQ(gen__str_double2str(bad, 2, 0, out), GEN_STR_INTERNAL) << bad;
        // A refused value empties the output, so the "junk" from the start cannot be taken for a
        // number.
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(gen__str_double2str(1.5, 19, 0, out), GEN_STR_INTERNAL);
    char put[64];
    EXPECT_EQ(gen__str_put_double(1.5, nullptr, put), 0);
    EXPECT_STREQ(put, "1.5");
    EXPECT_EQ(gen__str_put_double(2.0, nullptr, put), 0);
    EXPECT_STREQ(put, "2");
    EXPECT_EQ(gen__str_put_double(10.0, "%.2f", put), 0);
    EXPECT_STREQ(put, "10");
    // Zeros are removed only behind a decimal point: "10.00" becomes "10", while "100" keeps both
    // of its zeros.
    EXPECT_EQ(gen__str_put_double(100.0, "%.0f", put), 0);
    EXPECT_STREQ(put, "100");
}

TEST(StrDate, ReadAndShow)
{
    // A fixed time zone for the local-time conversions.
    gentest::ScopedEnv tz("TZ", "UTC");
    // Makes the C library take up the changed TZ before the first conversion; the expected numbers
    // are midnight in UTC and would be shifted in another zone.
    tzset();
    struct Case { const char *text; int layout; int status; int64_t t; };
    // The layouts order the parts as month/day/year for 1, day/month/year for 2, day name year for
    // 3, year/month/day for 4, and without separators for 5. So "12/31/99" is valid under 1 and
    // fails under 2, where 31 would be the month. Empty, unknown and "today" texts give the codes
    // 0, -1 and -6. Dates before 1970 and days that the month lacks are refused.
    const Case cases[] = {
        {"12/31/99", 1, 0, 946598400},  {"12/31/99", 2, 1, 0},      {"5 Sept 2021", 3, 0, 1630800000},
        {"20240229", 5, 0, 1709164800}, {"2024/02/29", 4, 0, 1709164800}, {"29.02.2024", 2, 0, 1709164800},
        {"1 JAN 05", 3, 0, 1104537600}, {"02/31/2024", 1, 1, 0},    {"01/01/1969", 1, 1, 0},
        {"", 1, 0, 0},                  {"?unknown", 1, 0, -1},     {"TODAY", 1, 0, -6},
        {"12/31", 1, 1, 0},             {"0/1/2020", 1, 1, 0},      {"13/1/2020", 1, 1, 0},
    };
    for (const Case &c : cases) {
        int64_t t = 12345;
        gentest::FdCapture quiet(2);
        int st = gen__str_date2time_t(c.text, c.layout, &t);
        // The capture ends before the checks, so it takes in the messages of the conversion alone.
        quiet.stop();
        EXPECT_EQ(st, c.status) << c.text;
        EXPECT_EQ(t, c.status == 0 ? c.t : 12345) << c.text;
    }
    gen__err_ext_reset();
    int64_t t = 0;
    EXPECT_EQ(gen__str_date2time_t("5 Sop 2021", 3, &t), GEN_STR_INTERNAL);
    EXPECT_STREQ(gen__err_ext_get(GEN_STR_INTERNAL), "Unrecognized month: Sop");
    // The second failure replaces the longer message of the first without a reset in between, so
    // the text belongs to the most recent error.
    EXPECT_EQ(gen__str_date2time_t("02/31/2024", 1, &t), GEN_STR_INTERNAL);
    EXPECT_STREQ(gen__err_ext_get(GEN_STR_INTERNAL), "Cannot convert date: 02/31/2024");
    auto o = gentest::run_captured([&] { return gen__str_date2time_t("1/2/3", 6, &t); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    gentest::expect_one_report(o.err, "date_format != date_format", "gen_str_number.cpp");
    o = gentest::run_captured([&] { return gen__str_date2time_t("12/31", 1, &t); });
    gentest::expect_one_report(o.err, "status == 3", "gen_str_number.cpp");
    o = gentest::run_captured([&] { return gen__str_date2time_t("12/32/2020", 1, &t); });
    gentest::expect_one_report(o.err, "day > 0 && day <= 31", "gen_str_number.cpp");
    // A word longer than any month name is read safely.
    std::string long_word = "5 " + std::string(500, 'x') + " 2020";
    EXPECT_EQ(gen__str_date2time_t(long_word.c_str(), 3, &t), GEN_STR_INTERNAL);

    EXPECT_STREQ(gen__str_conv_date(946598400, 1, 1), "12/31/1999");
    EXPECT_STREQ(gen__str_conv_date(946598400, 1, 0), "12/31/99");
    EXPECT_STREQ(gen__str_conv_date(946598400, 2, 1), "31/12/1999");
    EXPECT_STREQ(gen__str_conv_date(946598400, 3, 1), "31 Dec 1999");
    EXPECT_STREQ(gen__str_conv_date(946598400, 4, 0), "99/12/31");
    EXPECT_STREQ(gen__str_conv_date(946598400, 5, 1), "19991231");
    // A layout number outside 1 to 5 is shown as day/month/year with a four-digit year, although
    // the last argument asks for two digits. Reading a date with an unknown layout is an error
    // instead.
    EXPECT_STREQ(gen__str_conv_date(946598400, 9, 0), "31/12/1999");
    EXPECT_STREQ(gen__str_conv_date(0, 1, 1), "");
    EXPECT_STREQ(gen__str_conv_date(-6, 1, 1), "today");
    EXPECT_STREQ(gen__str_conv_date(-2, 1, 1), "??????");
    // Each layout reads back what it shows.
    for (int layout = 1; layout <= 5; ++layout) {
        int64_t back = 0;
        // The text goes straight back through the reader under the same layout. The date is
        // February 29, so a layout that exchanged month and day would fail or give another value.
        EXPECT_EQ(gen__str_date2time_t(gen__str_conv_date(1709164800, layout, 1), layout, &back), 0);
        EXPECT_EQ(back, 1709164800) << layout;
    }
    // The time added to midnight is 13:05:09. The formats differ in the 12-hour or 24-hour clock,
    // in whether seconds are shown, and for 5 in leaving out the colons.
    EXPECT_STREQ(gen__str_conv_time(946598400 + 13 * 3600 + 5 * 60 + 9, 1), "01:05 PM");
    EXPECT_STREQ(gen__str_conv_time(946598400 + 13 * 3600 + 5 * 60 + 9, 3), "01:05:09 PM");
    EXPECT_STREQ(gen__str_conv_time(946598400 + 13 * 3600 + 5 * 60 + 9, 4), "13:05:09");
    EXPECT_STREQ(gen__str_conv_time(946598400 + 13 * 3600 + 5 * 60 + 9, 5), "130509");
    EXPECT_STREQ(gen__str_conv_time(946598400 + 13 * 3600 + 5 * 60 + 9, 2), "13:05");
    std::string now = gen__str_cur_date(1);
    // The current time cannot be known in advance, so the shape is checked: day, month name, year,
    // a point and four digits. The argument chooses between a year of four digits and one of two.
    EXPECT_TRUE(std::regex_match(now, std::regex("[0-9]{2}[A-Z][a-z]{2}[0-9]{4}\\.[0-9]{4}"))) << now;
    now = gen__str_cur_date(0);
    EXPECT_TRUE(std::regex_match(now, std::regex("[0-9]{2}[A-Z][a-z]{2}[0-9]{2}\\.[0-9]{4}"))) << now;
}

TEST(StrImgText, CheckAndSnap)
{
    struct Case { double x, y, w; int mode; int ok; double size, width; int row, weight; };
    // Mode 0 checks whether the three values already fit one of the known sizes; modes 1, 2 and 3
    // choose the nearest size by x, by y and by width. The chosen size is then written to x and y
    // alike, with the width that belongs to it, so 0.72 by x also changes a y of 0.5 to 0.7.
    // Values beyond the largest size end at the largest.
    const Case cases[] = {
        {0.72, 0.5, 10, 1, 1, 0.7, 96, 0, 2},      // snap by x
        {0.5, 0.72, 10, 2, 1, 0.7, 96, 0, 2},      // snap by y
        {0.1, 0.1, 100, 3, 1, 0.7, 96, 0, 2},      // snap by width
        {5.0, 5.0, 1, 1, 1, 1.4, 192, 0, 4},       // above the largest
        {0.001, 0.001, 1, 1, 1, 0.00546875, 1, 6, 1},
        {0.011, 0.011, 1, 1, 1, 0.0109375, 1, 6, 2},  // the small size with width 1
        {0.011, 0.011, 5, 1, 1, 0.0109375, 3, 5, 1},
        {0.011, 0.011, 3.05, 3, 1, 0.0109375, 3, 5, 1},
        {0.011, 0.011, 0.9, 3, 1, 0.0109375, 1, 6, 2},
        {0.36, 0.34, 48.05, 0, 1, 0.35, 48, 0, 1},  // check passes
        {0.36, 0.34, 60, 0, 0, 0, 0, 0, 0},         // width not close
        {0.36, 0.5, 48, 0, 0, 0, 0, 0, 0},          // x and y not close
    };
    for (const Case &c : cases) {
        double x = c.x, y = c.y, w = c.w;
        int row = -1, weight = -1, ok = -1;
        EXPECT_EQ(gen__str_img_text(&x, &y, &w, c.mode, &row, &weight, &ok), 0);
        EXPECT_EQ(ok, c.ok) << c.x << " mode " << c.mode;
        if (!c.ok) {
            // When the check fails, ok is 0 and the call still succeeds; x keeps its value, and
            // the remaining outputs are not looked at.
            EXPECT_EQ(x, c.x);
            continue;
        }
        EXPECT_DOUBLE_EQ(x, c.size) << c.x << " mode " << c.mode;
        EXPECT_DOUBLE_EQ(y, c.size);
        EXPECT_DOUBLE_EQ(w, c.width) << c.x << " mode " << c.mode;
        EXPECT_EQ(row, c.row) << c.x << " mode " << c.mode;
        EXPECT_EQ(weight, c.weight) << c.x << " mode " << c.mode;
    }
    double x = 1, y = 1, w = 1;
    int ok = 0;
    auto o = gentest::run_captured([&] { return gen__str_img_text(&x, &y, &w, 4, nullptr, nullptr, &ok); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    gentest::expect_one_report(o.err, "0", "gen_str_number.cpp");
    o = gentest::run_captured([&] { return gen__str_img_text(&x, &y, &w, 1, nullptr, nullptr, nullptr); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    // Row and weight are optional and may be null, while ok is required, as the refused call
    // before this one shows.
    EXPECT_EQ(gen__str_img_text(&x, &y, &w, 1, nullptr, nullptr, &ok), 0);
    EXPECT_EQ(ok, 1);
}
