// Tests of the encrypted-buffer format, the string encryption and the key
// settings.
//
// The buffers are checked against a reference built here on OpenSSL's
// Blowfish rounds (BF_encrypt/BF_decrypt over a BF_KEY filled by the
// published key schedule from a parameter set's initial table); the
// reference schedule itself is checked against BF_set_key on the digits of
// pi.  The reference decodes what the library writes field by field, and
// builds damaged buffers for the reader.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <gen.h>

// The built-in parameter sets, compiled into this program as well.
#include "formats/gen_crypt_tables.cpp"

#include "gen_test.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "mem_fail.h"
#include "formats/gen_crypt_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Status expected of each refused call in these tests, whether the cause is a bad argument,
// damaged data or unusable keys. A failed allocation has a status of its own, GEN_CRYPT_NOMEM,
// which AllocationFailures checks.
constexpr int kInternal = GEN_CRYPT_INTERNAL;

// "Password" under the built-in DES key.
const char KNOWN_DES_PASSWORD[] = "c089a1fbbee819c9";

// ---------------------------------------------------------------------------
// Reference Blowfish.

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
// Inverse of be32. The cipher works on 32-bit words in host order while the format stores them
// most significant byte first, so both directions go through these two helpers and the reference
// gives the same bytes on any host.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Fills bk from a table of 1042 words, first the 18 P words and then the four S boxes as one flat
// run of 1024. BF_set_key cannot be used here because it starts from its own fixed table. len must
// not be 0, as it is the divisor that wraps the key index.
void ref_key(BF_KEY &bk, const uint32_t *table, const uint8_t *key, size_t len)
{
    for (int i = 0; i < 18; i++)
        bk.P[i] = table[i];
    for (int i = 0; i < 1024; i++)
        bk.S[i] = table[18 + i];
    size_t j = 0;
    for (int i = 0; i < 18; i++) {
        uint32_t d = 0;
        for (int k = 0; k < 4; k++) {
            // The key bytes are packed most significant first and repeat cyclically until all 18
            // words are covered, which takes 72 bytes. A 31-byte key is thus used twice in full
            // and then 10 bytes more, and the wrap can fall inside a word.
            d = d << 8 | key[j];
            j = (j + 1) % len;
        }
        bk.P[i] ^= d;
    }
    // d starts as a zero block and is carried through both loops without a reset: each result is
    // stored in the schedule and is the input of the next encryption, which already runs under the
    // partly replaced schedule. Clearing d between the P and S loops, or encrypting everything
    // first and storing later, would give another cipher.
    BF_LONG d[2] = {0, 0};
    for (int i = 0; i < 18; i += 2) {
        BF_encrypt(d, &bk);
        bk.P[i] = d[0];
        bk.P[i + 1] = d[1];
    }
    for (int i = 0; i < 1024; i += 2) {
        BF_encrypt(d, &bk);
        bk.S[i] = d[0];
        bk.S[i + 1] = d[1];
    }
}

// Encrypts or decrypts n bytes in place, each 8-byte block on its own with no chaining. ref_read
// depends on that: it can decrypt the first block of a block header alone and get the same bytes
// as when it decrypts the whole part. A length that is no multiple of 8 is a test failure and
// leaves the data as it was, since the assertion returns from this helper.
void ref_ecb(const BF_KEY &bk, uint8_t *p, size_t n, bool encrypt)
{
    ASSERT_EQ(n % 8, 0u);
    for (size_t i = 0; i < n; i += 8) {
        BF_LONG d[2] = {be32(p + i), be32(p + i + 4)};
        if (encrypt)
            BF_encrypt(d, &bk);
        else
            BF_decrypt(d, &bk);
        put_be32(p + i, d[0]);
        put_be32(p + i + 4, d[1]);
    }
}

// s indexes the table directly, so callers must pass 0 to 7. The tests for other set numbers go to
// the library calls and not through here.
const gen_crypt_param_set &pset(int s) { return gen_crypt_param_sets[s]; }

// pi's hexadecimal fraction (Machin's formula in 32-bit fixed point),
// the 18 + 1024 words of Blowfish's standard initial table.
std::vector<uint32_t> pi_words(size_t count)
{
    // Of the count + 4 words, one holds the integer part and three lie below the last word wanted.
    // Each division drops a remainder, and over the thousands of terms these small errors add up
    // in the lowest word; the spare words keep them away from the result.
    const size_t w = count + 4;  // word 0: integer part; guard words at the end
    // Long division of the whole number by a small d, from the most significant word down. rem
    // stays below d, so each partial quotient fits in 32 bits and cur fits in 64.
    auto div_small = [&](std::vector<uint32_t> &a, uint32_t d) {
        uint64_t rem = 0;
        for (size_t i = 0; i < w; i++) {
            uint64_t cur = rem << 32 | a[i];
            a[i] = (uint32_t)(cur / d);
            rem = cur % d;
        }
    };
    // Adds or subtracts b word by word from the least significant end. carry is 1 after an
    // overflow and -1 after a borrow. For example 0 - 1 gives v = -1, which stores 0xFFFFFFFF and
    // takes 1 from the next higher word.
    auto add = [&](std::vector<uint32_t> &a, const std::vector<uint32_t> &b, bool subtract) {
        int64_t carry = 0;
        for (size_t i = w; i-- > 0;) {
            int64_t v = (int64_t)a[i] + (subtract ? -(int64_t)b[i] : (int64_t)b[i]) + carry;
            carry = v < 0 ? -1 : (v >> 32);
            a[i] = (uint32_t)v;
        }
    };
    auto is_zero = [&](const std::vector<uint32_t> &a) {
        for (uint32_t v : a)
            if (v)
                return false;
        return true;
    };
    // arctan(1/x) as the series 1/x - 1/(3x^3) + 1/(5x^5) and so on. power holds 1/x^(2k+1), and
    // term is that divided by 2k+1. The loop has no fixed bound: it ends when a term is too small
    // for the w words and comes out as zero. x * x must fit in 32 bits, and for 239 it is 57121.
    auto arctan_inv = [&](uint32_t x) {
        std::vector<uint32_t> sum(w, 0), power(w, 0), term(w);
        power[0] = 1;
        div_small(power, x);  // 1/x
        for (uint32_t k = 0;; k++) {
            term = power;
            div_small(term, 2 * k + 1);
            if (is_zero(term))
                break;
            add(sum, term, k % 2);
            div_small(power, x * x);
        }
        return sum;
    };
    // Machin's formula: pi = 16 arctan(1/5) - 4 arctan(1/239). The factors are applied by repeated
    // addition and subtraction, so no multiplication routine is needed.
    std::vector<uint32_t> a = arctan_inv(5), b = arctan_inv(239), pi(w, 0);
    for (int i = 0; i < 16; i++)
        add(pi, a, false);
    for (int i = 0; i < 4; i++)
        add(pi, b, true);
    // Word 0 holds the integer part 3, which is no part of Blowfish's table, so the result starts
    // at word 1 and stops before the three guard words.
    return std::vector<uint32_t>(pi.begin() + 1, pi.begin() + 1 + (long)count);
}

// ---------------------------------------------------------------------------
// Reference reader and writer of the format.

struct RefBlock {
    // One data block with its fields kept apart, so that a test can make them disagree. The digit
    // strings are stored as they stand in the buffer and not as numbers: ref_write copies them
    // unchanged, which is how a block can claim a key length or data length that it does not have.
    Bytes key;
    std::string key_digits;     // 2 characters
    std::string length_digits;  // 7 characters
    Bytes data;                 // the plaintext (padded with zeros by the writer)
    // Sizes found by ref_read: g1 + 8 bytes make up the first part of the block header and g2
    // bytes the second. ref_write works out its own values from the key and ignores these.
    int g1 = 0, g2 = 0;
};

// A whole buffer after ref_read. method is the four characters at the start, which are stored in
// the clear; header is the decrypted text with the number N and " 01.00 ", followed by whatever
// fills the rest.
struct RefBuffer {
    std::string method;
    std::string header;  // the decrypted encrypted part of the header block
    std::vector<RefBlock> blocks;
};

// The two keys of a parameter set. header goes with the set's table 0 for the header block, and
// block goes with table 1 for the header in front of each data block. The data itself is encrypted
// with table 2 under the key carried in that block header.
struct Keys {
    Bytes header, block;
};

// Copies the keys out of the parameter table. Tests that change a set's keys in the library build
// their own Keys instead, often starting from this result and replacing one of the two members.
Keys default_keys(int s)
{
    const auto &p = pset(s);
    return {Bytes(p.header_key, p.header_key + p.header_key_length),
            Bytes(p.block_header_key, p.block_header_key + p.block_header_key_length)};
}

// Rounds up to a multiple of the cipher's 8-byte block: 0 stays 0, 1 to 8 give 8, and 9 gives 16.
// Valid for values that are not negative.
int round8(int v) { return (v + 7) & ~7; }

// Value of an upper-case hex digit, or -1 for anything else. Lower case counts as bad on purpose,
// since the text form is written in upper case and the reader refuses 'a' to 'f'. A line feed
// gives -1 too, which the digit search in the TextForm test uses to step over line ends.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Text form to binary form (method field kept as 4 characters).
Bytes text_to_binary(const Bytes &text)
{
    // The method field is four characters in both forms and is copied, not decoded. It still
    // counts towards the line length, so chars starts at 4 and the first line has room for 76
    // digits, the 38 bytes of the text form's header block.
    Bytes out(text.begin(), text.begin() + 4);
    size_t chars = 4;
    for (size_t i = 4; i < text.size();) {
        if (text[i] == '\n') {
            EXPECT_EQ(chars % 80, 0u) << "line feed at " << i;
            i++;
            continue;
        }
        EXPECT_LT(i + 1, text.size());
        int a = hexval((char)text[i]), b = hexval((char)text[i + 1]);
        EXPECT_TRUE(a >= 0 && b >= 0) << "bad digit at " << i;
        out.push_back((uint8_t)(a * 16 + b));
        i += 2;
        chars += 2;
        // A full line must be followed by its line feed even when the text ends there. The count
        // is even at this point, because the method field takes four characters and digits come in
        // pairs, so a pair is not split across two lines.
        if (chars % 80 == 0) {
            EXPECT_TRUE(i < text.size() && text[i] == '\n') << "missing line feed at " << i;
        }
    }
    return out;
}

// Renders a binary-form buffer as text. Starting at byte 2 turns two of the four method bytes into
// four digits that merely hold the place; they are overwritten with the method characters at the
// end. This way the line breaks come out right from the first line on. A full line is 80
// characters plus a line feed, hence the period of 81.
Bytes binary_to_text(const Bytes &bin)
{
    std::string t;
    char buf[3];
    for (size_t i = 2; i < bin.size(); i++) {
        snprintf(buf, sizeof buf, "%02X", bin[i]);
        t += buf;
        if (t.size() % 81 == 80)
            t += '\n';
    }
    for (int i = 0; i < 4; i++)
        t[(size_t)i] = (char)bin[(size_t)i];
    return Bytes(t.begin(), t.end());
}

