// Text encodings and checksums: Base64, hexadecimal, the special
// engineering letters, full-width characters to ASCII, clean-up of
// non-breaking and non-printable characters, label mnemonics, the copyright
// sign and text checksums.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_i18n.h"
#include "gen/gen_str.h"
#include "strings/gen_str_internal.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A non-zero language means one byte per character; zero selects the multi-byte branches. The
// language is asked for on every call, so a change takes effect at once, except in the special
// letter table, which keeps the codes chosen when it was filled.
inline bool single_byte()
{
    return gen__str_get_lang() != 0;
}

// Character length at s in the current mode.
inline int clen(const char *s)
{
    return single_byte() ? 1 : gen__i18n_mbLen(s);
}

/* ----------------------------------------------------------------- Base64 */

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> make_pairs()
{
    std::array<std::array<char, 2>, 4096> t{};
    // The upper six bits give the first character and the lower six the second, so the encoder
    // writes a group of three bytes with two lookups instead of four.
    for (int v = 0; v < 4096; ++v)
        t[v] = {B64[v >> 6], B64[v & 63]};
    return t;
}
constexpr auto B64_PAIRS = make_pairs();

// Decoding: the character's 6-bit value moved to its place in a group of
// four (shift 18, 12, 6, 0); characters outside the alphabet (and '=' and
// the terminator) have the top byte set.
constexpr uint32_t B64_BAD = 0xFF000000u;
constexpr std::array<std::array<uint32_t, 256>, 4> make_decode()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int k = 0; k < 4; ++k) {
        // Every entry starts as bad, then the 64 alphabet characters overwrite theirs. Valid
        // values stay below 1 << 24, so the top byte remains free for the mark. 'B' has value 1,
        // which is stored as 0x40000 in table 0 and as 1 in table 3.
        for (int c = 0; c < 256; ++c)
            t[k][c] = B64_BAD;
        for (int v = 0; v < 64; ++v)
            t[k][(unsigned char)B64[v]] = (uint32_t)v << (18 - 6 * k);
    }
    return t;
}
constexpr auto B64_DEC = make_decode();

// A terminator (or the end of the given length) is allowed at the start
// of a group only.
bool group_may_end(int i)
{
    return GEN_ASSERT(i == 0);
}

// Reports a character outside the alphabet; returns the status.
int illegal(unsigned char c)
{
    gen__log_write("ERROR", GEN_KEY("gen_str", 579, "Illegal character '%c' in input buf.\n"), c);
    return GEN_STR_INTERNAL;
}

// Table 3 has shift 0, so its entries are the plain 6-bit values: 'a' gives 26. The result is -1
// for a character outside the alphabet, '=' included.
inline int b64_value(unsigned char c)
{
    uint32_t v = B64_DEC[3][c];
    return v == B64_BAD ? -1 : (int)v;
}

/* --------------------------------------------------- special letters */

constexpr int special_char_ttab_len = GEN_STR_SPECIAL_LETTERS;

struct SpecialLetter {
    const char *escape;     // portable escape text, two characters
    unsigned char code[2];  // native code
    int code_len;           // 1 or 2
};

// The codes start out equal to the escapes and are overwritten by gen__str_set_special_letter. A
// row is tied to its row in NATIVE by index alone, so both tables must keep the same order.
SpecialLetter g_special[special_char_ttab_len] = {
    {"[:", {'[', ':'}, 2}, {"[{", {'[', '{'}, 2}, {"[}", {'[', '}'}, 2},
    {"[<", {'[', '<'}, 2}, {"[>", {'[', '>'}, 2},
};
// Set only after all rows were filled, so a failed initialization is tried again at the next
// translation.
bool g_special_ready = false;

// Native codes: single-byte mode, then encodings 2, 3, 5 and 6.
struct NativeCodes {
    const char *single, *enc2, *enc3, *enc5, *enc6;
};
constexpr NativeCodes NATIVE[special_char_ttab_len] = {
    {"\xA4", "\x83\xB6", "\xA6\xB8", "\xA6\xB8", "\xA3\x5B"},  // ohm
    {"\xD8", "\x83\xB3", "\xA5\xD5", "\xA6\xD5", "\xA3\x58"},  // diameter
    {"\xD7", "\x83\xB4", "\xA5\xD6", "\xA6\xB6", "\xA3\x59"},  // times
    {"\xB5", "\x83\xCA", "\xA5\xEC", "\xA6\xCC", "\xA3\x67"},  // micro
    {"\xB1", "\x81\x7D", "\xA1\xBE", "\xA1\xC0", "\xA1\xD3"},  // plus-minus
};