// Decodes a binary-form buffer written with set s; every field must be in
// place (gtest failures otherwise).
RefBuffer ref_read(const Bytes &bin, int s, bool text, const Keys &keys)
{
    RefBuffer r;
    const auto &p = pset(s);
    r.method.assign(bin.begin(), bin.begin() + 4);
    // hb is the size of the header block and hc the part of it that is encrypted, the largest
    // multiple of 8 that fits: 32 of 38 bytes in the text form, 72 of 76 in the binary form. The
    // remaining 6 or 4 bytes stay in the clear. With the method field the header takes 80
    // characters in either form, as 4 + 2 x 38 and as 4 + 76.
    const size_t hb = text ? 38 : 76, hc = text ? 32 : 72;
    if (bin.size() < 4 + hb) {
        ADD_FAILURE() << "short buffer";
        return r;
    }
    BF_KEY k;
    ref_key(k, p.tables[0], keys.header.data(), keys.header.size());
    Bytes h(bin.begin() + 4, bin.begin() + 4 + (long)hc);
    ref_ecb(k, h.data(), h.size(), false);
    r.header.assign(h.begin(), h.end());
    // From here on k holds the block header key. One schedule serves all the block headers, while
    // each block's data gets a schedule of its own from the key found in its header.
    ref_key(k, p.tables[1], keys.block.data(), keys.block.size());
    size_t pos = 4 + hb;
    while (pos < bin.size()) {
        RefBlock b;
        if (pos + 8 > bin.size()) {
            ADD_FAILURE() << "block header past the end";
            return r;
        }
        // The size of the first part depends on a byte inside it. So its first 8 bytes, the first
        // 8 bytes of the data key, are decrypted alone; the last of them gives g1, and then the
        // part is read again at its full length of g1 + 8 bytes. The two characters at its end are
        // the key length.
        Bytes part1(bin.begin() + (long)pos, bin.begin() + (long)pos + 8);
        ref_ecb(k, part1.data(), 8, false);
        b.g1 = round8(part1[7] % p.garbage_modulus + 2);
        part1.assign(bin.begin() + (long)pos, bin.begin() + (long)pos + b.g1 + 8);
        ref_ecb(k, part1.data(), part1.size(), false);
        b.key_digits.assign(part1.end() - 2, part1.end());
        int kl = atoi(b.key_digits.c_str());
        EXPECT_TRUE(kl >= 16 && kl <= 56) << kl;
        // The second part ends with the other kl - 8 key bytes and the 7 length digits, together
        // kl - 1 bytes. Adding kl % garbage_modulus and rounding up gives its full size, and the
        // surplus at the front is filler. For a key of 24 bytes the last 23 bytes matter: 16 of
        // key and 7 digits.
        b.g2 = round8(kl % p.garbage_modulus + kl - 1);
        pos += (size_t)b.g1 + 8;
        Bytes part2(bin.begin() + (long)pos, bin.begin() + (long)pos + b.g2);
        ref_ecb(k, part2.data(), part2.size(), false);
        pos += (size_t)b.g2;
        // Joins the two pieces of the data key: 8 bytes from the start of the first part, and the
        // rest from just before the length digits of the second. The filler lies between them and
        // is skipped.
        b.key.assign(part1.begin(), part1.begin() + 8);
        b.key.insert(b.key.end(), part2.end() - 7 - (kl - 8), part2.end() - 7);
        b.length_digits.assign(part2.end() - 7, part2.end());
        int len = atoi(b.length_digits.c_str());
        BF_KEY bk;
        ref_key(bk, p.tables[2], b.key.data(), b.key.size());
        // The data is stored padded to a multiple of 8, so the padded length has to fit into the
        // buffer, not just len. This is checked before the copy below forms its iterators.
        if (pos + (size_t)round8(len) > bin.size()) {
            ADD_FAILURE() << "block data past the end";
            return r;
        }
        Bytes data(bin.begin() + (long)pos, bin.begin() + (long)pos + round8(len));
        ref_ecb(bk, data.data(), data.size(), false);
        // Cuts off the padding, so that data has exactly the length the digits give and can be
        // joined to the next block's data.
        data.resize((size_t)len);
        b.data = data;
        pos += (size_t)round8(len);
        r.blocks.push_back(b);
    }
    EXPECT_EQ(pos, bin.size());
    return r;
}

// Builds a binary-form buffer with set s from explicit fields.
Bytes ref_write(const std::string &method, int s, bool text, const std::string &header,
                const std::vector<RefBlock> &blocks, const Keys &keys)
{
    const auto &p = pset(s);
    Bytes out(method.begin(), method.end());
    const size_t hb = text ? 38 : 76, hc = text ? 32 : 72;
    // The header block is prefilled with 'x'. A short header string therefore leaves 'x' behind
    // it, and the last hb - hc bytes stay unencrypted. A string longer than hc is cut off.
    Bytes h(hb, 'x');
    memcpy(h.data(), header.data(), std::min(header.size(), hc));
    BF_KEY k;
    ref_key(k, p.tables[0], keys.header.data(), keys.header.size());
    ref_ecb(k, h.data(), hc, true);
    out.insert(out.end(), h.begin(), h.end());
    ref_key(k, p.tables[1], keys.block.data(), keys.block.size());
    for (const auto &b : blocks) {
        int kl = (int)b.key.size();
        // Both sizes come from the real key, not from key_digits. A block with false digits thus
        // keeps a regular layout, and the digits themselves are the one thing wrong with it when
        // the library reads it.
        int g1 = round8(b.key[7] % p.garbage_modulus + 2), g2 = round8(kl % p.garbage_modulus + kl - 1);
        Bytes hdr(b.key.begin(), b.key.begin() + 8);
        // The first part is 8 key bytes, filler up to g1 + 6, then the two digits, g1 + 8 bytes in
        // all. Constant letters do as filler because its content carries no meaning for a reader.
        hdr.resize((size_t)g1 + 6, 'g');
        hdr.insert(hdr.end(), b.key_digits.begin(), b.key_digits.end());
        // The filler takes what the kl - 8 key bytes and 7 digits leave of g2, which is g2 - (kl -
        // 1) bytes. The two parts together are a multiple of 8 long, so the whole block header can
        // be encrypted in one pass.
        Bytes part2((size_t)(g2 - kl + 1), 'h');
        part2.insert(part2.end(), b.key.begin() + 8, b.key.end());
        part2.insert(part2.end(), b.length_digits.begin(), b.length_digits.end());
        hdr.insert(hdr.end(), part2.begin(), part2.end());
        ref_ecb(k, hdr.data(), hdr.size(), true);
        out.insert(out.end(), hdr.begin(), hdr.end());
        Bytes data = b.data;
        // The padding follows the real data and not length_digits. A block that claims 100 bytes
        // but has 8 is written with 8 bytes of data, which makes the claim run past the end of the
        // buffer.
        data.resize((size_t)round8((int)data.size()), 0);
        BF_KEY bk;
        ref_key(bk, p.tables[2], b.key.data(), b.key.size());
        ref_ecb(bk, data.data(), data.size(), true);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Builds a consistent block with a fixed key pattern; tests then overwrite single fields to damage
// it. k7 replaces the key byte that decides the size of the first header part, so a caller can
// choose that size, for example through the highest value 255.
RefBlock make_block(const std::string &plain, int key_length = 24, uint8_t k7 = 77)
{
    RefBlock b;
    for (int i = 0; i < key_length; i++)
        b.key.push_back((uint8_t)(i * 37 + 11));
    b.key[7] = k7;
    char buf[16];
    snprintf(buf, sizeof buf, "%02d", key_length);
    b.key_digits = buf;
    snprintf(buf, sizeof buf, "%07d", (int)plain.size());
    b.length_digits = buf;
    b.data.assign(plain.begin(), plain.end());
    return b;
}

// ---------------------------------------------------------------------------
// Calling the library.

struct Result {
    // Stays -1 until the library has returned something.
    int status = -1;
    Bytes out;
    std::string err;  // what the call wrote to standard error
};

// Encrypts through the library and checks what holds for each call, so the tests need not repeat
// it: nothing is written past the capacity, and the out-length changes on success only. A negative
// cap asks the library for its own estimate; tests of refusals pass a capacity instead. After a
// failure, out keeps its full size of cap + 1 bytes and says nothing about the result.
Result encrypt(uint32_t method, const Bytes &in, int32_t cap = -1)
{
    Result r;
    int32_t max_len = 0;
    if (cap < 0) {
        EXPECT_EQ(gen__crypt_encrypt_max_len(method, (int32_t)in.size(), &max_len), 0);
        cap = max_len;
    }
    r.out.assign((size_t)cap + 1, 0xEE);  // one guard byte
    // A value that no successful call here returns. Finding it again after a failure shows that
    // the out-length was left alone.
    uint32_t len = 0xDEADBEEF;
    // Catches what the call writes to file descriptor 2, where the internal checks report, so that
    // tests can look for the failed condition by its text.
    gentest::FdCapture cap2(2);
    r.status = gen__crypt_encrypt_buffer(method, in.empty() ? nullptr : in.data(), (int32_t)in.size(), cap,
                                         r.out.data(), &len);
    r.err = cap2.text();
    EXPECT_EQ(r.out[(size_t)cap], 0xEE) << "written past the capacity";
    if (r.status == 0) {
        EXPECT_LE(len, (uint32_t)cap);
        r.out.resize(len);
    } else {
        EXPECT_EQ(len, 0xDEADBEEF) << "out-length written on failure";
    }
    return r;
}

// Counterpart of encrypt with the same checks on the guard byte and the out-length. The default
// capacity is the buffer's size plus 10, enough since the plaintext is shorter than the buffer
// that carries it. The first argument of the library call is 0 for each set; the set used comes
// from the buffer's method field. After a failure, out is empty.
Result decrypt(const Bytes &in, int32_t cap = -1)
{
    Result r;
    if (cap < 0)
        cap = (int32_t)in.size() + 10;
    // Exact-size copies, so that a sanitizer build sees any stray access.
    std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() ? in.size() : 1]);
    memcpy(src.get(), in.data(), in.size());
    std::unique_ptr<uint8_t[]> dst(new uint8_t[(size_t)cap + 1]);
    dst[(size_t)cap] = 0xEE;
    uint32_t len = 0xDEADBEEF;
    gentest::FdCapture cap2(2);
    r.status = gen__crypt_decrypt_buffer(0, src.get(), (int32_t)in.size(), cap, dst.get(), &len);
    r.err = cap2.text();
    EXPECT_EQ(dst[(size_t)cap], 0xEE) << "written past the capacity";
    if (r.status == 0)
        r.out.assign(dst.get(), dst.get() + len);
    else
        EXPECT_EQ(len, 0xDEADBEEF) << "out-length written on failure";
    return r;
}

using gentest::regex_escape;

// The internal-check report of a condition.
::testing::AssertionResult reported(const std::string &err, const std::string &cond)
{
    // The condition is matched as literal text, followed by the source name and any line number.
    // The tests thus pin the wording of the library's checks: rewording a condition, or renaming a
    // variable in it, means changing the expected string here.
    std::regex re("\\(" + regex_escape(cond) + "\\) at gen_crypt\\.cpp [0-9]+");
    if (std::regex_search(err, re))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no report of (" << cond << ") in: " << err;
}

Bytes to_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// CAM-like text: drill and plotter lines of 10 to 40 bytes.
Bytes cam_text(size_t size, unsigned seed = 1)
{
    // The generator is a fixed linear one, so a seed gives the same text each time within one
    // build. The order in which the two next() calls of an argument list run is up to the
    // compiler, so tests should compare against text made in the same run and not against stored
    // bytes.
    std::string s;
    unsigned x = seed;
    // Yields 15 bits taken from the upper half of the state, 0 to 32767, so coordinates stay below
    // 32768 although the remainders would allow more.
    auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7fff; };
    while (s.size() < size) {
        char line[64];
        switch (next() % 4) {
        case 0: snprintf(line, sizeof line, "X%dY%d\n", next() % 100000, next() % 100000); break;
        case 1: snprintf(line, sizeof line, "G01X%05dY%05dD01*\n", next() % 99999, next() % 99999); break;
        case 2: snprintf(line, sizeof line, "T%02dC0.%04d\n", next() % 20, next() % 9999); break;
        default: snprintf(line, sizeof line, "%%ADD%dC,0.%03d*%%\n", next() % 100, next() % 999); break;
        }
        s += line;
    }
    // Cuts the text to the exact size, as a rule in the middle of a line. The last block of such
    // an input then does not end with a line feed, which is why the layout test leaves the last
    // block out of its line count.
    s.resize(size);
    return to_bytes(s);
}

// Repeatable bytes without any line structure. The top byte of the state is used because the low
// bits of such a generator repeat after short periods.
Bytes random_bytes(size_t size, unsigned seed = 7)
{
    Bytes b(size);
    unsigned x = seed;
    for (auto &c : b) {
        x = x * 1664525u + 1013904223u;
        c = (uint8_t)(x >> 24);
    }
    return b;
}

// ---------------------------------------------------------------------------
// The cipher and the generated tables.

TEST(CryptCipher, ReferenceScheduleIsPublishedBlowfish)
{
    // The reference key schedule over pi's digits is exactly OpenSSL's
    // BF_set_key, so it is the published cipher with another initial table.
    std::vector<uint32_t> pi = pi_words(18 + 1024);
    // Checks the computed digits at two known places, the first P word and the first S word,
    // before they are used as a table. An error in the arithmetic then shows up here and not as an
    // unexplained mismatch of the schedules. The 31-byte key makes the key wrap inside a word.
    ASSERT_EQ(pi[0], 0x243F6A88u);
    ASSERT_EQ(pi[18], 0xD1310BA6u);  // S0[0]
    const uint8_t key[] = "a key of thirty-one bytes, long";
    BF_KEY mine, theirs;
    ref_key(mine, pi.data(), key, 31);
    BF_set_key(&theirs, 31, key);
    EXPECT_EQ(memcmp(mine.P, theirs.P, sizeof mine.P), 0);
    EXPECT_EQ(memcmp(mine.S, theirs.S, sizeof mine.S), 0);
}