void ensure_special_letters()
{
    if (!g_special_ready)
        gen__str_init_special_letters();
}

// The ASCII character of the full-width character at p (two bytes) in the
// active encoding, or 0 when it is none of the converted ones.  Letters
// become capitals.
char fullwidth_ascii(const char *p)
{
    // Digits and the space are left to the shared helpers; only the letters need the ranges below.
    // The result 0 can mean "not converted" because no conversion yields a terminator.
    int d = gen__str_iskanjidigit(p);
    if (d >= 0)
        return (char)('0' + d);
    if (gen__str_iskanjispace(p))
        return ' ';
    const unsigned char b0 = (unsigned char)p[0], b1 = (unsigned char)p[1];
    auto in = [b1](unsigned lo, unsigned hi) { return b1 >= lo && b1 <= hi; };
    switch (gen__nls_encoding()) {
    // Capitals and small letters lie in two ranges of the same lead byte, and both map to
    // capitals: 0xA3 0xC3 and 0xA3 0xE3 both give 'C'.
    case 1: case 3: case 5:
        if (b0 == 0xA3 && in(0xC1, 0xDA)) return (char)('A' + (b1 - 0xC1));
        if (b0 == 0xA3 && in(0xE1, 0xFA)) return (char)('A' + (b1 - 0xE1));
        break;
    case 2:
        if (b0 == 0x82 && in(0x60, 0x79)) return (char)('A' + (b1 - 0x60));
        if (b0 == 0x82 && in(0x81, 0x9A)) return (char)('A' + (b1 - 0x81));
        break;
    case 6:
        // Here the small letters are split over two lead bytes: 0xA2 0xE9 to 0xFE covers A to V,
        // and 0xA3 0x40 to 0x43 continues with W to Z.
        if (b0 == 0xA2 && in(0xCF, 0xE8)) return (char)('A' + (b1 - 0xCF));
        if (b0 == 0xA2 && in(0xE9, 0xFE)) return (char)('A' + (b1 - 0xE9));
        if (b0 == 0xA3 && in(0x40, 0x43)) return (char)('W' + (b1 - 0x40));
        break;
    default:
        break;
    }
    return 0;
}

// Replaces (rep != 0) or removes (rep == 0) the non-breaking spaces.
char *nbsp(char *text, char rep)
{
    if (!GEN_PTR_OK(text))
        return text;
    // Works in place: w never passes r, because each step writes at most as many bytes as it
    // reads.
    char *w = text;
    for (const char *r = text; *r;) {
        int l = clen(r);
        // The length test matters: 0xA0 may also be the second byte of a two-byte character, which
        // has to be copied whole.
        if (l == 1 && (unsigned char)*r == 0xA0) {
            if (rep)
                *w++ = rep;
            ++r;
            continue;
        }
        memmove(w, r, (size_t)l);
        w += l;
        r += l;
    }
    *w = '\0';
    return text;
}

// Replaces each character that is not printable and not a line feed (nor
// white space when keep_space) by c.
void nonprint(char *buf, char c, bool keep_space)
{
    for (char *p = buf; *p;) {
        int l = clen(p);
        if (!gen__str_isprint(p) && *p != '\n' && !(keep_space && gen__str_isspace(*p)))
            *p = c;
        p += l;
    }
}

// The weight depends on the position, so swapped characters change the sum: "AB" gives 65 * 7 + 66
// * 331 = 22301, but "BA" gives 66 * 7 + 65 * 331 = 21977.
constexpr int32_t CHECKSUM_WEIGHTS[10] = {7, 331, 551, 747, 991, 2121, 3331, 7701, 8701, 9703};

// Accepts small letters only, the form gen__str_to_hex writes; 'A' to 'F' give -1 and end the
// decoding in gen__str_from_hex.
inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// The weighted sum ten bytes a step (the weights repeat every ten bytes),
// which lets the compiler keep the weights in registers.
uint32_t gen_str_checksum_n(const char *text, size_t len)
{
    // The sum is unsigned, so a long text wraps modulo 2^32 instead of overflowing a signed
    // integer. Bytes are taken as signed char, which makes the result independent of the
    // platform's char: 0xFF counts as -1.
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 10 <= len; i += 10) {
        uint32_t part = 0;
        for (int k = 0; k < 10; ++k)
            part += (uint32_t)((int32_t)(signed char)text[i + k] * CHECKSUM_WEIGHTS[k]);
        sum += part;
    }
    // At most nine bytes are left, and i is a multiple of ten here, so the weights start again at
    // index 0.
    for (int k = 0; i < len; ++i, ++k)
        sum += (uint32_t)((int32_t)(signed char)text[i] * CHECKSUM_WEIGHTS[k]);
    return sum;
}