TEST(CryptCipher, ParameterSetsKeepTheLimits)
{
    // Keeps the parameter table within what the format and the size estimate can hold. A change to
    // a set must pass here before the bounds used elsewhere are still true for it.
    for (int s = 0; s < 8; s++) {
        const auto &p = pset(s);
        int m = p.garbage_modulus, largest = 0;
        // Finds the longest block header over all values of the deciding key byte and all key
        // lengths from 16 to 56. The remainders make the size rise and fall, so the longest key
        // alone would not give the maximum.
        for (int k7 = 0; k7 < 256; k7++)
            for (int k = 16; k <= 56; k++)
                largest = std::max(largest, round8(k7 % m + 2) + 8 + round8(k % m + k - 1));
        EXPECT_LT(largest, 600) << s;
        // garbage_modulus + allowance + 88 is what the size estimate adds for a block, as the
        // Formula test spells out. It has to cover the longest block header plus the up to 7 bytes
        // that pad the data to a multiple of 8.
        EXPECT_GE(m + p.allowance + 88, largest + 7) << s;
        EXPECT_GT(m, 0);
        EXPECT_GT(p.allowance, 0);
        EXPECT_GE(p.header_key_length, 20);
        EXPECT_LE(p.header_key_length, 47);
        EXPECT_GE(p.block_header_key_length, 20);
        EXPECT_LE(p.block_header_key_length, 47);
        // The largest random-size block is 49 x block_factor + 1 bytes, and its length has to fit
        // into the 7 digits of the block header. That limits block_factor to 204081, which gives
        // 9,999,970 bytes.
        EXPECT_LE(p.block_factor * 49 + 1, 9999999);
        EXPECT_GE(p.block_factor, 16384);
    }
}

TEST(CryptCipher, GeneratorReproducesCommittedTables)
{
    // Runs the generator program into a scratch directory and compares the result with the table
    // source in the tree, byte for byte. An edit by hand to that file, or a change to the
    // generator without a new run, fails here. EXPECT_TRUE on the comparison keeps the whole
    // tables out of the failure message.
    gentest::TempDir dir;
    std::string out = dir.file("tables.cpp");
    std::string cmd = std::string(GEN_BINARY_DIR "/gen_crypt_tables ") + out;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string committed = gentest::read_file(GEN_SOURCE_DIR "/src/formats/gen_crypt_tables.cpp");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(gentest::read_file(out) == committed) << "regenerate src/formats/gen_crypt_tables.cpp";
}

// ---------------------------------------------------------------------------
// Layout of what the writer produces.

TEST(CryptFormat, BinaryLayoutFieldByField)
{
    // Line blocks: F lines a block; random-size blocks: F x (24..49) + 1.
    for (uint32_t method : {0x0002u, 0x1006u}) {
        const int s = (int)(method & 0xFF);
        const int f = pset(s).block_factor;
        // Long enough for two blocks or more in both kinds. A random-size block takes at most 49f
        // + 1 bytes. A line block takes f lines, and since no generated line is longer than 20
        // bytes, 70f bytes hold at least 3f of them.
        Bytes in = cam_text((size_t)f * 70, 3);
        Result r = encrypt(method, in);
        ASSERT_EQ(r.status, 0) << r.err;
        char field[8];
        snprintf(field, sizeof field, "%04X", method);
        RefBuffer ref = ref_read(r.out, s, false, default_keys(s));
        EXPECT_EQ(ref.method, field);
        // " N 01.00 " with N = length + 1 + (0 to 9999).
        ASSERT_EQ(ref.header[0], ' ');
        size_t blank = ref.header.find(' ', 1);
        ASSERT_NE(blank, std::string::npos);
        long n = atol(ref.header.substr(1, blank - 1).c_str());
        EXPECT_GE(n, (long)in.size() + 1);
        EXPECT_LE(n, (long)in.size() + 10000);
        EXPECT_EQ(ref.header.substr(blank, 7), " 01.00 ");
        ASSERT_GE(ref.blocks.size(), 2u);
        Bytes joined;
        for (size_t i = 0; i < ref.blocks.size(); i++) {
            const RefBlock &b = ref.blocks[i];
            int kl = (int)b.key.size();
            EXPECT_TRUE(kl >= 16 && kl <= 56);
            EXPECT_EQ(b.g1, round8(b.key[7] % pset(s).garbage_modulus + 2));
            EXPECT_EQ(b.length_digits.size(), 7u);
            EXPECT_EQ(atoi(b.length_digits.c_str()), (int)b.data.size());
            // The last block takes whatever is left over, so the size rules apply to the blocks
            // before it.
            if (i + 1 < ref.blocks.size()) {
                if (method & GEN_CRYPT_RANDOM_BLOCKS) {
                    // The size is a whole number of units of f bytes plus 1, so the 1 is taken off
                    // first. A block of 30 units has 30f + 1 bytes: the division gives 30 and the
                    // remainder is 0.
                    int units = ((int)b.data.size() - 1) / f;
                    EXPECT_EQ(((int)b.data.size() - 1) % f, 0);
                    EXPECT_TRUE(units >= 24 && units <= 49) << units;
                } else {
                    // A line block ends directly after its f-th line feed, so it holds whole lines
                    // and none of the next one.
                    EXPECT_EQ(std::count(b.data.begin(), b.data.end(), '\n'), f);
                    EXPECT_EQ(b.data.back(), '\n');
                }
            }
            joined.insert(joined.end(), b.data.begin(), b.data.end());
        }
        EXPECT_TRUE(joined == in);
    }
}

TEST(CryptFormat, TextLayout)
{
    Bytes in = cam_text(5000);
    Result r = encrypt(0x0105, in);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes &t = r.out;
    EXPECT_EQ(std::string(t.begin(), t.begin() + 4), "0105");
    // 80 characters a line, each line ended by a line feed except a short
    // last one; only upper-case hex digits.
    size_t chars = 0, feeds = 0;
    // Walks the text and counts digits and line feeds apart. Since each full line must be followed
    // by a line feed, the last one included, the number of feeds has to equal chars / 80 rounded
    // down.
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '\n') {
            EXPECT_EQ(chars % 80, 0u);
            feeds++;
            continue;
        }
        EXPECT_TRUE(hexval((char)t[i]) >= 0) << i;
        chars++;
        if (chars % 80 == 0) {
            EXPECT_TRUE(i + 1 < t.size() && t[i + 1] == '\n');
        }
    }
    EXPECT_EQ(feeds, chars / 80);
    EXPECT_EQ(t[80], '\n');  // method field and header block fill the first line
    Bytes bin = text_to_binary(t);
    // 42 + m binary bytes give 2 x (40 + m) characters.
    EXPECT_EQ(chars, 2 * (bin.size() - 2));
    RefBuffer ref = ref_read(bin, 5, true, default_keys(5));
    Bytes joined;
    for (const auto &b : ref.blocks)
        joined.insert(joined.end(), b.data.begin(), b.data.end());
    EXPECT_TRUE(joined == in);
    // The library's text is exactly the reference rendering of its binary.
    EXPECT_TRUE(binary_to_text(bin) == t);
}

TEST(CryptFormat, EmptyInput)
{
    // Empty input gives the header alone: 4 + 76 bytes in binary form, and 80 characters with
    // their line feed in text form. Writing it succeeds, but reading it back is refused, because
    // the reader needs at least one block after the header. Callers cannot round-trip an empty
    // buffer.
    Result r = encrypt(0x0003, {});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 80u);
    EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 4), "0003");
    Result d = decrypt(r.out);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, "encr_buf_pos < encr_buffer_length"));

    r = encrypt(0x0103, {});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), 81u);
    EXPECT_EQ(r.out[80], '\n');
    d = decrypt(r.out);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, "encr_buf_pos < encr_buffer_length"));
}

TEST(CryptFormat, MethodFieldCarriesOtherBits)
{
    Bytes in = to_bytes("X1Y2\n");
    // The low byte selects the parameter set, 0x100 the text form and 0x1000 random-size blocks.
    // The other bits in this list change nothing in the round trip, but they must come back
    // unchanged in the four method characters.
    for (uint32_t method : {0x1003u, 0x2004u, 0x0200u, 0x9907u, 0x0107u, 0x1100u}) {
        Result r = encrypt(method, in);
        ASSERT_EQ(r.status, 0) << std::hex << method;
        char field[8];
        snprintf(field, sizeof field, "%04X", method);
        EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 4), field);
        Result d = decrypt(r.out);
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(d.out == in);
    }
}

TEST(CryptFormat, LineBlocks)
{
    for (int s : {0, 4}) {
        const int f = pset(s).block_factor;
        // 2F lines: exactly two blocks.
        std::string text;
        // Exactly 2f lines must give two blocks, with no empty third one after the last line feed.
        for (int i = 0; i < 2 * f; i++)
            text.append(1, 'L').append(std::to_string(i % 97)).append(1, '\n');
        Result r = encrypt((uint32_t)s, to_bytes(text));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(ref_read(r.out, s, false, default_keys(s)).blocks.size(), 2u);
        // No line feed at all: one block.
        Bytes flat(100000, 'Z');
        r = encrypt((uint32_t)s, flat);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(ref_read(r.out, s, false, default_keys(s)).blocks.size(), 1u);
    }
}

TEST(CryptFormat, LongLinesAreCutAtTheBlockLimit)
{
    // 7 digits hold at most 9,999,999 bytes a block.
    Bytes big(10000000 + 5, 'Q');
    // The input has 10,000,005 bytes and no line feed, so the writer has to cut it at the largest
    // length the digits can express: one block of 9,999,999 bytes and one of 6.
    Result r = encrypt(0x0001, big);
    ASSERT_EQ(r.status, 0) << r.err;
    RefBuffer ref = ref_read(r.out, 1, false, default_keys(1));
    ASSERT_EQ(ref.blocks.size(), 2u);
    EXPECT_EQ(ref.blocks[0].data.size(), 9999999u);
    Result d = decrypt(r.out, (int32_t)big.size());
    ASSERT_EQ(d.status, 0);
    EXPECT_TRUE(d.out == big);
}

// ---------------------------------------------------------------------------
// Round trips and the size estimate.

TEST(CryptRoundTrip, EverySetBothFormsBothBlockKinds)
{
    // Runs 192 combinations. The lengths 7, 8 and 9 lie around the cipher's block size and so
    // around the change in padding, and the short inputs are random bytes so that data without
    // line structure is covered too.
    const Bytes big = cam_text(300 * 1024, 11);
    for (int s = 0; s < 8; s++)
        for (uint32_t form : {0u, 0x100u})
            for (uint32_t blocks : {0u, 0x1000u})
                for (size_t len : {1u, 7u, 8u, 9u, 1000u, 300u * 1024}) {
                    const uint32_t method = (uint32_t)s | form | blocks;
                    Bytes in = len == big.size() ? big : random_bytes(len, (unsigned)(s * 100 + len));
                    int32_t max_len = 0;
                    ASSERT_EQ(gen__crypt_encrypt_max_len(method, (int32_t)len, &max_len), 0);
                    Result r = encrypt(method, in);
                    ASSERT_EQ(r.status, 0) << std::hex << method << " " << std::dec << len << r.err;
                    // Besides the round trip, each combination shows that the library's estimate
                    // is large enough for the result and that the method check accepts it.
                    // Decryption gets exactly the plaintext length as capacity, so the padding
                    // must not need room in the caller's buffer.
                    EXPECT_LE(r.out.size(), (size_t)max_len);
                    EXPECT_EQ(gen__crypt_check_method(s, r.out.data()), 0);
                    Result d = decrypt(r.out, (int32_t)len);  // exactly the plaintext length
                    ASSERT_EQ(d.status, 0) << std::hex << method << " " << std::dec << len << d.err;
                    EXPECT_TRUE(d.out == in) << std::hex << method << " " << std::dec << len;
                }
}

TEST(CryptRoundTrip, FreshRandomnessEveryCall)
{
    // The data key and the filler are drawn anew for each call, so equal input must not give equal
    // output. Other tests may therefore compare two results only after seeding the generator.
    Bytes in = to_bytes("same plaintext\n");
    Result a = encrypt(2, in), b = encrypt(2, in);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_FALSE(a.out == b.out);
}

TEST(CryptRoundTrip, KnownBufferStaysReadable)
{
    // Written once with the built-in set 5 and its default keys; these bytes
    // must decrypt the same in every later version.
    const char *known =
        "01059E9484B525411E972BE1299FCEA4993477E079A54E3D51B6A563E63071C6813DE8E78D765A2E\n"
        "030FC29663F46094A0A212195016DB3D21C226D5182E162D1AF80A1E7E374C0FBF22B797E5623208\n"
        "197C8C2499E3EB46DA2EAE078C42A6C69B18B97782FEA2B9432068450CE75DDFCD0157853C7BF6A8\n"
        "C13D2814D6F10B4E4DB22AE7F14D20575455CD9E588500E81FEC315E31D8062A85A2390EBA5D4F83\n"
        "FD7DF29841B73C04E6BDA52BB4B8F65246C3C7CBD6D8E8EE261C0F0E894BCAF78DC4EDF92C663A01\n"
        "79CABBC512867D9BB5C88C897507C007B6B841B4C92A65D13D10E091B125631E3DD207164008CB4D\n"
        "8A7B424F46AC9F9DC9AF8E5DE41376410078223E0947274ED44B53AE69DDDA11FC605B5253EF6E27\n"
        "C6BD9AC7826DA2C9F9A3B0795DA4E61B21DFDA5583B33553F02348E78031A31E1134DB51F3BBB9FF\n"
        "23EE53A7736F8BCA5D68AD75BBCAC2C1";
    // The text ends in a short line without a line feed, so strlen gives the exact buffer. A
    // round-trip test would not notice a change made to writer and reader alike; this fixed buffer
    // does.
    Bytes text(known, known + strlen(known));
    Result d = decrypt(text);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "G01X001000Y002000D01*\nM02*\n");
}

TEST(CryptMaxLen, Formula)
{
    for (int s = 0; s < 8; s++) {
        const auto &p = pset(s);
        for (int32_t len : {0, 1, 1000, 5000000}) {
            int32_t got = 0;
            ASSERT_EQ(gen__crypt_encrypt_max_len((uint32_t)s, len, &got), 0);
            // x is the binary size without the constant: a bound on the number of blocks, times
            // the overhead of one block, plus the data. For 1000 bytes, len / 2 is below
            // block_factor, so one block is counted and x = garbage_modulus + allowance + 88 +
            // 1000. The text form doubles x and adds a line feed for each 80 characters, plus one.
            int64_t x = ((int64_t)(len / 2) / p.block_factor + 1) * (p.garbage_modulus + p.allowance + 88) + len;
            EXPECT_EQ(got, x + 2128);
            ASSERT_EQ(gen__crypt_encrypt_max_len((uint32_t)s | 0x100, len, &got), 0);
            EXPECT_EQ(got, 2 * x + (2 * x) / 80 + 1 + 2128);
        }
    }
    // The 77 must survive the refused call. For INT32_MAX bytes the doubled size of the text form
    // does not fit the 32-bit result, and that has to be reported and not wrapped around.
    int32_t got = 77;
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__crypt_encrypt_max_len(0x100, INT32_MAX, &got), kInternal);
    EXPECT_EQ(got, 77);
    EXPECT_EQ(gen__crypt_encrypt_max_len(8, 10, &got), kInternal);
    EXPECT_EQ(gen__crypt_encrypt_max_len(0, -1, &got), kInternal);
    EXPECT_TRUE(reported(err.text(), "param_set >= 0 && param_set < 8"));
}

// ---------------------------------------------------------------------------
// Method checks.

TEST(CryptMethod, CheckMethodAndWrongParameterSet)
{
    // The method is 0x1003, so the check has to look at the set number alone and ignore the block
    // kind. A set that does not match is an ordinary answer, not an internal error, so standard
    // error stays empty even for the numbers 9 and -1.
    Result r = encrypt(0x1003, to_bytes("data\n"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(gen__crypt_check_method(3, r.out.data()), 0);
    gentest::FdCapture err(2);
    for (int s : {0, 1, 2, 4, 5, 6, 7, 9, -1})
        EXPECT_EQ(gen__crypt_check_method(s, r.out.data()), kInternal) << s;
    EXPECT_EQ(err.text(), "");  // a mismatch is no error report
}

TEST(CryptMethod, ParsingRule)
{
    struct Case {
        const char *field;
        const char *report;  // null: refused without a report
    };
    // Of the four characters, only the third from the left may be a letter from A to F. "10A3"
    // therefore passes the parser and fails afterwards, since its set number would be 0xA3 = 163.
    // A letter in another place is refused with a report; a character that is no upper-case hex
    // digit is refused silently.
    const Case cases[] = {
        {"1A03", "mult2 == 16"},                        // a letter in the third position
        {"A003", "mult2 == 16"},
        {"100A", "mult2 == 16"},                        // the last position
        {"10A3", "param_set >= 0 && param_set < 8"},    // allowed, but set 0xA3
        {"0008", "param_set >= 0 && param_set < 8"},
        {"10G3", nullptr},
        {"10a3", nullptr},
        {" 003", nullptr},
    };
    for (const Case &c : cases) {
        // The field is followed by 200 zeros, so the buffer is long enough and the refusal comes
        // from the method field. Reader and method check must agree, in the result as well as in
        // whether they report.
        Bytes buf = to_bytes(std::string(c.field) + std::string(200, '0'));
        Result d = decrypt(buf);
        EXPECT_EQ(d.status, kInternal) << c.field;
        gentest::FdCapture err(2);
        EXPECT_EQ(gen__crypt_check_method(3, buf.data()), kInternal) << c.field;
        std::string check_err = err.text();
        if (c.report) {
            EXPECT_TRUE(reported(d.err, c.report)) << c.field;
            EXPECT_TRUE(reported(check_err, c.report)) << c.field;
        } else {
            EXPECT_EQ(d.err, "") << c.field;
            EXPECT_EQ(check_err, "") << c.field;
        }
    }
}

TEST(CryptMethod, WriterRefusesMethodsItCannotWrite)
{
    Bytes in = to_bytes("x");
    // A capacity is given here because the estimate, which encrypt would otherwise ask for,
    // refuses set 8 itself.
    Result r = encrypt(0x0008, in, 1000);
    EXPECT_EQ(r.status, kInternal);
    EXPECT_TRUE(reported(r.err, "param_set >= 0 && param_set < 8"));
    // The writer refuses what its own reader could not parse: a letter in the first or second
    // digit, or a value that needs more than four digits.
    for (uint32_t method : {0xA000u, 0x0A00u, 0x10000u, 0xF103u}) {
        r = encrypt(method, in, 1000);
        EXPECT_EQ(r.status, kInternal) << std::hex << method;
        EXPECT_TRUE(reported(r.err, "method_field_readable(method)"));
    }
}

// ---------------------------------------------------------------------------
// Damaged input.

TEST(CryptDamaged, TruncatedOrExtendedBuffersAreRefused)
{
    for (uint32_t method : {0x0001u, 0x0101u, 0x1001u}) {
        // 700 bytes stay within one block in each of the three methods, so no cut falls between
        // two complete blocks. Lengths from 4 upwards are tried because a shorter buffer has no
        // complete method field.
        Bytes in = cam_text(700);
        Result r = encrypt(method, in);
        ASSERT_EQ(r.status, 0);
        for (size_t len = 4; len < r.out.size(); len++) {
            Bytes cut(r.out.begin(), r.out.begin() + (long)len);
            Result d = decrypt(cut);
            EXPECT_EQ(d.status, kInternal) << method << " " << len;
        }
        Bytes longer = r.out;
        longer.insert(longer.end(), {'0', '0', '0', '0', '0', '0', '0', '0'});
        EXPECT_EQ(decrypt(longer).status, kInternal);
    }
}

TEST(CryptDamaged, TextForm)
{
    Result r = encrypt(0x0102, cam_text(300));
    ASSERT_EQ(r.status, 0);
    // Lower-case hex in the first digit of a pair.
    Bytes t = r.out;
    // Looks for a digit from A to F in the second line, since tolower changes nothing on 0 to 9. A
    // line feed has the value -1 and is passed over.
    size_t i = 100;
    while (hexval((char)t[i]) < 10)
        i++;
    // Tells which digit of a pair was hit, because the reader reports the two differently. At i =
    // 100 one line feed lies before it, which leaves 99 characters, an odd number, so i is a
    // second digit; i = 101 would be a first one.
    bool first = (i - i / 81) % 2 == 0;  // characters before i, line feeds excluded
    t[i] = (uint8_t)tolower(t[i]);
    Result d = decrypt(t);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, first ? "c1 != c1" : "c2 != c2"));
    // A bad second digit.
    t = r.out;
    t[86] = 'G';  // line 2 starts at 81: 86 is the second digit of a pair
    d = decrypt(t);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, "c2 != c2"));
    // A missing line feed.
    t = r.out;
    // Without the line feed, the first digit of the second line stands where the reader expects
    // the line to end.
    t.erase(t.begin() + 80);
    d = decrypt(t);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, "*in_pos++ == '\\n'"));
    // A text that ends right after an 80th character without its line feed.
    t = r.out;
    // Keeps the complete lines and then drops the last line feed. With 1000 bytes, 12 lines make
    // 972, and 971 are kept: the text stops right after an 80th character.
    size_t full = (t.size() / 81) * 81;
    t.resize(full - 1);
    d = decrypt(t);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, "*in_pos++ == '\\n'"));
    // An odd number of digits.
    t = r.out;
    // A line feed at the end is removed first, so that the second removal takes away a digit and
    // leaves one without its partner.
    if (t.back() == '\n')
        t.pop_back();
    t.pop_back();
    d = decrypt(t);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, "c2 != c2"));
}