extern "C" {

/* ----------------------------------------------------------------- Base64 */

GEN_API int gen__str_encode64(const char *buf, char **out_p, int len)
{
    // A null buf is accepted with length 0 and gives an empty string. The caller owns the block
    // returned through out_p.
    GEN_CHECK(GEN_PTR_OK(out_p) && (GEN_PTR_OK(buf) || len == 0) && len >= 0, GEN_STR_INTERNAL);
    // The output needs four characters for each started group of three bytes, plus the terminator.
    // This bound covers the short inputs too: one byte needs 5 and gets 7.
    char *out_buf = (char *)GEN_MALLOC(2 * (int64_t)len + 5);
    if (!GEN_ASSERT((out_buf) != GEN_NULLP))
        return GEN_STR_NOMEM;
    const unsigned char *in = (const unsigned char *)buf;
    char *o = out_buf;
    size_t n = (size_t)len, i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        // Three bytes form one 24-bit value, split into two 12-bit halves. "Man" is 0x4D616E:
        // 0x4D6 gives "TW" and 0x16E gives "Fu".
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        memcpy(o, B64_PAIRS[v >> 12].data(), 2);
        memcpy(o + 2, B64_PAIRS[v & 0xFFF].data(), 2);
    }
    // One byte left fills two characters, the second padded with zero bits, and two '=' complete
    // the group: "M" gives "TQ==".
    if (n - i == 1) {
        uint32_t v = (uint32_t)in[i] << 16;
        *o++ = B64[v >> 18];
        *o++ = B64[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        // Two bytes left fill three characters and one '=': "Ma" gives "TWE=".
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8;
        *o++ = B64[v >> 18];
        *o++ = B64[(v >> 12) & 63];
        *o++ = B64[(v >> 6) & 63];
        *o++ = '=';
    }
    *o = '\0';
    *out_p = out_buf;
    return GEN_OK;
}

// Decodes up to len characters, or up to a terminator or padding before that; what follows the
// padding is not looked at. in_buf must be readable for len bytes even if a terminator comes
// earlier, since the group loop loads four bytes before it tests them. On success the caller owns
// the block; on failure *out_buf_p and *out_len_p are left alone.
GEN_API int gen__str_decode64(const char *in_buf, char **out_buf_p, int len, int *out_len_p)
{
    GEN_CHECK(GEN_PTR_OK(out_buf_p), GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(in_buf) && GEN_OPT_PTR_OK(out_len_p) && len >= 0, GEN_STR_INTERNAL);
    // Decoded data is never longer than its text, so len bytes suffice, and the extra ones leave
    // room for the zeros written after the data.
    size_t size = (size_t)len + 5;
    unsigned char *out = (unsigned char *)GEN_MALLOC(size);
    if (!GEN_ASSERT((out) != GEN_NULLP))
        return GEN_STR_NOMEM;
    const unsigned char *t = (const unsigned char *)in_buf;
    const size_t n = (size_t)len;
    unsigned char *o = out;
    size_t g = 0;
    // Whole groups of four alphabet characters.
    for (; g + 4 <= n; g += 4, o += 3) {
        // The four values occupy separate bits, so OR joins them, and a bad character in any place
        // shows up in the top byte. One test thus checks the whole group, and nothing of a
        // rejected group has been written.
        uint32_t v = B64_DEC[0][t[g]] | B64_DEC[1][t[g + 1]] | B64_DEC[2][t[g + 2]] | B64_DEC[3][t[g + 3]];
        if (v & B64_BAD)
            break;
        o[0] = (unsigned char)(v >> 16);
        o[1] = (unsigned char)(v >> 8);
        o[2] = (unsigned char)v;
    }
    // The group that stopped the loop: padding, the terminator, an illegal
    // character, or the end of len inside a group.
    int status = GEN_OK;
    if (g < n) {
        // Positions past the given length read as a terminator, so a text cut by len and one ended
        // by '\0' take the same path. This also guarantees that the loop below leaves through one
        // of its breaks.
        auto at = [&](int i) -> unsigned char { return g + (size_t)i < n ? t[g + (size_t)i] : 0; };
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = at(i);
            if (c == '\0') {
                // An end at position 0 is the regular end of unpadded text and keeps GEN_OK.
                // Inside a group it is an error: "TWFu" decodes, "TWF" does not.
                if (!group_may_end(i))
                    status = GEN_STR_INTERNAL;
                break;
            }
            // A '=' in the first two places falls through to b64_value and is reported as illegal,
            // since fewer than two characters do not make a byte.
            if (c == '=' && i >= 2) {
                // "xx==" gives one byte, "xxx=" two.
                if (i == 2 && at(3) != '=') {
                    // The comma expression calls group_may_end(3) just for its assertion; the
                    // status is GEN_STR_INTERNAL either way.
                    status = at(3) == '\0' ? (group_may_end(3), GEN_STR_INTERNAL) : illegal(at(3));
                    break;
                }
                *o++ = (unsigned char)(v >> 16);
                // With "TWE=" the values 19, 22 and 4 are in v when '=' is met at i == 3, and its
                // upper two bytes are 'M' and 'a'.
                if (i == 3)
                    *o++ = (unsigned char)(v >> 8);
                break;
            }
            int d = b64_value(c);
            if (d < 0) {
                status = illegal(c);
                break;
            }
            v |= (uint32_t)d << (18 - 6 * i);
        }
    }
    if (status != GEN_OK) {
        GEN_FREE(out);
        return status;
    }
    size_t out_len = (size_t)(o - out);
    // Everything behind the data is zeroed, so decoded text can be used as a C string. Binary data
    // may contain zeros itself and needs the length from out_len_p.
    memset(o, 0, size - out_len);
    *out_buf_p = (char *)out;
    if (out_len_p)
        *out_len_p = (int)out_len;
    return GEN_OK;
}

/* ------------------------------------------------------------ hexadecimal */

GEN_API int gen__str_to_hex(const char *text, char *out, int out_size)
{
    bool out_ok = GEN_PTR_OK(out) && out_size > 0;
    size_t len = GEN_PTR_OK(text) ? strlen(text) : 0;
    // The 64-bit product avoids overflow on long texts. The test asks for one byte more than
    // digits and terminator take: "AB" needs 5 bytes, but out_size must be at least 6. A refused
    // call returns 0 and, where out is usable, leaves an empty string.
    if (!len || !out_ok || 2 * (uint64_t)len + 1 >= (uint64_t)out_size) {
        if (out_ok)
            *out = '\0';
        return 0;
    }
    static const char digits[] = "0123456789abcdef";
    char *o = out;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)text[i];
        *o++ = digits[c >> 4];
        *o++ = digits[c & 15];
    }
    *o = '\0';
    return 1;
}

// Returns 1 once the sizes are accepted, even if decoding stops early: the result then holds the
// bytes before the first bad pair. A single digit left at the end is ignored. An empty hex returns
// 0 without touching out.
GEN_API int gen__str_from_hex(const char *hex, char *out, int out_size)
{
    if (!GEN_PTR_OK(hex) || !*hex || !GEN_PTR_OK(out))
        return 0;
    size_t len = strlen(hex);
    // Half the length, a terminator and a reserve must fit: "4142" gives two bytes and needs an
    // out_size of at least 5.
    if (len / 2 + 2 >= (uint64_t)(out_size > 0 ? out_size : 0)) {
        if (out_size > 0)
            *out = '\0';
        return 0;
    }
    char *o = out;
    for (size_t i = 0; i + 1 < len; i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        *o++ = (char)(hi << 4 | lo);
    }
    *o = '\0';
    return 1;
}

/* -------------------------------------------------------- special letters */

GEN_API int gen__str_set_special_letter(int i, const char *code)
{
    GEN_CHECK(i < special_char_ttab_len, GEN_STR_INTERNAL);
    GEN_CHECK(i >= 0 && GEN_PTR_OK(code) && code[0] != '\0', GEN_STR_INTERNAL);
    SpecialLetter &row = g_special[i];
    row.code[0] = (unsigned char)code[0];
    row.code[1] = (unsigned char)code[1];
    // A one-character code has its terminator in code[1], which is how the two lengths are told
    // apart.
    row.code_len = code[1] ? 2 : 1;
    return GEN_OK;
}