TEST(CryptDamaged, CraftedFields)
{
    const Keys keys = default_keys(2);
    // Used for the cases whose damage is in the header, so that the block gives no second reason
    // for a refusal. The accepted buffer below adds a block with the longest key, 56 bytes, and
    // the highest deciding byte, 255.
    const RefBlock good = make_block("hello world\n");
    // The reference writer's own buffer reads back: the library and the
    // reference agree on the cipher and the layout.
    Bytes ok = ref_write("0002", 2, false, " 1234 01.00 ", {good, make_block("second", 56, 255)}, keys);
    Result d = decrypt(ok);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "hello world\nsecond");
    Result dt = decrypt(binary_to_text(ref_write("0102", 2, true, " 1234 01.00 ", {good}, keys)));
    ASSERT_EQ(dt.status, 0) << dt.err;
    EXPECT_EQ(std::string(dt.out.begin(), dt.out.end()), "hello world\n");

    struct Case {
        const char *name;
        std::string header;
        RefBlock block;
        const char *report;  // null: refused without a report
    };
    // In these blocks the digits alone are changed after make_block has built them. The lengths 10
    // and 57 lie outside the range of 16 to 56, and 0000100 claims 100 bytes where 8 are stored.
    RefBlock key10 = make_block("abc", 24);
    key10.key_digits = "10";
    RefBlock key57 = make_block("abc", 24);
    key57.key_digits = "57";
    RefBlock key_letter = make_block("abc", 24);
    key_letter.key_digits = "2A";
    RefBlock len_past = make_block("abcdefgh", 24);
    len_past.length_digits = "0000100";
    RefBlock len_letter = make_block("abc", 24);
    len_letter.length_digits = "00000C3";
    RefBlock len_junk = make_block("abc", 24);
    len_junk.length_digits = "0000-03";
    // i in the expected report fits the index of the blank that ends N. " 1234 " has it at 5. Nine
    // digits put it at 10 and an empty N at 1, both refused, so N has 1 to 8 digits. In the case
    // without a blank, ref_write fills up with 'x', so none turns up later either. A letter from A
    // to F is reported, while other characters are refused silently.
    const Case cases[] = {
        {"N of 9 digits", " 123456789 01.00 ", good, "i > 1 && i < 10"},
        {"N empty", "  01.00 ", good, "i > 1 && i < 10"},
        {"no blank", "x123456789012345678901234567890123", good, "i > 1 && i < 10"},
        {"letter in N", " 12A4 01.00 ", good, "mult2 == 16"},
        {"junk in N", " 12-4 01.00 ", good, nullptr},
        {"key length 10", " 1234 01.00 ", key10, "key_length >= 16 && key_length <= 56"},
        {"key length 57", " 1234 01.00 ", key57, "key_length >= 16 && key_length <= 56"},
        {"letter in key length", " 1234 01.00 ", key_letter, "mult2 == 16"},
        {"block past the end", " 1234 01.00 ", len_past, "encr_buf_pos <= encr_buffer_length"},
        {"letter in block length", " 1234 01.00 ", len_letter, "mult2 == 16"},
        {"junk in block length", " 1234 01.00 ", len_junk, nullptr},
    };
    for (const Case &c : cases) {
        Bytes buf = ref_write("0002", 2, false, c.header, {c.block}, keys);
        Result r = decrypt(buf);
        EXPECT_EQ(r.status, kInternal) << c.name;
        if (c.report)
            EXPECT_TRUE(reported(r.err, c.report)) << c.name;
        else
            EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(CryptDamaged, OutputCapacity)
{
    Bytes in = cam_text(2000);
    Result r = encrypt(0x0004, in);
    ASSERT_EQ(r.status, 0);
    // One byte less than the plaintext is refused before the block is written, and the exact
    // length is enough. The 2000 bytes form a single block, so the first block already meets the
    // limit.
    Result d = decrypt(r.out, (int32_t)in.size() - 1);
    EXPECT_EQ(d.status, kInternal);
    EXPECT_TRUE(reported(d.err, "(total_length + exact_block_size) <= decr_buffer_alloc"));
    d = decrypt(r.out, (int32_t)in.size());
    EXPECT_EQ(d.status, 0);
}

TEST(CryptDamaged, WrongKeysDoNotDecrypt)
{
    Result r = encrypt(0x0006, cam_text(3000));
    ASSERT_EQ(r.status, 0);
    // Replaces the header key alone; null selects the default for the block header key. The
    // changed header key must be enough for the reader to refuse the buffer.
    Bytes other(30, 0x5A);
    ASSERT_EQ(gen__crypt_set_keys(6, other.data(), 30, nullptr, 0), 0);
    EXPECT_EQ(decrypt(r.out).status, kInternal);
}

TEST(CryptDamaged, RandomBytes)
{
    for (unsigned seed = 1; seed < 300; seed++) {
        Bytes junk = random_bytes(4 + seed * 3, seed);
        // A valid method field gets the junk past the first check. For the text form the bytes are
        // also turned into hex digits, so that the reader does not stop at the first character but
        // goes on to the later checks.
        const char *fields[] = {"0001", "0101", "1005"};
        memcpy(junk.data(), fields[seed % 3], 4);
        if (seed % 3 == 1)
            for (size_t i = 4; i < junk.size(); i++)
                junk[i] = (uint8_t)"0123456789ABCDEF"[junk[i] % 16];
        EXPECT_EQ(decrypt(junk).status, kInternal) << seed;
    }
}

// ---------------------------------------------------------------------------
// Writer capacity and argument checks.

TEST(CryptWriter, CapacityChecks)
{
    Bytes in = cam_text(1000);
    struct Case {
        uint32_t method;
        int32_t cap;
        const char *report;
    };
    // Each capacity stops the writer at a later step. In binary form 3 is too small for the method
    // field, 79 is one short of the 80-byte header, 100 leaves 20 bytes for the block header, and
    // 500 has room for that but not for 1000 bytes of data. In text form 41 is one short of 42,
    // and 1500 holds the binary bytes but not their digits.
    const Case cases[] = {
        {0x0000, 3, "total_length <= encr_buffer_alloc"},
        {0x0000, 79, "(total_length + header_length) <= encr_buffer_alloc"},
        {0x0000, 100, "(total_length + header_length) <= encr_buffer_alloc"},  // the block header
        {0x0000, 500, "(total_length + block_length) <= encr_buffer_alloc"},
        {0x0100, 41, "(total_length + header_length) <= encr_buffer_alloc"},
        {0x0100, 1500, "approx_format_length < encr_buffer_alloc"},
    };
    for (const Case &c : cases) {
        Result r = encrypt(c.method, in, c.cap);
        EXPECT_EQ(r.status, kInternal) << c.cap;
        EXPECT_TRUE(reported(r.err, c.report)) << c.cap;
    }
}

TEST(CryptWriter, TextFormNeverOverrunsTheCapacity)
{
    // The rough estimate 2n + 1 + n / 80 counts half the line feeds; the
    // writer also checks the exact length.
    Bytes in = random_bytes(20000);
    Result full = encrypt(0x0100, in);
    ASSERT_EQ(full.status, 0);
    // Counts the capacities that pass the rough estimate but not the exact check. At least one
    // must occur, or the loop would not have tested the second check at all. Each call draws new
    // random values and its length may differ, so the size of the first result serves just as the
    // middle of the range.
    int exact_refusals = 0;
    for (int32_t cap = (int32_t)full.out.size() - 120; cap < (int32_t)full.out.size() + 2; cap++) {
        Result r = encrypt(0x0100, in, cap);  // guard byte checked in encrypt()
        if (r.status == 0) {
            EXPECT_LE(r.out.size(), (size_t)cap);
        } else if (reported(r.err, "format_length <= encr_buffer_alloc")) {
            exact_refusals++;
        }
    }
    EXPECT_GT(exact_refusals, 0);
}

TEST(CryptWriter, ArgumentChecks)
{
    uint8_t out[200];
    // The out-length starts at 5 and must still be 5 after all the refused calls.
    uint32_t len = 5;
    const uint8_t in[4] = {1, 2, 3, 4};
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__crypt_encrypt_buffer(0, nullptr, 4, 200, out, &len), kInternal);
    EXPECT_EQ(gen__crypt_encrypt_buffer(0, in, -1, 200, out, &len), kInternal);
    // The pointer check wants an address above 1000, so 1000 is the highest value it refuses. Null
    // is refused by the same comparison.
    EXPECT_EQ(gen__crypt_encrypt_buffer(0, in, 4, 200, (void *)1000, &len), kInternal);
    EXPECT_EQ(gen__crypt_encrypt_buffer(0, in, 4, 200, out, nullptr), kInternal);
    // Three bytes cannot hold the method field, so the reader asks for at least four.
    EXPECT_EQ(gen__crypt_decrypt_buffer(0, in, 3, 200, out, &len), kInternal);
    EXPECT_EQ(gen__crypt_decrypt_buffer(0, nullptr, 4, 200, out, &len), kInternal);
    EXPECT_EQ(gen__crypt_check_method(0, nullptr), kInternal);
    EXPECT_EQ(len, 5u);
    std::string text = err.text();
    EXPECT_TRUE(reported(text, "(((ullong)(decr_buffer) > 1000) || decr_length == 0) && decr_length >= 0 && "
                               "((ullong)(encr_buffer) > 1000) && encr_buffer_alloc >= 0 && "
                               "((ullong)(encr_length) > 1000)"));
    EXPECT_TRUE(reported(text, "((ullong)(encr_buffer) > 1000) && encr_buffer_length >= 4 && "
                               "((ullong)(decr_buffer) > 1000) && decr_buffer_alloc >= 0 && "
                               "((ullong)(decr_length) > 1000)"));
    // Null input with length 0 is the empty input.
    EXPECT_EQ(gen__crypt_encrypt_buffer(0, nullptr, 0, 200, out, &len), 0);
    EXPECT_EQ(len, 80u);
}

// ---------------------------------------------------------------------------
// Filler.

TEST(CryptFiller, LengthAndLetters)
{
    // The filler tops the length up to 2048: 0 needs 2048 and 2037 needs 11. At 2040 the 8 bytes
    // still open are left unfilled, and longer data gives 0 and not a negative length.
    int32_t f = -1;
    EXPECT_EQ(gen__crypt_filler_length(2040, &f), 0);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(gen__crypt_filler_length(2037, &f), 0);
    EXPECT_EQ(f, 11);
    EXPECT_EQ(gen__crypt_filler_length(0, &f), 0);
    EXPECT_EQ(f, 2048);
    EXPECT_EQ(gen__crypt_filler_length(5000, &f), 0);
    EXPECT_EQ(f, 0);

    // The caller provides one byte more than the filler length for the terminating zero.
    // Presetting 'x' shows that each of the 300 places was really written.
    char buf[301];
    memset(buf, 'x', sizeof buf);
    ASSERT_EQ(gen__crypt_create_filler(300, buf), 0);
    EXPECT_EQ(buf[300], '\0');
    for (int i = 0; i < 300; i++)
        EXPECT_TRUE(buf[i] >= 'A' && buf[i] <= 'Z');
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__crypt_create_filler(0, buf), kInternal);
    EXPECT_EQ(gen__crypt_create_filler(-4, buf), kInternal);
    EXPECT_TRUE(reported(err.text(), "filler_length > 0"));
}

// ---------------------------------------------------------------------------
// Random values: the library's own generator, not the host's rand().

namespace {

// Returns n random letters. The string is made one longer for the terminator the library writes,
// and is cut back afterwards.
std::string filler(int n = 64)
{
    std::string f((size_t)n + 1, 'x');
    EXPECT_EQ(gen__crypt_create_filler(n, f.data()), 0);
    f.resize((size_t)n);
    return f;
}

// Runs f in a forked child and returns what it wrote to the pipe.
std::string in_child(const std::function<std::string()> &f)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child needs just the write end. It loops because write may take fewer bytes than
        // offered, and an error ends it with status 2, which the parent's check of the exit status
        // turns into a test failure.
        close(fds[0]);
        const std::string out = f();
        ssize_t done = 0;
        while (done < (ssize_t)out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - (size_t)done);
            if (n <= 0)
                _exit(2);
            done += n;
        }
        // _exit leaves without running exit handlers or flushing the output buffers copied from
        // the parent; a normal exit would print the parent's pending output a second time.
        _exit(0);
    }
    // The parent has to close its copy of the write end, or the loop below would wait forever for
    // an end of file. It also reads everything before it waits for the child: waiting first could
    // block both sides once the output is larger than the pipe holds.
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, (size_t)n);
    close(fds[0]);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return got;
}

}  // namespace

TEST(CryptRandom, TheHostsRandSequenceIsUntouched)
{
    // Notes what rand() gives after srand(1), starts the sequence again and lets the library do
    // its work in between. Any call of rand() or srand() inside the library would shift or restart
    // the sequence, and the two values would no longer match.
    srand(1);
    const int r1 = rand(), r2 = rand();
    srand(1);
    Result r = encrypt(0x1003, cam_text(5000));
    ASSERT_EQ(r.status, 0);
    r = encrypt(0x0102, to_bytes("text form\n"));
    ASSERT_EQ(r.status, 0);
    filler(500);
    EXPECT_EQ(rand(), r1);
    EXPECT_EQ(rand(), r2);
}

TEST(CryptRandom, FillerAndBuffersDifferEveryCall)
{
    std::set<std::string> fillers;
    for (int i = 0; i < 50; i++)
        fillers.insert(filler());
    EXPECT_EQ(fillers.size(), 50u);
    // Every letter turns up in a long filler.
    const std::string f = filler(2000);
    for (char c = 'A'; c <= 'Z'; c++)
        EXPECT_NE(f.find(c), std::string::npos) << c;
    // The same data encrypts differently (keys, garbage, padding).
    const Bytes in = cam_text(3000);
    // Compares the 76 bytes of the header block, without the method field, which is the same in
    // both.
    const Result a = encrypt(0x1001, in), b = encrypt(0x1001, in);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_FALSE(std::equal(a.out.begin() + 4, a.out.begin() + 80, b.out.begin() + 4));
}

TEST(CryptRandom, AForkedChildDoesNotRepeatItsParent)
{
    // The parent's generator is seeded before the fork: the child reseeds.
    filler();
    // The child starts with a copy of the parent's generator. Had it not reseeded, it would draw
    // exactly the letters that the parent draws next, which is why the parent's filler is taken
    // after the child has run.
    const std::string child = in_child([] { return filler(); });
    const std::string parent = filler();
    ASSERT_EQ(child.size(), 64u);
    EXPECT_NE(child, parent);
    // Children of one parent, and two runs of the same program (fresh
    // processes that never used the generator), differ too.
    const std::string again = in_child([] { return filler(); });
    EXPECT_NE(again, child);
    // Here the filler is drawn two forks down, in the child of a child, so reseeding has to work
    // at each level and not just once.
    const std::string fresh1 = in_child([] { return in_child([] { return filler(); }); });
    const std::string fresh2 = in_child([] { return in_child([] { return filler(); }); });
    EXPECT_NE(fresh1, fresh2);
    // A child that encrypts: not the parent's keys and garbage.
    const Bytes in = cam_text(2000);
    const Result mine = encrypt(0x1000, in);
    const std::string theirs = in_child([&] {
        const Result r = encrypt(0x1000, in);
        return std::string(r.out.begin(), r.out.begin() + 200);
    });
    // Encrypted after the child has run, from the state the child inherited. This is the buffer an
    // unseeded child would have repeated, so it matters more than the comparison with the earlier
    // one. The first 200 bytes are enough, as they take in the header block.
    const Result mine2 = encrypt(0x1000, in);
    EXPECT_NE(theirs, std::string(mine2.out.begin(), mine2.out.begin() + 200));
    EXPECT_NE(theirs, std::string(mine.out.begin(), mine.out.begin() + 200));
}