// Fills the whole table for the current mode and encoding. Call it again after either changes, and
// set codes of your own after it, because it overwrites every row.
GEN_API int gen__str_init_special_letters(void)
{
    int enc = gen__nls_encoding();
    for (int i = 0; i < special_char_ttab_len; ++i) {
        const NativeCodes &n = NATIVE[i];
        // In an encoding without native codes the escape stands for itself. Both translations then
        // leave the text as it is.
        const char *code = g_special[i].escape;
        if (single_byte())
            code = n.single;
        else if (enc == 2)
            code = n.enc2;
        else if (enc == 3)
            code = n.enc3;
        else if (enc == 5)
            code = n.enc5;
        else if (enc == 6)
            code = n.enc6;
        GEN_PASS(gen__str_set_special_letter(i, code));
    }
    g_special_ready = true;
    return GEN_OK;
}

// In single-byte mode one byte can become two, so out_str needs room for twice the input plus the
// terminator and must not overlap in_str.
GEN_API int gen__str_translate_special_letters(const char *in_str, char *out_str)
{
    GEN_CHECK(GEN_PTR_OK(in_str) && GEN_PTR_OK(out_str), GEN_STR_INTERNAL);
    ensure_special_letters();
    char *o = out_str;
    for (const char *p = in_str; *p;) {
        int l = clen(p);
        const SpecialLetter *hit = nullptr;
        for (const SpecialLetter &row : g_special) {
            if ((unsigned char)p[0] != row.code[0])
                continue;
            // The lengths must agree as well as the bytes, so a single-byte character never
            // matches the first half of a two-byte code.
            if ((l == 1 && row.code_len == 1) || (l > 1 && row.code_len == 2 && (unsigned char)p[1] == row.code[1])) {
                hit = &row;
                break;
            }
        }
        if (hit) {
            *o++ = hit->escape[0];
            *o++ = hit->escape[1];
        } else {
            memmove(o, p, (size_t)l);
            o += l;
        }
        p += l;
    }
    *o = '\0';
    return GEN_OK;
}

// The output is never longer than the input, as an escape of two bytes becomes a code of one or
// two.
GEN_API int gen__str_reverse_special_letters(const char *in_str, char *out_str)
{
    GEN_CHECK(GEN_PTR_OK(in_str) && GEN_PTR_OK(out_str), GEN_STR_INTERNAL);
    ensure_special_letters();
    char *o = out_str;
    for (const char *p = in_str; *p;) {
        const SpecialLetter *hit = nullptr;
        // The escape is looked for only where a character starts. This matters for codes such as
        // 0xA3 0x5B, whose second byte is itself '['.
        if (*p == '[' && p[1]) {
            for (const SpecialLetter &row : g_special)
                if (p[1] == row.escape[1]) {
                    hit = &row;
                    break;
                }
        }
        if (hit) {
            memcpy(o, hit->code, (size_t)hit->code_len);
            o += hit->code_len;
            p += 2;
            continue;
        }
        int l = clen(p);
        memmove(o, p, (size_t)l);
        o += l;
        p += l;
    }
    *o = '\0';
    return GEN_OK;
}

// The steps build on each other: special letters become escapes first, then full-width digits,
// spaces and letters become ASCII, and only what is still multi-byte is turned into '?'. Another
// order would lose the special letters. Single-byte text keeps its remaining non-ASCII characters.
GEN_API int gen__str_translate_replace_special_letters(const char *in_str, char *out_str)
{
    GEN_PASS(gen__str_translate_special_letters(in_str, out_str));
    if (single_byte())
        return GEN_OK;
    GEN_PASS(gen__str_kanji2ascii(out_str, nullptr));
    char *w = out_str;
    for (const char *r = out_str; *r;) {
        int l = clen(r);
        if (l > 1)
            *w++ = '?';
        else
            *w++ = *r;
        r += l;
    }
    *w = '\0';
    return GEN_OK;
}

/* ------------------------------------------------ full-width characters */

GEN_API int gen__str_kanji2ascii(char *str, int *len_p)
{
    // Single-byte text has no full-width characters; str and *len_p both stay untouched on this
    // path.
    if (single_byte())
        return GEN_OK;
    GEN_CHECK(GEN_PTR_OK(str), GEN_STR_INTERNAL);
    char *w = str;
    for (const char *r = str; *r;) {
        int l = clen(r);
        // Only two-byte characters are tried, because fullwidth_ascii reads exactly p[0] and p[1].
        char a = l == 2 ? fullwidth_ascii(r) : 0;
        if (a) {
            *w++ = a;
        } else {
            memmove(w, r, (size_t)l);
            w += l;
        }
        r += l;
    }
    *w = '\0';
    if (GEN_PTR_OK(len_p))
        *len_p = (int)(w - str);
    return GEN_OK;
}

/* -------------------------------------------------------------- clean-up */

GEN_API char *gen__str_remove_nbsp(char *text)
{
    return nbsp(text, 0);
}

GEN_API char *gen__str_replace_nbsp(char *text)
{
    return nbsp(text, ' ');
}

// White space gets no exception here, so a tab that gen__str_isprint rejects becomes a blank;
// gen__str_nonprint2char would keep it. Line feeds survive in both.
GEN_API int gen__str_nonprint2space(char *buf)
{
    GEN_CHECK(GEN_PTR_OK(buf), GEN_STR_INTERNAL);
    nonprint(buf, ' ', false);
    return GEN_OK;
}

GEN_API int gen__str_nonprint2char(char *buf, char c)
{
    GEN_CHECK(GEN_PTR_OK(buf), GEN_STR_INTERNAL);
    nonprint(buf, c, true);
    return GEN_OK;
}

// Removes the first '&' only; later ones stay. The size check uses the input length, although the
// result is then one byte shorter.
GEN_API int gen__str_adjust_qt_tip(const char *in_str, char *out_str, int out_len)
{
    GEN_CHECK(GEN_PTR_OK(in_str) && GEN_PTR_OK(out_str), GEN_STR_INTERNAL);
    int len = (int)strlen(in_str);
    GEN_CHECK(len < out_len, GEN_STR_INTERNAL);
    const char *amp = gen__str_strchr(in_str, '&');
    if (!amp) {
        memmove(out_str, in_str, (size_t)len + 1);
        return GEN_OK;
    }
    size_t head = (size_t)(amp - in_str);
    memmove(out_str, in_str, head);
    // For "Sa&ve" len is 5 and head is 2, so three bytes are moved: 'v', 'e' and the terminator.
    memmove(out_str + head, amp + 1, (size_t)len - head);  // the rest and its terminator
    return GEN_OK;
}

GEN_API char *gen__str_get_copyright_sign(char **sign_p)
{
    GEN_CHECK(GEN_PTR_OK(sign_p), nullptr);
    // Four bytes hold the longer form, "(c)" with its terminator. The caller owns the block, which
    // is both returned and stored in *sign_p; if the allocation fails, *sign_p is not changed.
    char *sign = (char *)GEN_MALLOC(4);
    if (!GEN_ASSERT((sign) != GEN_NULLP))
        return nullptr;
    if (single_byte())
        snprintf(sign, 4, "%c", 0xA9);
    else
        memcpy(sign, "(c)", 4);
    *sign_p = sign;
    return sign;
}

/* -------------------------------------------------------------- checksums */

GEN_API int gen__str_checksum_buf(const char *text)
{
    // A plain sum without weights, so the order of the characters has no effect. A null text gives
    // 0, like an empty one.
    uint32_t sum = 0;
    if (GEN_PTR_OK(text))
        for (const char *p = text; *p; ++p)
            sum += (uint32_t)(int32_t)(signed char)*p;
    return (int)sum;
}

// The same sum over lower-case characters, so "Ab" and "aB" both give 195. The cast to unsigned
// char is required, as tolower is undefined for negative values other than EOF.
GEN_API int gen__str_checksum_lc(const char *text)
{
    uint32_t sum = 0;
    if (GEN_PTR_OK(text))
        for (const char *p = text; *p; ++p)
            sum += (uint32_t)(int32_t)(signed char)tolower((unsigned char)*p);
    return (int)sum;
}

// Unlike the two sums above, this one refuses a null text and returns a status, with the weighted
// sum passed through cs_p.
GEN_API int gen__str_checksum(const char *buf, int *cs_p)
{
    GEN_CHECK(GEN_PTR_OK(buf) && GEN_PTR_OK(cs_p), GEN_STR_INTERNAL);
    *cs_p = (int)gen_str_checksum_n(buf, strlen(buf));
    return GEN_OK;
}

}  // extern "C"