TEST(CryptRandom, ThreadsDrawTheirOwnSequences)
{
    // Each thread writes to its own element of a vector whose size is fixed beforehand, so no lock
    // is needed. Only the last of the 200 fillers is kept; threads that started from one seed
    // would end with equal strings, and the set would have fewer than 8 members.
    std::vector<std::string> got(8);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([t, &got] {
            for (int i = 0; i < 200; i++)
                got[(size_t)t] = filler(32);
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 8u);
}

// ---------------------------------------------------------------------------
// Key settings.

TEST(CryptKeys, SetKeysChangesTheCipher)
{
    Bytes in = cam_text(4000);
    Bytes hk(40), bk(16);
    for (size_t i = 0; i < hk.size(); i++)
        hk[i] = (uint8_t)(i * 7 + 1);
    for (size_t i = 0; i < bk.size(); i++)
        bk[i] = (uint8_t)(i * 13 + 5);
    // Changes both keys of set 3 with different patterns and lengths, so that a mix-up of the two
    // would show. The reference then decodes with these keys, which proves that the library used
    // them; its own round trip would also succeed with keys it had ignored.
    ASSERT_EQ(gen__crypt_set_keys(3, hk.data(), 40, bk.data(), 16), 0);
    Result r = encrypt(0x0003, in);
    ASSERT_EQ(r.status, 0);
    RefBuffer ref = ref_read(r.out, 3, false, Keys{hk, bk});  // the reference with those keys
    ASSERT_EQ(ref.blocks.size(), 1u);
    EXPECT_TRUE(ref.blocks[0].data == in);
    Result d = decrypt(r.out);
    ASSERT_EQ(d.status, 0);
    EXPECT_TRUE(d.out == in);
    // Other sets keep their keys; defaults come back with null or reset.
    Result other = encrypt(0x0004, in);
    ASSERT_EQ(other.status, 0);
    EXPECT_EQ(ref_read(other.out, 4, false, default_keys(4)).blocks.size(), 1u);
    // Null for a key brings back the default, not "leave as it is". The buffer written under the
    // former keys must then be refused, and the same after gen__crypt_reset_keys.
    ASSERT_EQ(gen__crypt_set_keys(3, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(decrypt(r.out).status, kInternal);
    ASSERT_EQ(gen__crypt_set_keys(3, hk.data(), 40, bk.data(), 16), 0);
    gen__crypt_reset_keys();
    EXPECT_EQ(decrypt(r.out).status, kInternal);
}

TEST(CryptKeys, SetKeysRefusesBadArguments)
{
    // Key lengths run from 16 to 56, and the calls use 15 and 57 just outside that range. The last
    // call takes both limits at once and must succeed. The pointer value 12 stands for an address
    // too low to be accepted.
    Bytes k(57, 1);
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__crypt_set_keys(8, k.data(), 20, k.data(), 20), kInternal);
    EXPECT_EQ(gen__crypt_set_keys(0, k.data(), 15, k.data(), 20), kInternal);
    EXPECT_EQ(gen__crypt_set_keys(0, k.data(), 20, k.data(), 57), kInternal);
    EXPECT_EQ(gen__crypt_set_keys(0, (const uint8_t *)12, 20, nullptr, 0), kInternal);
    EXPECT_EQ(gen__crypt_set_keys(0, k.data(), 16, k.data(), 56), 0);
    std::string text = err.text();
    EXPECT_TRUE(reported(text, "param_set >= 0 && param_set < 8"));
    EXPECT_TRUE(reported(text, "!header_key || (header_key_length >= 16 && header_key_length <= 56)"));
    EXPECT_TRUE(reported(text, "!block_header_key || (block_header_key_length >= 16 && "
                               "block_header_key_length <= 56)"));
}

// Lower-case hex, as the keys files in these tests use it. A keys file takes both cases, unlike
// the text form of a buffer.
std::string hex_of(const Bytes &b)
{
    std::string s;
    char buf[3];
    for (uint8_t c : b) {
        snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

TEST(CryptKeys, KeysFileFromTheEnvironment)
{
    gentest::TempDir dir;
    Bytes hk(20, 0x11), bk(56, 0x22);
    // The file also exercises the syntax: a comment, an empty line, a leading tab, several blanks
    // between fields, and a line ending in a carriage return. The header key has 20 bytes and the
    // block header key the longest length, 56.
    std::string path = dir.write("keys", "# site keys\n\nheader_key 5 " + hex_of(hk) +
                                             "\n\tblock_header_key  5\t" + hex_of(bk) +
                                             "\r\nstring_key 133457799BBCDFF1\n");
    // Has to be set before the first call that needs keys, because the file is read then. The
    // string key is taken from the same file, which the known DES result below confirms.
    gentest::ScopedEnv env("OMBRA_CRYPT_KEYS", path.c_str());
    Bytes in = cam_text(1000);
    Result r = encrypt(0x0005, in);  // the first call reads the file
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ref_read(r.out, 5, false, Keys{hk, bk}).blocks.at(0).data == in);
    char *cipher = nullptr;
    ASSERT_EQ(crypt_encrypt_string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", &cipher), 8);
    EXPECT_EQ(memcmp(cipher, "\x85\xE8\x13\x54\x0F\x0A\xB4\x05", 8), 0);
    free(cipher);
    // Set 0 keeps its built-in keys.
    r = encrypt(0x0000, in);
    EXPECT_TRUE(ref_read(r.out, 0, false, default_keys(0)).blocks.at(0).data == in);
}

TEST(CryptKeys, BadKeysFileInTheEnvironmentMakesKeysUnusable)
{
    gentest::TempDir dir;
    // The first line is correct, so the test shows that one bad line spoils the whole file.
    // Encryption is then refused, because falling back to the built-in keys unnoticed would write
    // buffers under the wrong key.
    std::string path = dir.write("keys", "header_key 1 00112233445566778899aabbccddeeff\nheader_key 9 00\n");
    gentest::ScopedEnv env("OMBRA_CRYPT_KEYS", path.c_str());
    Result r = encrypt(0x0001, to_bytes("abc"));
    EXPECT_EQ(r.status, kInternal);
    EXPECT_NE(r.err.find("Bad line 2 in keys file " + path), std::string::npos) << r.err;
    EXPECT_TRUE(reported(r.err, "copy_keys(param_set, &keys)"));
    // A value that must be replaced: the free below is valid only if the failed call has set the
    // pointer to null or to a real block. The result -2 tells unusable keys from the -1 of a bad
    // argument.
    char *out = (char *)1;
    EXPECT_EQ(crypt_encrypt_string("abc", &out), -2);
    free(out);
    // The host takes over: defaults again.
    gen__crypt_reset_keys();
    EXPECT_EQ(encrypt(0x0001, to_bytes("abc")).status, 0);
}

TEST(CryptKeys, MissingKeysFileInTheEnvironment)
{
    gentest::TempDir dir;
    // file() just names a path and nothing is written there. A file that is named but cannot be
    // read is an error, not the same as having no setting.
    std::string path = dir.file("absent");
    gentest::ScopedEnv env("OMBRA_CRYPT_KEYS", path.c_str());
    Result r = encrypt(0x0001, to_bytes("abc"));
    EXPECT_EQ(r.status, kInternal);
    EXPECT_NE(r.err.find("Cannot read keys file " + path), std::string::npos) << r.err;
}

TEST(CryptKeys, ReadKeysFile)
{
    gentest::TempDir dir;
    Bytes hk(32, 0x33);
    std::string good = dir.write("good", "header_key 7 " + hex_of(hk) + "\n");
    struct Bad {
        const char *name;
        std::string text;
    };
    // Key lengths are counted in digits here: 114 digits are 57 bytes, one above the limit, and 33
    // digits leave half a byte. The entries for DES keys cover a refused key, bytes with even
    // parity, and a key of 4 bytes.
    const Bad bad[] = {
        {"short key", "header_key 7 00112233\n"},
        {"long key", "block_header_key 7 " + std::string(114, 'a') + "\n"},
        {"odd digits", "header_key 7 " + std::string(33, 'a') + "\n"},
        {"bad digit", "header_key 7 " + std::string(31, 'a') + "g\n"},
        {"bad set", "header_key 8 " + std::string(32, 'a') + "\n"},
        {"unknown name", "footer_key 1 " + std::string(32, 'a') + "\n"},
        {"extra field", "header_key 1 " + std::string(32, 'a') + " x\n"},
        {"weak DES key", "string_key 0101010101010101\n"},
        {"bad parity", "string_key 0000000000000000\n"},
        {"short DES key", "string_key 01010101\n"},
    };
    gentest::FdCapture err(2);
    for (const Bad &b : bad) {
        std::string p = dir.write("bad", "header_key 7 " + hex_of(Bytes(16, 1)) + "\n" + b.text);
        EXPECT_EQ(gen__crypt_read_keys_file(p.c_str()), kInternal) << b.name;
    }
    EXPECT_NE(err.text().find("Bad line 2 in keys file"), std::string::npos);
    // Nothing of a bad file was applied; a good file is.
    Result r = encrypt(0x0007, to_bytes("abc\n"));
    // ref_read decodes with the default keys and raises its own failures if they do not fit, so a
    // key taken over from one of the bad files would show up here.
    EXPECT_EQ(ref_read(r.out, 7, false, default_keys(7)).blocks.at(0).key_digits.size(), 2u);
    ASSERT_EQ(gen__crypt_read_keys_file(good.c_str()), 0);
    r = encrypt(0x0007, to_bytes("abc\n"));
    Keys k = default_keys(7);
    k.header = hk;
    EXPECT_TRUE(ref_read(r.out, 7, false, k).blocks.at(0).data == to_bytes("abc\n"));
    EXPECT_EQ(gen__crypt_read_keys_file(""), kInternal);
    EXPECT_EQ(gen__crypt_read_keys_file(dir.file("none").c_str()), kInternal);
}

// ---------------------------------------------------------------------------
// String encryption.

std::string des_ecb(const uint8_t *key, const std::string &plain)
{
    // Reference for the string functions, built on OpenSSL's DES. The text is padded with zero
    // bytes to a multiple of 8, so 9 characters give 16 bytes, while 8 characters stay at 8 with
    // no extra block. DES_set_key_checked returns 0 only for a key it accepts.
    DES_cblock kb;
    memcpy(kb, key, 8);
    DES_key_schedule ks;
    EXPECT_EQ(DES_set_key_checked(&kb, &ks), 0);
    std::string p = plain;
    p.resize((p.size() + 7) / 8 * 8, '\0');
    std::string out(p.size(), '\0');
    for (size_t i = 0; i < p.size(); i += 8)
        DES_ecb_encrypt((const_DES_cblock *)(p.data() + i), (DES_cblock *)(out.data() + i), &ks, DES_ENCRYPT);
    return out;
}

TEST(CryptString, KnownValues)
{
    // The classic DES example: key 133457799BBCDFF1, 0123456789ABCDEF.
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    ASSERT_EQ(gen__crypt_set_string_key(key), 0);
    char *c = nullptr;
    ASSERT_EQ(crypt_encrypt_string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", &c), 8);
    EXPECT_EQ(memcmp(c, "\x85\xE8\x13\x54\x0F\x0A\xB4\x05", 8), 0);
    // A zero byte follows the result but is not counted in the returned length. Ciphertext may
    // contain zero bytes itself, so callers have to use the length and not strlen.
    EXPECT_EQ(c[8], '\0');
    free(c);
    // The built-in key: the committed value, and a fixed ciphertext.
    ASSERT_EQ(gen__crypt_set_string_key(nullptr), 0);
    ASSERT_EQ(crypt_encrypt_string("Password", &c), 8);
    // The first comparison follows the table, so it would still hold if the built-in key were
    // changed. The fixed value after it would not, and so protects strings that have already been
    // encrypted.
    EXPECT_EQ(std::string(c, 8), des_ecb(gen_crypt_default_string_key, "Password"));
    EXPECT_EQ(hex_of(Bytes(c, c + 8)), KNOWN_DES_PASSWORD);
    free(c);
}

TEST(CryptString, RoundTripsAndLengths)
{
    for (const char *text : {"a", "12345678", "123456789", "a longer text with blanks and ~!@#"}) {
        char *c = nullptr, *p = nullptr;
        int n = crypt_encrypt_string(text, &c);
        // Lengths 1, 8 and 9 give 8, 8 and 16 bytes. Decryption returns the length of the text
        // without its padding, which it can find because the padding is zero bytes and a C string
        // holds none.
        int expect = ((int)strlen(text) + 7) / 8 * 8;
        ASSERT_EQ(n, expect) << text;
        EXPECT_EQ(std::string(c, (size_t)n), des_ecb(gen_crypt_default_string_key, text));
        EXPECT_EQ(crypt_decrypt_string(c, n, &p), (int)strlen(text));
        EXPECT_STREQ(p, text);
        free(c);
        free(p);
    }
    // A zero byte inside the decrypted data ends the text.
    std::string two = des_ecb(gen_crypt_default_string_key, std::string("abc\0defghijk", 12));
    // The 12 characters with a zero in the middle were padded to 16 bytes. Decryption stops at the
    // first zero and returns 3, although more text follows.
    char *p = nullptr;
    EXPECT_EQ(crypt_decrypt_string(two.data(), 16, &p), 3);
    EXPECT_STREQ(p, "abc");
    free(p);
}

TEST(CryptString, BadArguments)
{
    // Starts from a non-null value to tell two kinds of refusal apart. If the pointers are valid
    // but the text is empty or the length is not a positive multiple of 8, the output pointer is
    // set to null. If a pointer check fails, it is not touched.
    char *out = (char *)1;
    EXPECT_EQ(crypt_encrypt_string("", &out), -1);
    EXPECT_EQ(out, nullptr);
    out = (char *)1;
    EXPECT_EQ(crypt_decrypt_string("123456789012", 12, &out), -1);
    EXPECT_EQ(out, nullptr);
    out = (char *)1;
    EXPECT_EQ(crypt_decrypt_string("12345678", 0, &out), -1);
    EXPECT_EQ(out, nullptr);
    out = (char *)1;
    EXPECT_EQ(crypt_decrypt_string("12345678", -8, &out), -1);
    EXPECT_EQ(out, nullptr);
    out = (char *)1;
    EXPECT_EQ(crypt_encrypt_string(nullptr, &out), -1);
    EXPECT_EQ(out, (char *)1);  // a failed pointer check leaves it alone
    EXPECT_EQ(crypt_decrypt_string((const char *)1000, 8, &out), -1);
    EXPECT_EQ(crypt_encrypt_string("abc", nullptr), -1);
    EXPECT_EQ(crypt_decrypt_string("12345678", 8, nullptr), -1);
}

TEST(CryptString, KeySetting)
{
    gentest::FdCapture err(2);
    // The first key has odd parity in each byte and is refused all the same. The second differs
    // from the classic example in its last byte: F0 has four one bits, an even number, where DES
    // expects odd. After both refusals the former key must still be in use.
    const uint8_t weak[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    const uint8_t parity[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF0};
    EXPECT_EQ(gen__crypt_set_string_key(weak), kInternal);
    EXPECT_EQ(gen__crypt_set_string_key(parity), kInternal);
    EXPECT_TRUE(reported(err.text(), "des_key_ok(k)"));
    char *c = nullptr;
    ASSERT_EQ(crypt_encrypt_string("Password", &c), 8);  // still the built-in key
    EXPECT_EQ(hex_of(Bytes(c, c + 8)), KNOWN_DES_PASSWORD);
    free(c);
}

// ---------------------------------------------------------------------------
// Threads and memory.

// Encrypts in with method and decrypts the result: true when the same bytes
// come back.  Callable from any thread (no test assertions inside).
bool round_trips(uint32_t method, const Bytes &in)
{
    // Gives the decryption exactly in.size() bytes of room. The order of the conditions matters: n
    // is set by the encryption before the second call uses it, and a failure in either step skips
    // the rest.
    int32_t cap = 0;
    gen__crypt_encrypt_max_len(method, (int32_t)in.size(), &cap);
    Bytes out((size_t)cap), back(in.size());
    uint32_t n = 0, m = 0;
    return gen__crypt_encrypt_buffer(method, in.data(), (int32_t)in.size(), cap, out.data(), &n) == 0 &&
           gen__crypt_decrypt_buffer(0, out.data(), (int32_t)n, (int32_t)back.size(), back.data(), &m) == 0 &&
           m == in.size() && back == in;
}

TEST(CryptThreads, ConcurrentCallsAndKeyChanges)
{
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([t, &failures] {
            // Each thread has an input of its own length and seed, so data mixed up between
            // threads would not compare equal.
            Bytes in = cam_text(20000 + (size_t)t * 1000, (unsigned)t);
            for (int i = 0; i < 20; i++) {
                // Varies the form with i % 2 and the block kind with i % 3, so the threads go
                // through all four combinations and are seldom in step. The set is 0 or 1, by
                // thread.
                uint32_t method = (uint32_t)(t % 2) | (i % 2 ? 0x100u : 0u) | (i % 3 ? 0x1000u : 0u);
                if (!round_trips(method, in))
                    failures++;
                char *c = nullptr, *p = nullptr;
                int len = crypt_encrypt_string("thread text", &c);
                // "thread text" has 11 characters and is padded to 16. The pointers start as null,
                // so they can be freed even if the comparison stopped at the length.
                if (len != 16 || crypt_decrypt_string(c, len, &p) != 11 || strcmp(p, "thread text") != 0)
                    failures++;
                free(c);
                free(p);
            }
        });
    // Sets 0 and 1 are in use; keys of set 5 change meanwhile.
    std::thread setter([&stop] {
        // Switches set 5 between a set key and the defaults as fast as it can. The workers do not
        // use set 5, so any failure they count means that a key change reached beyond its own set.
        // It stops after the workers have been joined, so the changes go on for their whole run.
        Bytes k(24, 9);
        while (!stop) {
            gen__crypt_set_keys(5, k.data(), 24, k.data(), 24);
            gen__crypt_set_keys(5, nullptr, 0, nullptr, 0);
        }
    });
    for (auto &th : threads)
        th.join();
    stop = true;
    setter.join();
    EXPECT_EQ(failures, 0);
}

TEST(CryptThreads, ReadingAKeysFileKeepsKeysSetMeanwhile)
{
    // One thread sets the keys of set 5 over and over and encrypts under
    // each right after; another reads a keys file naming only set 2.  Every
    // buffer must decrypt under the key that was set for it: a reader that
    // wrote back its copy of all keys would bring an older key back in
    // between.
    gentest::TempDir dir;
    const std::string path =
        dir.write("keys", "header_key 2 " + hex_of(Bytes(20, 0x44)) + "\nstring_key 133457799BBCDFF1\n");
    gen__crypt_reset_keys();
    constexpr int kRounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            if (gen__crypt_read_keys_file(path.c_str()) != 0)
                break;
            reads++;
        }
    });
    const Bytes in = to_bytes("set five\n");
    std::vector<Bytes> buffers(kRounds);
    // Gives each round a key of its own. The bytes repeat after 256 rounds and the lengths, 16 to
    // 55, after 40, so the pair repeats only after 1280 rounds, far more than the 300 used. A
    // buffer can therefore not decrypt by chance under the key of another round.
    auto key_of = [](int i) {
        Bytes k(16 + i % 40);
        for (size_t j = 0; j < k.size(); j++)
            k[j] = (uint8_t)(i * 7 + (int)j);
        return k;
    };
    for (int i = 0; i < kRounds; i++) {
        const Bytes k = key_of(i);
        // Sets both keys of set 5 and encrypts right after the pause. The file read by the other
        // thread names set 2 and the string key, so nothing in it gives a reason for set 5 to
        // change in between.
        ASSERT_EQ(gen__crypt_set_keys(5, k.data(), (int32_t)k.size(), k.data(), (int32_t)k.size()), 0);
        // Give a reader that copied the keys before the set time to write
        // them back.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        int32_t cap = 0;
        gen__crypt_encrypt_max_len(0x0005, (int32_t)in.size(), &cap);
        buffers[(size_t)i].resize((size_t)cap);
        uint32_t n = 0;
        ASSERT_EQ(gen__crypt_encrypt_buffer(0x0005, in.data(), (int32_t)in.size(), cap,
                                            buffers[(size_t)i].data(), &n), 0);
        buffers[(size_t)i].resize(n);
    }
    stop = true;
    reader.join();
    // Without at least one complete read of the file there would have been nothing to interfere,
    // and the test would have passed without checking anything.
    EXPECT_GT(reads.load(), 0);
    int lost = 0;
    gentest::FdCapture quiet(2);    // a buffer under another key is reported
    for (int i = 0; i < kRounds; i++) {
        const Bytes k = key_of(i);
        // The reader has stopped, so the keys now stay as set. Each buffer is decrypted under the
        // key of its round, and one written under another key counts as lost.
        ASSERT_EQ(gen__crypt_set_keys(5, k.data(), (int32_t)k.size(), k.data(), (int32_t)k.size()), 0);
        Bytes back(100);
        uint32_t m = 0;
        const Bytes &b = buffers[(size_t)i];
        if (gen__crypt_decrypt_buffer(0, b.data(), (int32_t)b.size(), (int32_t)back.size(), back.data(),
                                      &m) != 0 ||
            Bytes(back.begin(), back.begin() + m) != in)
            lost++;
    }
    quiet.stop();
    EXPECT_EQ(lost, 0) << "keys set while a keys file was read were lost";
    gen__crypt_reset_keys();
}

// ---------------------------------------------------------------------------
// Buffers of 1 MiB or more are encrypted and decrypted on several threads;
// the random values are drawn on the calling thread in the format's order,
// so with the same draws every thread count writes the same bytes.

constexpr size_t kThreaded = 1 << 20;   // the documented threshold

// Sets the thread count of the crypt module for a scope.
struct CryptThreadCount {
    // Holds a thread count for one scope. The destructor goes back to the library's default, not
    // to an earlier setting, so two of these should not be nested. The setting is shared by all
    // threads of the process.
    explicit CryptThreadCount(int n) { EXPECT_EQ(gen__crypt_set_threads(n), 0); }
    ~CryptThreadCount() { gen__crypt_set_threads(0); }
};

// Encrypts with `threads` threads after seeding the calling thread's
// generator with seed.
Result encrypt_seeded(uint32_t method, const Bytes &in, int threads, uint64_t seed)
{
    // The seed applies to the calling thread's generator, so seeding and encryption must happen on
    // the same thread with no other draw in between. The same seed then gives the same keys and
    // filler for any thread count, and whole buffers can be compared.
    CryptThreadCount count(threads);
    gen_crypt_seed_thread_random(seed);
    return encrypt(method, in);
}

// What a call reported, without the time stamps of the report headers.
std::string reports(const std::string &err)
{
    // Replaces the time stamps with a fixed word, because two calls that report the same thing
    // would otherwise differ in the time alone.
    return std::regex_replace(err, std::regex("[0-9]{2}[A-Z][a-z]{2}[0-9]{4}\\.[0-9]{6}\\.[0-9]{3}"), "<time>");
}

Result decrypt_with(const Bytes &in, int threads)
{
    // The count is in force for this one call. The reports are stripped of their times here, so
    // results from different thread counts can be compared directly.
    CryptThreadCount count(threads);
    Result r = decrypt(in);
    r.err = reports(r.err);
    return r;
}

// The plaintext of a buffer as the reference reads it.
Bytes ref_plaintext(const Bytes &out, int s, bool text, const Keys &keys)
{
    // Text is turned into the binary form first, since ref_read works on bytes; it still needs the
    // form, because the header block has another size in each. The checks inside both helpers
    // apply as well.
    RefBuffer r = ref_read(text ? text_to_binary(out) : out, s, text, keys);
    Bytes all;
    for (const auto &b : r.blocks)
        all.insert(all.end(), b.data.begin(), b.data.end());
    return all;
}

TEST(CryptThreads, ThreadedResultIsTheSerialOneByteForByte)
{
    struct Input {
        const char *what;
        Bytes data;
    };
    const Input inputs[] = {
        {"CAM text", cam_text(kThreaded + 4096, 3)},
        {"binary", random_bytes(kThreaded + 4096, 5)},
        // One block of 2.5 MiB: the slices of one block under one key.
        {"no line feed", Bytes(kThreaded * 5 / 2, 'x')},
    };
    // Also selects the parameter set: seed % 8 moves on by one with each combination, so all the
    // sets are used without another loop.
    uint64_t seed = 1000;
    for (const Input &input : inputs)
        for (uint32_t form : {0u, 0x100u})
            for (uint32_t blocks : {0u, 0x1000u})
                for (size_t len : {kThreaded - 1, kThreaded, kThreaded + 1, kThreaded + 7, input.data.size()}) {
                    if (len > input.data.size())
                        continue;
                    const int s = (int)(seed % 8);
                    const uint32_t method = (uint32_t)s | form | blocks;
                    const Bytes in(input.data.begin(), input.data.begin() + (long)len);
                    const std::string what = std::string(input.what) + " method " + std::to_string(method) +
                                             " length " + std::to_string(len);
                    // The seed is advanced once and then used for both calls. Advancing it again
                    // for the second one would give other keys and make the comparison
                    // meaningless.
                    Result serial = encrypt_seeded(method, in, 1, ++seed);
                    Result threaded = encrypt_seeded(method, in, 5, seed);
                    ASSERT_EQ(serial.status, 0) << what << serial.err;
                    ASSERT_EQ(threaded.status, 0) << what << threaded.err;
                    EXPECT_TRUE(serial.out == threaded.out) << what;
                    // Each reader reads the other's result, and the reference
                    // reads the threaded one.
                    Result back = decrypt_with(serial.out, 5);
                    ASSERT_EQ(back.status, 0) << what << back.err;
                    EXPECT_TRUE(back.out == in) << what;
                    back = decrypt_with(threaded.out, 1);
                    ASSERT_EQ(back.status, 0) << what << back.err;
                    EXPECT_TRUE(back.out == in) << what;
                    EXPECT_TRUE(ref_plaintext(threaded.out, s, form != 0, default_keys(s)) == in) << what;
                }
}

// Very short lines make thousands of blocks, each under its own key; with
// a queue of one run the caller does most of them itself, keyed in turn
// with the other threads'; the bytes stay those of the serial writer.
TEST(CryptThreads, ManySmallBlocksAreTheSerialResultToo)
{
    struct QueueLimit {
        // Stores the former limit while setting the new one to 1. The destructor puts it back,
        // also when an assertion leaves the test early, so later tests do not run with the small
        // queue.
        size_t old = gen_crypt_queue_limit(1);
        ~QueueLimit() { gen_crypt_queue_limit(old); }
    } limit;
    Bytes in;
    // The lines are 2 or 3 bytes long, which makes line blocks as small as they get for a given
    // number of lines, and therefore many for 3 MiB of input.
    for (int i = 0; in.size() < 3 * kThreaded; i++) {
        const std::string line = std::to_string(i % 97) + "\n";
        in.insert(in.end(), line.begin(), line.end());
    }
    uint64_t seed = 4000;
    for (uint32_t method : {0x0003u, 0x1005u}) {
        const std::string what = "method " + std::to_string(method);
        Result serial = encrypt_seeded(method, in, 1, ++seed);
        ASSERT_EQ(serial.status, 0) << what << serial.err;
        for (int threads : {2, 5}) {
            Result threaded = encrypt_seeded(method, in, threads, seed);
            ASSERT_EQ(threaded.status, 0) << what << threaded.err;
            EXPECT_TRUE(serial.out == threaded.out) << what << " threads " << threads;
            Result back = decrypt_with(serial.out, threads);
            ASSERT_EQ(back.status, 0) << what << back.err;
            EXPECT_TRUE(back.out == in) << what << " threads " << threads;
        }
    }
}

TEST(CryptThreads, DifferentDrawsDifferentBuffers)
{
    const Bytes in = cam_text(kThreaded * 2, 4);
    // Neighbouring seeds must already give different buffers. Together with the tests that repeat
    // a seed, this shows that the seed really decides the draws and that equal results there are
    // no accident of a fixed key.
    Result a = encrypt_seeded(0x0003, in, 4, 77), b = encrypt_seeded(0x0003, in, 4, 78);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_FALSE(a.out == b.out);
    // Without a seed every call draws fresh values.
    CryptThreadCount count(4);
    // No seed is set for these two calls, so each continues with the thread's own draws.
    EXPECT_FALSE(encrypt(0x0003, in).out == encrypt(0x0003, in).out);
}

TEST(CryptThreads, KeysAndParameterSets)
{
    gentest::TempDir dir;
    Bytes hk(40, 0x5A), bk(17, 0xA5);
    std::string path = dir.write("keys", "header_key 6 " + hex_of(hk) + "\nblock_header_key 6 " + hex_of(bk) + "\n");
    // Keys reach the library in two ways here, from a file for set 6 and by a call for set 3, and
    // the second must leave the first in place. For set 3 just the header key changes, so its
    // expected keys are the defaults with one member replaced.
    ASSERT_EQ(gen__crypt_read_keys_file(path.c_str()), 0);
    Bytes k3(33, 0x3C);
    ASSERT_EQ(gen__crypt_set_keys(3, k3.data(), 33, nullptr, 0), 0);
    const Bytes in = cam_text(kThreaded * 3, 9);
    struct Case {
        uint32_t method;
        Keys keys;
    };
    Keys keys3 = default_keys(3);
    keys3.header = k3;
    const Case cases[] = {
        {0x0006, Keys{hk, bk}}, {0x1106, Keys{hk, bk}}, {0x0103, keys3}, {0x1000, default_keys(0)},
    };
    for (const Case &c : cases) {
        const int s = (int)(c.method & 0xFF);
        Result serial = encrypt_seeded(c.method, in, 1, 4242);
        Result threaded = encrypt_seeded(c.method, in, 6, 4242);
        ASSERT_EQ(threaded.status, 0) << c.method << threaded.err;
        EXPECT_TRUE(serial.out == threaded.out) << c.method;
        EXPECT_TRUE(ref_plaintext(threaded.out, s, (c.method & 0x100) != 0, c.keys) == in) << c.method;
        EXPECT_EQ(gen__crypt_check_method(s, threaded.out.data()), 0);
        // The next set number must be refused; the remainder takes set 7 round to 0.
        EXPECT_EQ(gen__crypt_check_method((s + 1) % 8, threaded.out.data()), kInternal);
        Result back = decrypt_with(threaded.out, 6);
        ASSERT_EQ(back.status, 0) << c.method << back.err;
        EXPECT_TRUE(back.out == in) << c.method;
    }
    // Under other keys the threaded reader fails as the serial one does.
    Result written = encrypt_seeded(0x0006, in, 6, 99);
    // After the reset, set 6 has its default keys again and the buffer no longer fits them. The
    // threaded reader has to fail with the same status and the same text as the serial one,
    // without extra reports from its helpers.
    gen__crypt_reset_keys();
    Result serial = decrypt_with(written.out, 1), threaded = decrypt_with(written.out, 6);
    EXPECT_NE(serial.status, 0);
    EXPECT_EQ(threaded.status, serial.status);
    EXPECT_EQ(threaded.err, serial.err);
}

TEST(CryptThreads, DamagedBuffersGiveTheSerialReports)
{
    const Bytes in = cam_text(kThreaded * 2, 12);
    Result text = encrypt_seeded(0x0102, in, 1, 555);
    Result binary = encrypt_seeded(0x0002, in, 1, 555);
    ASSERT_EQ(text.status, 0);
    ASSERT_EQ(binary.status, 0);
    // Start of a line near the middle of the text, plus 10. Lines take 81 bytes, so dividing and
    // multiplying by 81 goes back to a line start, and an even distance from there hits the first
    // digit of a pair. middle + 1 is the second digit, and the line feed stands 80 after the
    // start.
    const size_t middle = text.out.size() / 2 / 81 * 81 + 10;
    struct Damage {
        const char *what;
        Bytes buffer;
        const char *condition;
    };
    std::vector<Damage> damages;
    // Takes the buffer by value and changes the copy, so the good one can be used again for the
    // next kind of damage.
    auto with = [](Bytes b, size_t at, uint8_t c) { b[at] = c; return b; };
    damages.push_back({"lower-case digit", with(text.out, middle, 'a'), "c1 != c1"});
    damages.push_back({"bad second digit", with(text.out, middle + 1, 'G'), "c2 != c2"});
    // One damaged place in the middle and one near the start, far enough apart to fall to
    // different threads. The complete error text is compared, so a second report or one in another
    // order would show.
    damages.push_back({"two bad lines", with(with(text.out, middle, 'x'), 200, 'y'), "c1 != c1"});
    damages.push_back({"missing line feed", with(text.out, middle / 81 * 81 + 80, '0'), "*in_pos++ == '\\n'"});
    Bytes cut = text.out;
    // For the entries without a condition it is enough that both readers report the same thing.
    // The next cut removes 8 bytes, one cipher block, from the last block's data, so its stated
    // length no longer fits.
    cut.resize(cut.size() - 3);
    damages.push_back({"cut text", cut, nullptr});
    cut = binary.out;
    cut.resize(cut.size() - 8);
    damages.push_back({"cut binary", cut, "encr_buf_pos <= encr_buffer_length"});
    Bytes longer = binary.out;
    longer.insert(longer.end(), 16, 0);
    damages.push_back({"trailing bytes", longer, nullptr});
    for (const Damage &d : damages) {
        Result serial = decrypt_with(d.buffer, 1), threaded = decrypt_with(d.buffer, 5);
        EXPECT_EQ(serial.status, kInternal) << d.what;
        EXPECT_EQ(threaded.status, kInternal) << d.what;
        EXPECT_EQ(threaded.err, serial.err) << d.what;
        if (d.condition) {
            EXPECT_TRUE(reported(threaded.err, d.condition)) << d.what;
        }
    }
}

TEST(CryptThreads, SeveralCallersWithThreadsOfTheirOwn)
{
    // One setting covers all three callers, and each call may use several threads. The inputs are
    // at or above the threshold and differ in length and content, so data that ended up with the
    // wrong caller would not compare equal.
    CryptThreadCount count(3);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; t++)
        callers.emplace_back([t, &failures] {
            const Bytes in = cam_text(kThreaded + 12345 * (size_t)t, (unsigned)t + 20);
            for (uint32_t method : {0x0000u, 0x0101u, 0x1002u}) {
                if (!round_trips(method, in))
                    failures++;
            }
        });
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(failures, 0);
}

TEST(CryptThreads, ThreadCountSetting)
{
    // 0 means that the library chooses the count itself, and get then returns the number it will
    // use, at least 1. A negative count is refused and leaves a usable setting behind.
    EXPECT_EQ(gen__crypt_set_threads(3), 0);
    EXPECT_EQ(gen__crypt_get_threads(), 3);
    EXPECT_EQ(gen__crypt_set_threads(0), 0);
    EXPECT_GE(gen__crypt_get_threads(), 1);
    gentest::FdCapture err(2);
    EXPECT_EQ(gen__crypt_set_threads(-1), kInternal);
    EXPECT_TRUE(reported(err.text(), "count >= 0"));
    EXPECT_GE(gen__crypt_get_threads(), 1);
}

TEST(CryptMemory, AllocationFailures)
{
    Bytes in = cam_text(500);
    Result ok = encrypt(0x0100, in);
    ASSERT_EQ(ok.status, 0);
    {
        // The text form needs a buffer for the binary bytes, in either direction, and that is the
        // allocation made to fail. The result must be the status for lack of memory together with
        // the report of the failed pointer check.
        gentest::MemFail fail(1);  // the next tracked allocation fails
        Result r = encrypt(0x0100, in);
        EXPECT_EQ(r.status, GEN_CRYPT_NOMEM);
        EXPECT_TRUE(reported(r.err, "((ullong)(encr_buffer_temp) > 1000)"));
    }
    {
        gentest::MemFail fail(1);
        Result d = decrypt(ok.out);
        EXPECT_EQ(d.status, GEN_CRYPT_NOMEM);
        EXPECT_TRUE(reported(d.err, "((ullong)(encr_buffer_temp) > 1000)"));
        // Exactly one allocation was refused, so the call gave up after it and did not try again.
        EXPECT_EQ(fail.failed(), 1);
    }
    // The binary forms need no memory of their own.
    gentest::MemFail fail(1, true);
    // Both calls succeed and the count of refused allocations stays 0 although the next one was
    // set to fail, so the binary path made no tracked allocation for this input. The vectors of
    // the test helpers are evidently not tracked, or they would have used up the failure.
    Result r = encrypt(0x0000, in);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(decrypt(r.out).status, 0);
    EXPECT_EQ(fail.failed(), 0);
}

}  // namespace
