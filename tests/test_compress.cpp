// Compressed buffers and in-memory gzip members: exact header and member
// bytes, the chunk tail rule, round trips at every level, identity of the
// threaded writer, the output-area rules, every kind of damaged input, the
// allocation failures, and the reports each failure writes.
#include <gen.h>
#include <gen_test.h>
#include <mem_fail.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using gentest::FdCapture;
using Bytes = std::vector<unsigned char>;

// The two failure codes the tests compare with: kInternal where an argument, an output area or the
// input is refused, kNoMem where a tracked allocation fails and the call cannot go on without it.
constexpr int kInternal = GEN_COMPRESS_INTERNAL;
constexpr int kNoMem = GEN_COMPRESS_NOMEM;
// These are the 23 characters in front of the version token. A header goes on with that token, a
// space, the decimal length and "# ", so a 1,000-byte input with version 01.00 has 23 + 5 + 1 + 4
// + 2 = 35 header bytes.
const std::string kMagic = "#@COMPRESSED BUFFER VER";

using gentest::Outcome;
using gentest::run_captured;

// Ties the shared helper to reports of gen_compress.cpp. Use it where a failing call may write
// more than one report and the test needs just one of them to be there; expect_one_report is the
// stricter form.
bool has_report(const std::string &err, const std::string &cond)
{
    return gentest::has_report(err, cond, "gen_compress.cpp");
}

// Exactly one internal-error report, quoting cond.
void expect_one_report(const std::string &err, const std::string &cond)
{
    gentest::expect_one_report(err, cond, "gen_compress.cpp");
}

// ------------------------------------------------------------------ data

// Lines shaped like plotter and drill data: compressible, not trivially.
Bytes cam_text(size_t n, unsigned seed = 1)
{
    // The standard fixes the output of mt19937, so equal n and seed give equal bytes on any
    // platform. Tests rely on this when they build the input a second time for a comparison. A
    // shorter text is also a prefix of a longer one with the same seed.
    std::mt19937 rnd(seed);
    std::string s;
    // A line is shorter than 64 characters and the loop stops once n is reached, so n + 64 bytes
    // hold the whole text without growing again.
    s.reserve(n + 64);
    int x = 1000, y = 2000;
    while (s.size() < n) {
        const unsigned k = rnd() % 10;
        char line[64];
        // The modulus keeps x in 0 to 999998, so it fits the six digits of %06d. The same holds
        // for y below.
        x = (x + (int)(rnd() % 3000)) % 999999;
        if (k < 2)
            y = (y + (int)(rnd() % 5000)) % 999999;
        // k picks the line kind: 0 and 1 move both axes, 2 to 5 repeat the last y, 6 and 7 write x
        // alone, 8 and 9 write a tool line T00 to T24. For k = 4 the code is 1 + 4 % 3 = 2, that
        // is D02. The repeated coordinates and codes are what makes the text compress.
        if (k < 6)
            snprintf(line, sizeof(line), "X%06dY%06dD0%u*\n", x, y, 1 + k % 3);
        else if (k < 8)
            snprintf(line, sizeof(line), "X%dD01*\n", x);
        else
            snprintf(line, sizeof(line), "T%02u\n", (unsigned)(rnd() % 25));
        s += line;
    }
    // Cuts the last line wherever n falls, so the result has exactly n bytes. For n = 0 the loop
    // does not run and the result is empty, which the tests with zero-length input use.
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Deflate finds nothing to gain in these bytes, so compressed streams come out about as long as
// their chunks. That makes them the counterpart of cam_text for area sizes and for stored blocks.
// The fixed seed keeps a failing case repeatable.
Bytes random_bytes(size_t n, unsigned seed = 2)
{
    std::mt19937 rnd(seed);
    Bytes b(n);
    for (auto &c : b)
        c = (unsigned char)rnd();
    return b;
}

// Takes the characters of the string including zeros put in on purpose, but not a literal's
// terminator. A case that needs a closing zero adds it itself, as the FNAME fields further down
// do.
Bytes from(const std::string &s) { return Bytes(s.begin(), s.end()); }
// n must not exceed b.size(), since the iterator range is not checked. Callers pass the expected
// header length on the output of a successful call.
std::string text(const Bytes &b, size_t n) { return std::string(b.begin(), b.begin() + n); }

// ------------------------------------------------------------- wrappers

struct Packed {
    // What a wrapper brings back from one call. When status is not 0, length still holding 777
    // means that the call did not store an out-length.
    int status;
    Bytes out;      // the valid bytes on success
    uint32_t length;
};

// A negative cap asks for an area of the input size plus an eighth plus 4,096 bytes; 1,000 bytes
// of input give 1000 + 125 + 4096 = 5221. That leaves room for the header and for data that does
// not shrink. Tests of the area rules pass their own cap.
Packed compress(const Bytes &in, int level = -1, int verify = 1, int64_t cap = -1)
{
    if (cap < 0)
        cap = (int64_t)in.size() + in.size() / 8 + 4096;
    Bytes out(cap);
    // 777 marks the length as untouched. Tests compare with it after a failure to tell a call that
    // stored nothing from one that reported a partial result.
    uint32_t len = 777;
    const int st = gen__compress_gzip_buffer(level, verify, in.data(), (int32_t)in.size(),
                                             (int32_t)cap, out.data(), &len);
    // On failure out keeps its full cap bytes, so its size then says nothing about the result;
    // look at status and length instead.
    if (st == 0)
        out.resize(len);
    return {st, out, len};
}

Packed decompress(const Bytes &in, int64_t cap)
{
    // One guard byte lies behind the area, and the decoder is told cap, not cap + 1. With cap =
    // 100 it may fill out[0] to out[99], and out[100] must still be 0xA5 afterwards.
    Bytes out(cap + 1, 0xA5);
    uint32_t len = 777;
    const int st = gen__compress_gunzip_buffer(in.data(), (int32_t)in.size(), (int32_t)cap,
                                               out.data(), &len);
    // This check has to come before the resize below, which cuts the guard byte off.
    EXPECT_EQ(out[cap], 0xA5) << "decoder wrote past its area";
    // A damaged buffer may still give a decoded prefix, and the tests compare it with the
    // original. The test against cap keeps a wrong length from enlarging the vector with zeros
    // that nobody decoded.
    if (st == 0 || (len != 777 && len <= cap))    // a failure may report what decoded
        out.resize(len);
    return {st, out, len};
}

// The gzip counterpart of compress(). It has no verify argument: the writer reads its member back
// by itself, which the allocation tests at the end show by making the area for that check fail.
Packed gz_write(const Bytes &in, int level = -1, int64_t cap = -1)
{
    if (cap < 0)
        cap = (int64_t)in.size() + in.size() / 8 + 4096;
    Bytes out(cap);
    uint32_t len = 777;
    const int st = gen__compress_write_gzbuffer(level, in.data(), (int32_t)in.size(), (int32_t)cap,
                                                out.data(), &len);
    if (st == 0)
        out.resize(len);
    return {st, out, len};
}

// Same guard byte and same handling of a partial result as decompress(), but for gzip members. The
// checks on damaged members depend on length staying 777 when the reader stored nothing.
Packed gz_read(const Bytes &in, int64_t cap)
{
    Bytes out(cap + 1, 0xA5);
    uint32_t len = 777;
    const int st = gen__compress_read_gzbuffer(in.data(), (int32_t)in.size(), (int32_t)cap,
                                               out.data(), &len);
    EXPECT_EQ(out[cap], 0xA5) << "decoder wrote past its area";
    if (st == 0 || (len != 777 && len <= cap))    // a failure may report what decoded
        out.resize(len);
    return {st, out, len};
}

// Splits the streams behind a header of header_length bytes with plain zlib
// and returns each stream's decoded length; fails the test when anything but
// complete zlib streams follows.
std::vector<size_t> stream_lengths(const Bytes &buf, size_t header_length, Bytes *decoded)
{
    // Goes through the streams with zlib itself, so the chunk layout is judged independently of
    // the reader under test. Decoded bytes are appended to *decoded, which the caller hands in
    // empty when it wants to compare the whole with the input.
    std::vector<size_t> lengths;
    size_t pos = header_length;
    while (pos < buf.size()) {
        // A fresh state for each stream: the zero fields select zlib's default allocator, and
        // total_in counts from the start of this stream, which the step to the next one needs.
        z_stream s{};
        EXPECT_EQ(inflateInit(&s), Z_OK);
        s.next_in = const_cast<Bytef *>(buf.data() + pos);
        // Offers the whole rest of the buffer, since the length of a compressed stream is not
        // stored in front of it. inflate stops by itself at the end of the stream and leaves the
        // following bytes unread.
        s.avail_in = (uInt)(buf.size() - pos);
        size_t produced = 0;
        int st;
        // Decodes through a 16 KiB scratch area; what a round produced is its size minus
        // avail_out. A full 65,536-byte chunk needs at least four rounds. When the input ends
        // early, inflate can make no progress and returns an error other than Z_OK, which ends the
        // loop.
        do {
            unsigned char tmp[16384];
            s.next_out = tmp;
            s.avail_out = sizeof(tmp);
            st = inflate(&s, Z_NO_FLUSH);
            decoded->insert(decoded->end(), tmp, tmp + (sizeof(tmp) - s.avail_out));
            produced += sizeof(tmp) - s.avail_out;
        } while (st == Z_OK);
        EXPECT_EQ(st, Z_STREAM_END) << "stream " << lengths.size();
        pos += s.total_in;
        inflateEnd(&s);
        // Without this exit a broken stream that consumed nothing would leave pos in place and the
        // outer loop would not end.
        if (st != Z_STREAM_END)
            break;
        lengths.push_back(produced);
    }
    return lengths;
}

// Offsets (from the buffer start) where each zlib stream behind the header
// ends.
std::vector<size_t> stream_ends(const Bytes &buf, size_t header_length)
{
    // Entry i is the end of stream i and also the start of stream i + 1; for a sound buffer the
    // last entry equals buf.size(). Tests use these offsets to cut, damage, remove or swap whole
    // streams.
    std::vector<size_t> ends;
    size_t pos = header_length;
    // The longest chunk is 65536 + 16383 = 81919 bytes, so 128 KiB hold any chunk the writer makes
    // and one inflate call with Z_FINISH is enough. A smaller area would make that call stop with
    // Z_BUF_ERROR. The contents are overwritten for the next stream, as just the offsets matter.
    Bytes tmp(128 * 1024);
    while (pos < buf.size()) {
        z_stream s{};
        EXPECT_EQ(inflateInit(&s), Z_OK);
        s.next_in = const_cast<Bytef *>(buf.data() + pos);
        s.avail_in = (uInt)(buf.size() - pos);
        s.next_out = tmp.data();
        s.avail_out = (uInt)tmp.size();
        const int st = inflate(&s, Z_FINISH);
        EXPECT_EQ(st, Z_STREAM_END);
        pos += s.total_in;
        inflateEnd(&s);
        if (st != Z_STREAM_END)
            break;
        ends.push_back(pos);
    }
    return ends;
}

// A gzip member written by zlib's own gzip wrapper, for the reader.
Bytes zlib_gzip(const Bytes &in, gz_header *head = nullptr)
{
    // The window value 31 is 15 + 16: the largest window plus zlib's gzip wrapper in place of the
    // zlib one. This gives the reader input that does not come from the writer under test.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // zlib accepts a header only between deflateInit2 and the first deflate call. With a null head
    // zlib writes its plain default header.
    if (head) {
        EXPECT_EQ(deflateSetHeader(&s, head), Z_OK);
    }
    Bytes out(deflateBound(&s, in.size()) + 1024);
    s.next_in = const_cast<Bytef *>(in.data());
    s.avail_in = (uInt)in.size();
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Sets the thread count for a scope. The destructor sets 0, which brings back the default, not the
// count that was there before; an inner object therefore also ends the setting of an outer one.
// Keep the scopes side by side instead of nesting them.
class ThreadSetting {
public:
    explicit ThreadSetting(int n) { EXPECT_EQ(gen__compress_set_threads(n), 0); }
    ~ThreadSetting() { gen__compress_set_threads(0); }
};

}  // namespace

/* ------------------------------------------------------- header and chunks */

TEST(CompressHeader, IsTheMagicVersionLengthAndNumberSign)
{
    // The expected headers are written out in full rather than built from the length, so a change
    // of a space or of the version token shows up here.
    const struct {
        size_t length;
        const char *header;
    } cases[] = {
        {1, "#@COMPRESSED BUFFER VER01.00 1# "},
        {1000, "#@COMPRESSED BUFFER VER01.00 1000# "},
        {65536, "#@COMPRESSED BUFFER VER01.00 65536# "},
        {200000, "#@COMPRESSED BUFFER VER01.00 200000# "},
    };
    for (const auto &c : cases) {
        const Bytes in = cam_text(c.length);
        const Packed p = compress(in);
        ASSERT_EQ(p.status, 0) << c.length;
        const std::string header = c.header;
        EXPECT_EQ(text(p.out, header.size()), header);
        // The first zlib stream starts right behind the header.
        EXPECT_EQ(p.out[header.size()] & 0x0F, 8) << "CM of the first stream";
        // The first two bytes of a zlib stream, read as a big-endian number, must be a multiple of
        // 31. For 0x78 0x9C that is 30876 = 31 * 996.
        EXPECT_EQ(((p.out[header.size()] << 8) | p.out[header.size() + 1]) % 31, 0);
        Bytes decoded;
        stream_lengths(p.out, header.size(), &decoded);
        EXPECT_EQ(decoded, in);
    }
    // The example of a 1,000-byte input: a 35-byte header.
    EXPECT_EQ(std::string("#@COMPRESSED BUFFER VER01.00 1000# ").size(), 35u);
}

TEST(CompressHeader, ChunksFollowTheTailRule)
{
    // A rest of fewer than 16,384 bytes joins the last chunk; a longer rest becomes a chunk of its
    // own. 200,000 bytes leave 200000 - 2 * 65536 = 68928, which is one chunk plus 3,392 bytes, so
    // the last chunk takes all 68,928. The rows with 16383 and 16384 sit on both sides of the
    // limit.
    const struct {
        size_t length;
        std::vector<size_t> chunks;
    } cases[] = {
        {1, {1}},
        {65535, {65535}},
        {65536, {65536}},
        {65536 + 1, {65537}},
        {65536 + 16383, {81919}},
        {65536 + 16384, {65536, 16384}},
        {131072, {65536, 65536}},
        {131072 + 16383, {65536, 81919}},
        {200000, {65536, 65536, 68928}},
    };
    for (const auto &c : cases) {
        const Bytes in = random_bytes(c.length, (unsigned)c.length);
        // The fast level without the verify pass is enough here, since the division into chunks is
        // what the test looks at.
        const Packed p = compress(in, 1, 0);
        ASSERT_EQ(p.status, 0);
        const size_t header = ("#@COMPRESSED BUFFER VER01.00 " + std::to_string(c.length) + "# ").size();
        // Declared inside the loop because stream_lengths appends; a vector kept over the rows
        // would hold the earlier inputs too.
        Bytes decoded;
        EXPECT_EQ(stream_lengths(p.out, header, &decoded), c.chunks) << c.length;
        EXPECT_EQ(decoded, in);
    }
}

TEST(CompressHeader, ZeroLengthInputIsOneEmptyStreamThatTheReaderRefuses)
{
    const Bytes empty;
    // Verification is off because it reads the buffer back, and the reader refuses a length of 0.
    // Writing an empty input therefore succeeds here and fails further down with the flag set.
    const Packed p = compress(empty, -1, 0, 100);
    ASSERT_EQ(p.status, 0);
    const std::string header = "#@COMPRESSED BUFFER VER01.00 0# ";
    ASSERT_GT(p.out.size(), header.size());
    EXPECT_EQ(text(p.out, header.size()), header);
    Bytes decoded;
    EXPECT_EQ(stream_lengths(p.out, header.size(), &decoded), std::vector<size_t>{0});

    // The buffer just written is well formed, yet its header says 0, so the reader stops at the
    // length check with the same report as the verifying writer below.
    Outcome o = run_captured([&] { return decompress(p.out, 100).status; });
    EXPECT_EQ(o.status, kInternal);
    EXPECT_TRUE(has_report(o.err, "length > 0")) << o.err;

    // With the verify flag the compression itself fails.
    o = run_captured([&] { return compress(empty, -1, 1, 100).status; });
    EXPECT_EQ(o.status, kInternal);
    EXPECT_TRUE(has_report(o.err, "length > 0")) << o.err;
}

/* ---------------------------------------------------------- round trips */

TEST(CompressRoundTrip, EveryLevelAndKindOfData)
{
    const Bytes zeros(300000, 0);
    const std::vector<std::pair<const char *, Bytes>> inputs = {
        {"text small", cam_text(1000)},
        {"text", cam_text(400000)},
        {"random", random_bytes(150000)},
        {"zeros", zeros},
        {"one byte", Bytes{'x'}},
    };
    // The levels cover the negative default, stored data (0) and the range up to 8, the highest
    // level accepted. Each pair is verified by the writer and decoded once more into an area of
    // exactly the original size.
    for (const int level : {-5, -1, 0, 1, 3, 6, 8}) {
        for (const auto &[name, in] : inputs) {
            const Packed p = compress(in, level, 1);
            ASSERT_EQ(p.status, 0) << name << " level " << level;
            const Packed d = decompress(p.out, (int64_t)in.size());
            ASSERT_EQ(d.status, 0) << name << " level " << level;
            EXPECT_EQ(d.out, in) << name << " level " << level;
            // 9 is neither answer of the function, so a flag left unwritten cannot pass for a
            // result.
            unsigned char flag = 9;
            uint32_t length = 0;
            EXPECT_EQ(gen__compress_test_buffer(p.out.data(), &flag, &length), 0);
            EXPECT_EQ(flag, 1);
            EXPECT_EQ(length, in.size());
        }
    }
}

TEST(CompressRoundTrip, NegativeLevelIsLevelSix)
{
    const Bytes in = cam_text(200000);
    EXPECT_EQ(compress(in, -5).out, compress(in, 6).out);
    // Shows that the level has an effect at all; without it the equality above would also hold if
    // the level were ignored.
    EXPECT_NE(compress(in, 1).out, compress(in, 6).out);
}

TEST(CompressRoundTrip, LevelNineIsRefusedBeforeAnythingIsWritten)
{
    const Bytes in = cam_text(1000);
    for (const int level : {9, 10, 1000}) {
        // The area is filled with a pattern so that even one written byte shows. Both writers must
        // refuse the level before they touch the area or the out-length.
        Bytes out(5000, 0x5A);
        uint32_t len = 777;
        Outcome o = run_captured([&] {
            return gen__compress_gzip_buffer(level, 0, in.data(), 1000, 5000, out.data(), &len);
        });
        EXPECT_EQ(o.status, kInternal);
        expect_one_report(o.err, "level >= 0 && level < 9");
        EXPECT_EQ(len, 777u);
        EXPECT_EQ(out, Bytes(5000, 0x5A));
        o = run_captured([&] {
            return gen__compress_write_gzbuffer(level, in.data(), 1000, 5000, out.data(), &len);
        });
        EXPECT_EQ(o.status, kInternal);
        expect_one_report(o.err, "level >= 0 && level < 9");
        EXPECT_EQ(out, Bytes(5000, 0x5A));
    }
}

TEST(CompressRoundTrip, OutputMustLeaveOneByteFree)
{
    // Below and above the threaded size.
    for (const size_t n : {size_t(1000), size_t(300000), size_t(3 << 20)}) {
        const Bytes in = cam_text(n);
        const Packed full = compress(in, -1, 0);
        ASSERT_EQ(full.status, 0);
        const int64_t total = full.out.size();
        // With total compressed bytes, an area of total + 1 is the smallest that works, and an
        // area of exactly total already fails. The result must not depend on how tight the area
        // is, hence the comparison with the roomy run.
        Packed p = compress(in, -1, 0, total + 1);
        EXPECT_EQ(p.status, 0) << n;
        EXPECT_EQ(p.out, full.out) << n;
        for (const int64_t cap : {total, total - 1, total - 50}) {
            Outcome o = run_captured([&] {
                p = compress(in, -1, 0, cap);
                return p.status;
            });
            EXPECT_EQ(o.status, kInternal) << n << " cap " << cap;
            expect_one_report(o.err, "fits_output_area");
            // A failed write leaves the out-length alone, so a caller cannot take a partly filled
            // area for a result.
            EXPECT_EQ(p.length, 777u);
        }
    }
    // An area smaller than the header.
    const Bytes in = cam_text(1000);
    // The header of a 1,000-byte input takes 35 bytes, so 30 cannot even hold that. This is
    // refused by an earlier check with a condition of its own.
    const Outcome o = run_captured([&] { return compress(in, -1, 0, 30).status; });
    EXPECT_EQ(o.status, kInternal);
    expect_one_report(o.err, "comp_buffer_alloc > header_length");
}

TEST(CompressRoundTrip, BadArgumentsAreReported)
{
    Bytes in = cam_text(100), out(1000);
    uint32_t len = 777;
    // This text is compared with the condition quoted in the report, so it has to match character
    // by character. The pointer checks refuse addresses up to 1000, not just null; the length 0 is
    // what lets a null input through.
    const char *cond_w =
        "(orig_buffer_length == 0 || ((ullong)(orig_buffer) > 1000)) && ((ullong)(comp_buffer) > "
        "1000) && ((ullong)(comp_buffer_length) > 1000) && orig_buffer_length >= 0 && "
        "comp_buffer_alloc >= 0";
    Outcome o = run_captured(
        [&] { return gen__compress_gzip_buffer(-1, 0, nullptr, 100, 1000, out.data(), &len); });
    EXPECT_EQ(o.status, kInternal);
    expect_one_report(o.err, cond_w);
    // A negative length, a missing out-length pointer and, for the reader, a missing output area.
    // These three look at the status alone, and len must still be 777 after them.
    o = run_captured(
        [&] { return gen__compress_gzip_buffer(-1, 0, in.data(), -1, 1000, out.data(), &len); });
    EXPECT_EQ(o.status, kInternal);
    o = run_captured(
        [&] { return gen__compress_gzip_buffer(-1, 0, in.data(), 100, 1000, out.data(), nullptr); });
    EXPECT_EQ(o.status, kInternal);
    o = run_captured([&] { return gen__compress_gunzip_buffer(in.data(), 100, 1000, nullptr, &len); });
    EXPECT_EQ(o.status, kInternal);
    EXPECT_EQ(len, 777u);
    // A null input of zero bytes is an empty input.
    EXPECT_EQ(gen__compress_gzip_buffer(-1, 0, nullptr, 0, 1000, out.data(), &len), 0);
    // The area got the complete header plus at least one byte of the empty stream.
    EXPECT_GT(len, std::string("#@COMPRESSED BUFFER VER01.00 0# ").size());
}

/* ------------------------------------------------------------- threads */

TEST(CompressThreads, SettingDefaultsToTheOnlineProcessors)
{
    // hardware_concurrency may return 0 when the number is not known, hence the lower bound of 1.
    // The check needs the default to be in force at this point, which is one reason why
    // ThreadSetting resets the count to 0.
    EXPECT_EQ(gen__compress_get_threads(), (int)std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(gen__compress_set_threads(3), 0);
    EXPECT_EQ(gen__compress_get_threads(), 3);
    // A refused count leaves the earlier setting of 3 in place.
    const Outcome o = run_captured([] { return gen__compress_set_threads(-1); });
    EXPECT_EQ(o.status, kInternal);
    expect_one_report(o.err, "count >= 0");
    EXPECT_EQ(gen__compress_get_threads(), 3);
    // 0 is not a count of threads but the way back to the default.
    EXPECT_EQ(gen__compress_set_threads(0), 0);
    EXPECT_EQ(gen__compress_get_threads(), (int)std::max(1u, std::thread::hardware_concurrency()));
}

TEST(CompressThreads, OutputIsTheSameForEveryThreadCount)
{
    // These inputs have 16, 48 and 33 chunks: 12,345 extra bytes join the last chunk, while 16,384
    // extra bytes form a chunk of their own. All three reach the threaded size, and 64 threads are
    // more than any of them has chunks.
    const std::vector<Bytes> inputs = {
        cam_text(1 << 20),                     // exactly the threshold
        cam_text((3 << 20) + 12345, 7),        // merged tail
        random_bytes((2 << 20) + 16384, 9),    // tail of its own
    };
    for (const auto &in : inputs) {
        for (const int level : {0, 1, 6, 8}) {
            // The output on one thread is the reference. Threads may finish their chunks in any
            // order, so equal bytes show that the pieces are put together in the order of the
            // input.
            Bytes serial;
            {
                ThreadSetting one(1);
                const Packed p = compress(in, level, 1);
                ASSERT_EQ(p.status, 0);
                serial = p.out;
            }
            for (const int threads : {2, 3, 8, 64}) {
                ThreadSetting t(threads);
                const Packed p = compress(in, level, 1);
                ASSERT_EQ(p.status, 0);
                EXPECT_EQ(p.out, serial) << in.size() << " level " << level << " threads " << threads;
            }
        }
    }
}

namespace {

// Forwards to the built-in manager and keeps the highest tracked total
// (gen__mem_get_info) seen after any allocation while alive.
class PeakWatch {
public:
    // The order matters: the built-in functions and the starting total are stored before the watch
    // goes in, because its callbacks use them from the first allocation on, possibly on other
    // threads. The table is static so that its address stays valid after the constructor returns.
    PeakWatch()
    {
        builtin_ = *gen__mem_get_builtin_manager();
        peak_ = base_ = gentest::mem_now().alloc_size;
        static const gen_mem_manager watching = {watch_malloc, watch_calloc, watch_realloc,
                                                 watch_free, watch_link_add, watch_link_get};
        gen__mem_set_external_manager(&watching);
    }
    // Puts the built-in manager back, not whatever was installed before. The watch therefore must
    // not be used inside the scope of another external manager. As its state is static, there can
    // also be just one watch at a time.
    ~PeakWatch() { gen__mem_set_external_manager(gen__mem_get_builtin_manager()); }
    // Highest tracked bytes above the total when the watch began.
    int64_t peak_above_start() const { return peak_.load() - base_; }

private:
    static void note()
    {
        // Raises the peak without a lock. If another thread stores a value first, the exchange
        // fails and loads that value into seen. With 500 tracked now and seen at 400, a rival
        // store of 600 makes the exchange fail, and 500 > 600 then ends the loop with the higher
        // peak kept.
        gen_mem_info info{};
        gen__mem_get_info(&info);
        int64_t seen = peak_.load();
        while (info.alloc_size > seen && !peak_.compare_exchange_weak(seen, info.alloc_size)) {
        }
    }
    static void *watch_malloc(int64_t size, int kind, const char *file, int line)
    {
        // The total is read after the allocation, because the new block counts only once the
        // built-in function has made it.
        void *p = builtin_.malloc_fn(size, kind, file, line);
        note();
        return p;
    }
    static void *watch_calloc(int64_t n, int64_t size, int kind, const char *file, int line)
    {
        void *p = builtin_.calloc_fn(n, size, kind, file, line);
        note();
        return p;
    }
    static void *watch_realloc(void *old, int64_t size, int kind, const char *file, int line)
    {
        void *p = builtin_.realloc_fn(old, size, kind, file, line);
        note();
        return p;
    }
    static int watch_free(void *p, int kind, const char *file, int line)
    {
        // No note here: a release lowers the total and cannot give a new peak.
        return builtin_.free_fn(p, kind, file, line);
    }
    static int watch_link_add(void *p) { return builtin_.link_add_fn(p); }
    static int watch_link_get(void *p, uint32_t *n) { return builtin_.link_get_fn(p, n); }

    // Static because the manager's callbacks are plain functions without a context argument. The
    // constructor sets both values anew, so one watch does not inherit the peak of the last.
    static inline gen_mem_manager builtin_{};
    static inline std::atomic<int64_t> peak_{0};
    int64_t base_ = 0;
};

}  // namespace

TEST(CompressThreads, TemporaryAreasFollowTheChunksNotTheThreads)
{
    // A chunk's area is its compressed bound: a little above 80 KiB.
    const int64_t per_chunk = 90 * 1024;
    const struct {
        size_t length;
        int threads;
        int64_t chunks;
    } cases[] = {
        {1 << 20, 256, 16},
        {1 << 20, 16, 16},
        {(1 << 20) + 20000, 64, 17},
        {4 << 20, 4, 32},    // eight areas per thread are fewer than the chunks
    };
    for (const auto &c : cases) {
        const Bytes in = cam_text(c.length, 4);
        ThreadSetting t(c.threads);
        int64_t peak = 0;
        Packed p{};
        {
            PeakWatch watch;
            // The verify flag is off because its own area is as tracked as the others and would
            // raise the peak. The peak has to be read before the watch goes out of scope.
            p = compress(in, -1, 0);
            peak = watch.peak_above_start();
        }
        ASSERT_EQ(p.status, 0);
        // At most eight areas per working thread, and no more areas than chunks. For 1 MiB and 256
        // threads that is min(16, 8 * 16) = 16, so the limit is 16 * 92160 + 65536 = 1540096
        // bytes. Areas taken per requested thread would go far beyond it.
        const int64_t areas = std::min<int64_t>(c.chunks, 8 * std::min<int64_t>(c.threads, c.chunks));
        // A peak of 0 would mean that no tracked area was taken, and the limit below would then
        // hold without testing anything.
        EXPECT_GT(peak, 0) << c.length << " " << c.threads;
        EXPECT_LE(peak, areas * per_chunk + 64 * 1024) << c.length << " threads " << c.threads;
        EXPECT_EQ(decompress(p.out, (int64_t)in.size()).out, in);
    }
}

TEST(CompressThreads, CallsOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> ts;
    // A vector of int, not of bool: threads write neighbouring elements at the same time, and bool
    // elements would share a word. The vector has its full size before the first thread starts, so
    // no element moves.
    std::vector<int> ok(6, 0);
    for (int t = 0; t < 6; ++t)
        ts.emplace_back([t, &ok] {
            // Odd threads use texts of 1 MiB and more, even ones 100,000 random bytes, so calls
            // that start threads of their own run beside calls that do not.
            const Bytes in = t % 2 ? cam_text((1 << 20) + t * 1000, t) : random_bytes(100000, t);
            const Packed p = compress(in, -1, 1);
            Bytes gz = gz_write(in).out;
            ok[t] = p.status == 0 && decompress(p.out, in.size()).out == in &&
                    gz_read(gz, in.size()).out == in;
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(6, 1));
}

/* --------------------------------------------------- reader: bad input */

TEST(CompressReader, TestBufferTellsPlainFromCompressed)
{
    // A flag of 1 together with a failure means that the magic matched but the rest of the header
    // could not be used; the flag is set before the rest is parsed. The number may have leading
    // spaces and a plus sign. 2147483647 is the largest length taken, and one more is refused, as
    // is a number of 23 digits.
    const struct {
        const char *buffer;
        int status;
        unsigned char flag;
        uint32_t length;    // 4444: left untouched
        const char *report;
    } cases[] = {
        {"just some plain data, long enough", 0, 0, 4444, nullptr},
        {"#@COMPRESSED BUFFER VEX01.00 5# ", 0, 0, 4444, nullptr},
        {"#@COMPRESSED BUFFER VER01.00 1000# xx", 0, 1, 1000, nullptr},
        {"#@COMPRESSED BUFFER VER02.17 77# ", 0, 1, 77, nullptr},
        {"#@COMPRESSED BUFFER VER01.00 2147483647# ", 0, 1, 2147483647u, nullptr},
        {"#@COMPRESSED BUFFER VER01.00   +12#", 0, 1, 12, nullptr},
        {"#@COMPRESSED BUFFER VER", kInternal, 1, 4444, "fields == 2"},
        {"#@COMPRESSED BUFFER VER01.00", kInternal, 1, 4444, "fields == 2"},
        {"#@COMPRESSED BUFFER VER01.00 x5# ", kInternal, 1, 4444, "fields == 2"},
        {"#@COMPRESSED BUFFER VER01.00 0# ", kInternal, 1, 4444, "length > 0"},
        {"#@COMPRESSED BUFFER VER01.00 -5# ", kInternal, 1, 4444, "length > 0"},
        {"#@COMPRESSED BUFFER VER01.00 2147483648# ", kInternal, 1, 4444, "length <= 2147483647"},
        {"#@COMPRESSED BUFFER VER01.00 99999999999999999999999# ", kInternal, 1, 4444,
         "length <= 2147483647"},
        {"#@COMPRESSED BUFFER VER0123456789012345678901234 5# ", kInternal, 1, 4444,
         "version_length < (int64_t)sizeof(version)"},
    };
    for (const auto &c : cases) {
        std::string buf = c.buffer;
        // The function gets no length, so the buffer must have at least the 23 bytes of the magic.
        // Shorter texts are filled up with zeros; longer ones rely on the terminator behind the
        // string's data.
        buf.resize(std::max<size_t>(buf.size(), 23));
        // 9 and 4444 are not among the expected results, so the comparisons below show whether the
        // function wrote the two values or left them.
        unsigned char flag = 9;
        uint32_t length = 4444;
        const Outcome o =
            run_captured([&] { return gen__compress_test_buffer(buf.data(), &flag, &length); });
        EXPECT_EQ(o.status, c.status) << c.buffer;
        EXPECT_EQ(flag, c.flag) << c.buffer;
        EXPECT_EQ(length, c.length) << c.buffer;
        if (c.report)
            expect_one_report(o.err, c.report);
        else
            EXPECT_EQ(o.err, "") << c.buffer;
    }
}

TEST(CompressReader, DamagedBuffersGiveTheDocumentedStatus)
{
    const Bytes in = cam_text(200000);
    const Bytes good = compress(in).out;
    const size_t header = std::string("#@COMPRESSED BUFFER VER01.00 200000# ").size();
    // Applies one change to a copy, so the cases do not add up and the intact buffer stays
    // available for the next.
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // The rows follow the order in which a read can fail: magic, header fields, header length
    // against the buffer, original length against the area, then the streams. "VER01.00 12345"
    // without "# " gives a header of 36 bytes in a buffer of 34. In the last row the area of
    // 100,000 bytes takes one chunk and 34,464 bytes of the second, and then input is left with no
    // room.
    const struct {
        const char *name;
        Bytes buffer;
        int64_t cap;
        const char *report;
    } cases[] = {
        {"plain data", cam_text(5000), 300000, "compressed"},
        {"shorter than the magic", from("#@COMPRESSED"), 300000, "compressed"},
        {"no length", from("#@COMPRESSED BUFFER VER01.00 "), 300000, "fields == 2"},
        {"length zero", from("#@COMPRESSED BUFFER VER01.00 0# xxxx"), 300000, "length > 0"},
        {"header longer than the buffer", from("#@COMPRESSED BUFFER VER01.00 12345"), 300000,
         "header_length <= comp_buffer_length"},
        {"length above the capacity", good, 199999, "orig_buffer_size <= decp_buffer_alloc"},
        {"header only", Bytes(good.begin(), good.begin() + header), 300000,
         "status == 0 || status == 1"},
        {"bad zlib header", with([&](Bytes &b) { b[header] ^= 0x01; }), 300000,
         "status == 0 || status == 1"},
        {"damaged deflate data", with([&](Bytes &b) { for (int i = 0; i < 64; ++i) b[header + 100 + i] = 0xFF; }),
         300000, "status == 0 || status == 1"},
        {"wrong Adler-32", with([&](Bytes &b) { b.back() ^= 0x40; }), 300000,
         "status == 0 || status == 1"},
        {"garbage behind the last stream", with([&](Bytes &b) { b.push_back(0x55); b.push_back(0x12); }),
         300000, "status == 0 || status == 1"},
        // The header claims less than the streams hold.
        {"more data than the area, stream continues",
         with([&](Bytes &b) {
             const std::string h = "#@COMPRESSED BUFFER VER01.00 100000# ";
             b.erase(b.begin(), b.begin() + header);
             b.insert(b.begin(), h.begin(), h.end());
         }),
         100000, "status == 1 || strm->avail_in == 0"},
    };
    for (const auto &c : cases) {
        Packed d{};
        const Outcome o = run_captured([&] {
            d = decompress(c.buffer, c.cap);
            return d.status;
        });
        EXPECT_EQ(o.status, kInternal) << c.name;
        // None of these cases stores an out-length, not even those where some streams decoded.
        // This is what sets them apart from a buffer that is cut short, where the decoded part is
        // reported.
        EXPECT_EQ(d.length, 777u) << c.name;
        EXPECT_TRUE(has_report(o.err, c.report)) << c.name << ": " << o.err;
    }
}

TEST(CompressReader, ABufferCutShortIsDamageAndKeepsWhatDecoded)
{
    // Cuts inside streams (the last one and earlier ones), and cuts right
    // after a complete stream: all are damage, and the out-length tells how
    // much of the original decoded before the cut.
    const Bytes in = cam_text(1 << 20);
    const Bytes good = compress(in, 6).out;
    const size_t header = std::string("#@COMPRESSED BUFFER VER01.00 1048576# ").size();
    const std::vector<size_t> ends = stream_ends(good, header);
    // 1 MiB is 16 chunks of 65,536 bytes. The table below uses entries up to ends[14] and counts
    // on whole chunks, so both facts are asserted first.
    ASSERT_EQ(ends.size(), 16u);
    ASSERT_EQ(ends.back(), good.size());
    // A cut inside a stream gives "stream_complete"; a cut between two streams leaves nothing but
    // whole ones, and the missing data shows in the total. Keeping ends[7] bytes leaves eight
    // streams, that is 8 * 65536 = 524288 decoded bytes.
    const struct {
        size_t keep;              // bytes of the buffer kept
        const char *report;
        size_t at_least;          // decoded bytes the cut leaves at least
    } cases[] = {
        {good.size() - 1, "stream_complete", 15 * 65536},
        {good.size() - 4, "stream_complete", 15 * 65536},    // the Adler-32 only
        {good.size() - 100, "stream_complete", 15 * 65536},
        {good.size() / 2, "stream_complete", 7 * 65536},     // the half of the issue
        {good.size() / 3, "stream_complete", 4 * 65536},
        {header + 10, "stream_complete", 0},
        {ends[0] + 1, "stream_complete", 65536},
        {ends[0], "total == orig_buffer_size", 65536},        // between streams
        {ends[7], "total == orig_buffer_size", 8 * 65536},
        {ends[14], "total == orig_buffer_size", 15 * 65536},
    };
    for (const auto &c : cases) {
        const Bytes truncated(good.begin(), good.begin() + c.keep);
        Packed d{};
        const Outcome o = run_captured([&] {
            d = decompress(truncated, (int64_t)in.size());
            return d.status;
        });
        EXPECT_EQ(o.status, kInternal) << c.keep;
        expect_one_report(o.err, c.report);
        // Has to be an ASSERT: if the length was not stored, decompress() did not shorten out, and
        // the comparisons after this would look at the full area.
        ASSERT_NE(d.length, 777u) << c.keep;
        EXPECT_LE(d.length, in.size()) << c.keep;
        EXPECT_GE(d.length, c.at_least) << c.keep;
        ASSERT_EQ(d.out.size(), d.length);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), in.begin())) << c.keep;
        if (c.keep == ends[0] || c.keep == ends[7] || c.keep == ends[14]) {
            EXPECT_EQ(d.length % 65536, 0u) << "whole chunks at a stream boundary";
        }
    }
    // A cut in half of 1 MiB keeps the first half's whole chunks.
    const Packed half = decompress(Bytes(good.begin(), good.begin() + good.size() / 2), in.size());
    EXPECT_EQ(half.status, kInternal);
    EXPECT_GT(half.length, 400000u);
    // A single stream that ends where the area ends, cut short: every byte
    // decoded, but the check value is missing.
    const Bytes one = compress(cam_text(5000), 6).out;
    // The last four bytes of a zlib stream are its Adler-32, so the deflate data itself stays
    // complete here.
    const Bytes cut(one.begin(), one.end() - 4);
    Packed d{};
    const Outcome o = run_captured([&] {
        // The area has exactly 5,000 bytes, so it is full at the very moment the input runs out.
        // The reader must not take a full area for a finished stream.
        d = decompress(cut, 5000);
        return d.status;
    });
    EXPECT_EQ(o.status, kInternal);
    expect_one_report(o.err, "stream_complete");
    EXPECT_EQ(d.length, 5000u);
    EXPECT_EQ(d.out, cam_text(5000));
}

TEST(CompressReader, ADecodedLengthOtherThanTheHeadersIsDamage)
{
    const Bytes in = cam_text(1000);
    const std::string h = "#@COMPRESSED BUFFER VER01.00 1000# ";
    const Bytes good = compress(in).out;
    // Only the header is exchanged; the stream behind it still holds 1,000 bytes. As the
    // out-length is 1,000 even where the header claims 1, decoding is limited by the caller's
    // area, and the header's length is compared afterwards. The area of 2,000 bytes satisfies the
    // largest claim, so the capacity check does not fire first.
    for (const char *other : {"#@COMPRESSED BUFFER VERX.Y 2000# ",    // claims more
                              "#@COMPRESSED BUFFER VER01.00 999# ",   // claims less
                              "#@COMPRESSED BUFFER VER01.00 1# "}) {
        Bytes buf = good;
        buf.erase(buf.begin(), buf.begin() + h.size());
        buf.insert(buf.begin(), other, other + strlen(other));
        Packed d{};
        const Outcome o = run_captured([&] {
            d = decompress(buf, 2000);
            return d.status;
        });
        EXPECT_EQ(o.status, kInternal) << other;
        expect_one_report(o.err, "total == orig_buffer_size");
        EXPECT_EQ(d.length, 1000u) << other;
        EXPECT_EQ(d.out, in) << other;
    }
    // The token is still not compared: another version with the right length
    // reads.
    Bytes buf = good;
    const std::string other = "#@COMPRESSED BUFFER VERX.Y 1000# ";
    buf.erase(buf.begin(), buf.begin() + h.size());
    buf.insert(buf.begin(), other.begin(), other.end());
    const Packed d = decompress(buf, 2000);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, in);
}

TEST(CompressReader, SingleBitFlipsNeverGiveWrongBytesWithSuccess)
{
    // Every bit of a two-chunk buffer: either the original comes back with
    // status 0, or 802001.
    const Bytes in = cam_text(90000, 21);
    const Bytes good = compress(in, 6).out;
    const size_t header = std::string("#@COMPRESSED BUFFER VER01.00 90000# ").size();
    const std::vector<size_t> ends = stream_ends(good, header);
    ASSERT_EQ(ends.size(), 2u);
    // Every bit of the header, the first stream's start, both streams' ends
    // and the next stream's start; every 61st bit elsewhere.
    auto near = [&](size_t byte) {
        return byte < header + 64 || (byte + 32 > ends[0] && byte < ends[0] + 32) ||
               byte + 32 > good.size();
    };
    // Takes over descriptor 2, since nearly each failing read writes a report and thousands of
    // them would flood the test's output.
    FdCapture quiet(2);
    int failed = 0, decoded = 0;
    // The step of 61 is odd, so the sampled flips go through all eight bit positions of a byte
    // instead of hitting the same one again and again.
    for (size_t bit = 0; bit < good.size() * 8; bit += near(bit / 8) ? 1 : 61) {
        Bytes b = good;
        b[bit / 8] ^= (unsigned char)(1u << (bit % 8));
        // The 100 spare bytes let a slightly larger claimed length through the capacity check.
        // Flipping the lowest bit of the last digit turns 90000 into 90001, which fits 90,100, so
        // the comparison with the decoded total has to catch it.
        const Packed d = decompress(b, (int64_t)in.size() + 100);
        if (d.status == 0) {
            // Some flips are harmless: the version token, for one, is not compared, so a changed
            // character there still gives the original data.
            ++decoded;
            ASSERT_EQ(d.out, in) << "bit " << bit;
        } else {
            ++failed;
            ASSERT_EQ(d.status, kInternal) << "bit " << bit;
        }
    }
    EXPECT_GT(failed, decoded);
}

TEST(CompressReader, StreamHeadersZlibRefusesAreRefusedOnEveryPath)
{
    // Text compresses well, so its streams go to the fastest decoder first;
    // a header that decoder would take but zlib does not (a window above
    // 32 KiB, a preset dictionary) is still refused.
    const Bytes in = cam_text(200000, 3);
    const Bytes good = compress(in).out;
    const size_t header = std::string("#@COMPRESSED BUFFER VER01.00 200000# ").size();
    const std::vector<size_t> ends = stream_ends(good, header);
    ASSERT_EQ(ends.size(), 3u);
    // Builds a header whose check value is right, so a refusal must come from the field under test
    // and not from the multiple-of-31 rule. 0x78 with 0x80 is 30848, which leaves 3, so the second
    // byte goes up by 28 to 0x9C. The step is at most 30, which leaves the dictionary bit 0x20 as
    // given.
    auto with_header = [&](size_t at, unsigned cmf, unsigned flg_top) {
        Bytes b = good;
        unsigned flg = flg_top;
        while (((cmf << 8) | flg) % 31 != 0)
            ++flg;
        b[at] = (unsigned char)cmf;
        b[at + 1] = (unsigned char)flg;
        return b;
    };
    // The starts of all three streams, since the end of one stream is the beginning of the next. A
    // check made for the first stream alone would miss the other two.
    for (const size_t at : {header, ends[0], ends[1]}) {
        // In order: a 64 KiB window, a window code of 15, the dictionary bit, and a compression
        // method of 9. zlib accepts none of them here.
        for (const auto &[cmf, flg] : {std::pair{0x88u, 0x80u}, std::pair{0xF8u, 0x80u},
                                       std::pair{0x78u, 0xA0u}, std::pair{0x79u, 0x80u}}) {
            Packed d{};
            const Outcome o = run_captured([&] {
                d = decompress(with_header(at, cmf, flg), (int64_t)in.size());
                return d.status;
            });
            EXPECT_EQ(o.status, kInternal) << at << " " << cmf << " " << flg;
            EXPECT_TRUE(has_report(o.err, "status == 0 || status == 1")) << o.err;
            EXPECT_EQ(d.length, 777u);
        }
        // A smaller window that the data fits reads.
        const Bytes w = with_header(at, 0x78, 0x80);
        EXPECT_EQ(decompress(w, (int64_t)in.size()).out, in);
    }
}

TEST(CompressReader, BuffersAtPageEndsAndOddAlignments)
{
    // The buffer ends right before an inaccessible page, the output area too;
    // the input starts at every alignment mod 8.
    const long page = sysconf(_SC_PAGESIZE);
    for (const auto &in : {cam_text(300000, 6), random_bytes(100000, 6), cam_text(100, 6)}) {
        const Bytes good = compress(in).out;
        // Rounds up to whole pages. The 64 extra bytes keep buf inside the mapping for the largest
        // shift of 7, also when the buffer nearly fills its last page.
        const size_t in_span = (good.size() + 64 + page - 1) / page * page;
        const size_t out_span = (in.size() + page - 1) / page * page;
        auto *inmap = static_cast<unsigned char *>(mmap(nullptr, in_span + page, PROT_READ | PROT_WRITE,
                                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        auto *outmap = static_cast<unsigned char *>(mmap(nullptr, out_span + page, PROT_READ | PROT_WRITE,
                                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(inmap, MAP_FAILED);
        ASSERT_NE(outmap, MAP_FAILED);
        // A page without access turns even one read or write past the end into a fault. The guard
        // byte of decompress() notices writes alone, and just the first byte behind the area.
        ASSERT_EQ(mprotect(inmap + in_span, page, PROT_NONE), 0);
        ASSERT_EQ(mprotect(outmap + out_span, page, PROT_NONE), 0);
        // The output ends right at its blocked page, so the decoder has no slack for copying a few
        // bytes too many.
        unsigned char *out = outmap + out_span - in.size();
        for (size_t shift = 0; shift < 8; ++shift) {
            // A shift of 0 puts the last byte directly before the blocked page. Larger shifts move
            // the start back byte by byte, so eight rounds meet each alignment modulo 8 once.
            unsigned char *buf = inmap + in_span - good.size() - shift;
            memcpy(buf, good.data(), good.size());
            uint32_t len = 0;
            ASSERT_EQ(gen__compress_gunzip_buffer(buf, (int32_t)good.size(), (int32_t)in.size(), out, &len), 0)
                << shift;
            ASSERT_EQ(len, in.size());
            EXPECT_EQ(memcmp(out, in.data(), in.size()), 0) << shift;
            // Cut short at the page end as well.
            const size_t cut = good.size() - 7;
            unsigned char *cbuf = inmap + in_span - cut;
            // Source and target overlap, as cbuf starts shift + 7 bytes behind buf, so memmove is
            // needed. It spoils the copy in buf, which is why the loop copies the good buffer
            // again for each shift.
            memmove(cbuf, buf, cut);
            FdCapture quiet(2);
            // The 7 missing bytes are the Adler-32 and 3 bytes before it. The reader has to notice
            // the end without looking into the next page.
            EXPECT_EQ(gen__compress_gunzip_buffer(cbuf, (int32_t)cut, (int32_t)in.size(), out, &len),
                      kInternal);
        }
        munmap(inmap, in_span + page);
        munmap(outmap, out_span + page);
    }
}

TEST(CompressReader, RandomBytesNeverEscapeTheirAreas)
{
    std::mt19937 rnd(42);
    for (int i = 0; i < 300; ++i) {
        // At least 40 bytes, while the longest header made here has 34 ("500" as the length), so
        // copying it over the random bytes stays inside b.
        const size_t n = 40 + rnd() % 400;
        Bytes b = random_bytes(n, rnd());
        const std::string h = "#@COMPRESSED BUFFER VER01.00 " + std::to_string(1 + rnd() % 500) + "# ";
        std::copy(h.begin(), h.end(), b.begin());
        // Random bytes seldom form a valid zlib header. Each third round gets 0x78 0x9C behind its
        // text header, so the random data reaches the deflate decoder instead of being refused at
        // once.
        if (i % 3 == 0 && n > h.size() + 2) {
            b[h.size()] = 0x78;
            b[h.size() + 1] = 0x9C;
        }
        FdCapture quiet(2);
        const Packed d = decompress(b, 500);
        EXPECT_TRUE(d.status == 0 || d.status == kInternal);
        if (d.status == 0) {
            EXPECT_LE(d.length, 500u);
        }
        Bytes gz = random_bytes(n, rnd());
        // Sets the gzip magic and method 8. The mask 0x1E keeps the bits for header CRC, extra
        // field, name and comment and clears the reserved ones, so the random bytes are parsed as
        // optional fields and deflate data.
        gz[0] = 0x1F, gz[1] = 0x8B, gz[2] = 8, gz[3] &= 0x1E;
        const Packed g = gz_read(gz, 500);
        EXPECT_TRUE(g.status == 0 || g.status == kInternal);
    }
}

/* ------------------------------------------------- reading on several threads */

namespace {

// Counts the tracked allocations made on threads other than the one that
// created the watch (the threaded reader's areas are taken by its threads).
class OtherThreadAllocations {
public:
    // Owner and counter are set before the watch is installed, since callbacks on other threads
    // read them from then on. Must be created on the thread that will make the call under test, as
    // this is the thread whose allocations are left out.
    OtherThreadAllocations()
    {
        builtin_ = *gen__mem_get_builtin_manager();
        owner_ = std::this_thread::get_id();
        others_ = 0;
        static const gen_mem_manager watching = {watch_malloc, watch_calloc, watch_realloc,
                                                 watch_free, watch_link_add, watch_link_get};
        gen__mem_set_external_manager(&watching);
    }
    ~OtherThreadAllocations() { gen__mem_set_external_manager(gen__mem_get_builtin_manager()); }
    int count() const { return others_.load(); }

private:
    static void note()
    {
        // Counts requests, made before the built-in function runs, so a request that fails is
        // included. Releases are not counted.
        if (std::this_thread::get_id() != owner_)
            ++others_;
    }
    static void *watch_malloc(int64_t size, int kind, const char *file, int line)
    {
        note();
        return builtin_.malloc_fn(size, kind, file, line);
    }
    static void *watch_calloc(int64_t n, int64_t size, int kind, const char *file, int line)
    {
        note();
        return builtin_.calloc_fn(n, size, kind, file, line);
    }
    static void *watch_realloc(void *old, int64_t size, int kind, const char *file, int line)
    {
        note();
        return builtin_.realloc_fn(old, size, kind, file, line);
    }
    static int watch_free(void *p, int kind, const char *file, int line)
    {
        return builtin_.free_fn(p, kind, file, line);
    }
    static int watch_link_add(void *p) { return builtin_.link_add_fn(p); }
    static int watch_link_get(void *p, uint32_t *n) { return builtin_.link_get_fn(p, n); }

    // Static for the same reason as in PeakWatch: the callbacks have no object. One instance at a
    // time, and each one starts from 0.
    static inline gen_mem_manager builtin_{};
    static inline std::thread::id owner_{};
    static inline std::atomic<int> others_{0};
};

// What a reader call gives: status, out-length, the bytes before it, and
// every report it wrote.
struct Reading {
    // Everything a caller can observe of a read, so that two runs with different thread counts can
    // be compared field by field.
    int status;
    uint32_t length;
    Bytes out;
    std::string err;
};

// The reports without the time and process fields of their first line.
std::string without_times(const std::string &err)
{
    // Looks for asterisks and a title in capitals followed by two digits, three letters, four
    // digits and a dot, and drops the text from the digits to the end of the line. The title
    // stays, and so do the condition and the place in the lines after it. Without this, two equal
    // runs would differ by their time.
    static const std::regex stamp(R"((\*+ [A-Z ]*[A-Z]) +[0-9]{2}[A-Za-z]{3}[0-9]{4}\.[^\n]*)");
    return std::regex_replace(err, stamp, "$1");
}

Reading read_with(int threads, const Bytes &buf, int64_t cap)
{
    // Holds for this one read. Afterwards the count is back at the default, so a test that wants
    // its own ThreadSetting must create it after the last call of this function.
    ThreadSetting t(threads);
    Packed d{};
    const Outcome o = run_captured([&] {
        d = decompress(buf, cap);
        return d.status;
    });
    return {o.status, d.length, d.out, without_times(o.err)};
}

// The threaded reader gives exactly what reading on one thread gives.
void expect_same_as_serial(const Bytes &buf, int64_t cap, const std::string &what)
{
    // One thread gives the reference, and the counts 2, 4, 7 and 64 are held against it. 7 does
    // not divide the usual chunk counts evenly, and 64 exceeds many of them. Reports are compared
    // as well, so attempts made by other threads must not leave traces in the output.
    const Reading serial = read_with(1, buf, cap);
    for (const int threads : {2, 4, 7, 64}) {
        const Reading r = read_with(threads, buf, cap);
        EXPECT_EQ(r.status, serial.status) << what << ", threads " << threads;
        EXPECT_EQ(r.length, serial.length) << what << ", threads " << threads;
        EXPECT_TRUE(r.out == serial.out) << what << ", threads " << threads;
        EXPECT_EQ(r.err, serial.err) << what << ", threads " << threads;
    }
}

// A zlib stream of data, with the given level, written by zlib.
Bytes zlib_stream(const Bytes &data, int level)
{
    // n goes in as the size of the area and comes back as the length of the stream. compressBound
    // makes the area large enough for data that does not compress.
    uLongf n = compressBound((uLong)data.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), (uLong)data.size(), level), Z_OK);
    out.resize(n);
    return out;
}

size_t header_length_of(const Bytes &buf)
{
    // The search starts behind the magic, as that begins with a '#' itself. For "VER01.00 1000# "
    // it stops at index 33, and the two characters "# " give 35. There is no bound on the search,
    // so buf must carry a complete header.
    size_t i = kMagic.size();
    while (buf[i] != '#')
        ++i;
    return i + 2;
}

}  // namespace

TEST(CompressReaderThreads, RoundTripsAtChunkCountBoundaries)
{
    // Lengths around the threaded minimum (1 MiB), around the tail rule,
    // and at chunk counts that are multiples of the threads' share.
    const size_t M = 1 << 20, C = 65536;
    // Some of the chunk counts: M - 1 still has 16 chunks but is below the threaded size, M +
    // 16383 has 16 and M + 16384 has 17, 28 * C + 16384 has 29. 64 * C + 70000 has 65, the last of
    // them 70,000 bytes long because its rest of 4,464 is merged.
    const size_t lengths[] = {M - 1, M, M + 1, M + 16383, M + 16384, 20 * C - 1, 28 * C,
                              28 * C + 16384, 64 * C + 70000};
    for (const size_t n : lengths) {
        // Text, noise and one repeated byte give streams of middling, full and tiny length. The
        // threaded reader thus meets chunks whose compressed sizes differ widely. Level 0 adds
        // stored blocks to that.
        for (const int kind : {0, 1, 2}) {
            const Bytes in = kind == 0 ? cam_text(n, (unsigned)n) : kind == 1 ? random_bytes(n, (unsigned)n)
                                                                         : Bytes(n, 'Q');
            for (const int level : {0, 1, 6}) {
                const Packed p = compress(in, level, 0);
                ASSERT_EQ(p.status, 0);
                for (const int threads : {1, 2, 3, 4, 7, 16, 64}) {
                    // The buffer was written before the loop, so the same bytes are read with each
                    // thread count.
                    ThreadSetting t(threads);
                    const Packed d = decompress(p.out, (int64_t)n);
                    ASSERT_EQ(d.status, 0) << n << " kind " << kind << " level " << level << " threads " << threads;
                    EXPECT_EQ(d.length, n);
                    EXPECT_TRUE(d.out == in) << n << " kind " << kind << " level " << level << " threads " << threads;
                }
            }
        }
    }
}

TEST(CompressReaderThreads, OtherThreadsReadFromTheThresholdOn)
{
    // Below 1 MiB, and with one thread, everything runs on the calling
    // thread; from 1 MiB on with several threads, the other threads decode
    // (their areas are allocated there).  A larger output area changes
    // nothing.
    const struct {
        size_t length;
        int threads;
        bool others;
    } cases[] = {
        {(1 << 20) - 1, 8, false},
        {1 << 20, 8, true},
        {1 << 20, 1, false},
        {4 << 20, 2, true},
        {4 << 20, 1, false},
    };
    for (const auto &c : cases) {
        const Bytes in = cam_text(c.length, 5);
        const Packed p = compress(in, -1, 0);
        ASSERT_EQ(p.status, 0);
        ThreadSetting t(c.threads);
        int others = 0;
        Packed d{};
        {
            // The watch covers the read alone. The buffer is written before it, because the
            // writer's threads allocate too and would be counted.
            OtherThreadAllocations watch;
            d = decompress(p.out, (int64_t)c.length + 100000);
            others = watch.count();
        }
        EXPECT_EQ(d.status, 0);
        EXPECT_TRUE(d.out == in);
        EXPECT_EQ(others > 0, c.others) << c.length << " threads " << c.threads;
    }
}

TEST(CompressReaderThreads, DamagedBuffersReadExactlyAsOnOneThread)
{
    // Every kind of damage, on buffers large enough for several threads:
    // status, out-length, the bytes before it and the reports are those of
    // reading on one thread.
    const Bytes text = cam_text((3 << 20) + 20000, 31);
    const Bytes noise = random_bytes((2 << 20) + 30000, 32);
    for (const Bytes *in : {&text, &noise}) {
        const Bytes good = compress(*in, 6, 0).out;
        const size_t header = header_length_of(good);
        const std::vector<size_t> ends = stream_ends(good, header);
        const int64_t cap = (int64_t)in->size();
        const std::string kind = in == &text ? "text" : "noise";
        expect_same_as_serial(good, cap, kind + " intact");
        expect_same_as_serial(good, cap + 70000, kind + " intact, larger area");
        expect_same_as_serial(good, cap - 1, kind + " area one byte short");

        // Bit flips: at stream starts and ends, and spread over the buffer.
        std::vector<size_t> bits;
        // ends[size - 2] is the last boundary with a stream behind it; the final end would lead
        // past the buffer.
        for (const size_t e : {ends[0], ends[5], ends[ends.size() / 2], ends[ends.size() - 2]})
            for (const size_t b : {e * 8 - 1, e * 8, e * 8 + 3, e * 8 + 9, e * 8 + 17})
                bits.push_back(b);
        // Steps of about a 23rd of the buffer give some two dozen flips over its whole length,
        // most of them in the middle of streams.
        for (size_t b = header * 8 + 5; b < good.size() * 8; b += good.size() * 8 / 23 + 1)
            bits.push_back(b);
        bits.push_back(good.size() * 8 - 1);
        for (const size_t bit : bits) {
            Bytes b = good;
            b[bit / 8] ^= (unsigned char)(1u << (bit % 8));
            expect_same_as_serial(b, cap, kind + " bit " + std::to_string(bit));
        }
        // Cuts: inside streams, at stream ends, at a fraction of the buffer.
        for (const size_t keep : {ends[3], ends[3] + 1, ends[ends.size() - 2], good.size() - 1,
                                  good.size() - 4, good.size() / 2, good.size() / 3 + 7,
                                  good.size() * 6 / 7}) {
            expect_same_as_serial(Bytes(good.begin(), good.begin() + keep), cap,
                                  kind + " cut at " + std::to_string(keep));
        }
        // Bytes behind the last stream: garbage, and a whole extra stream.
        Bytes extra = good;
        extra.push_back(0x55);
        expect_same_as_serial(extra, cap, kind + " garbage behind");
        Bytes added = good;
        const Bytes more = zlib_stream(Bytes(65536, 'z'), 6);
        // The larger area has room for the extra 65,536 bytes, so the decoded total, and not a
        // lack of space, is what disagrees with the header.
        added.insert(added.end(), more.begin(), more.end());
        expect_same_as_serial(added, cap + 65536, kind + " one stream more");
        // A stream removed.
        Bytes removed = good;
        // Bytes ends[6] to ends[7] are stream 7 counted from 0. All the streams left are sound, so
        // nothing but the missing 65,536 bytes tells of the damage.
        removed.erase(removed.begin() + ends[6], removed.begin() + ends[7]);
        expect_same_as_serial(removed, cap, kind + " one stream less");
        // A chunk's stream replaced by a valid stream of another length,
        // shorter and longer, and one of the same length with other bytes
        // (that one reads, with the other bytes).
        for (const size_t length : {size_t(65535), size_t(65537), size_t(16384), size_t(65536)}) {
            Bytes b(good.begin(), good.begin() + ends[9]);
            const Bytes other = zlib_stream(random_bytes(length, (unsigned)length), 6);
            b.insert(b.end(), other.begin(), other.end());
            b.insert(b.end(), good.begin() + ends[10], good.end());
            expect_same_as_serial(b, cap, kind + " stream 10 replaced, " + std::to_string(length));
        }
        // Another header length.
        for (const char *h : {"#@COMPRESSED BUFFER VER01.00 1048576# ",
                              "#@COMPRESSED BUFFER VER01.00 9999999# "}) {
            // The streams stay whole while the header claims less, then more, than they hold. The
            // area of 9,999,999 bytes satisfies both claims.
            Bytes b(h, h + strlen(h));
            b.insert(b.end(), good.begin() + header, good.end());
            expect_same_as_serial(b, 9999999, kind + " header " + h);
        }
    }
}

TEST(CompressReaderThreads, ZlibStreamsInsideTheDataAreNotTakenForChunks)
{
    // Stored chunks (level 0) whose data ends with a complete zlib stream of
    // one chunk's length: a thread that starts looking inside a chunk finds
    // that stream first.  A stored block holds at most 65,535 bytes, so the
    // chunk's last byte is one the stream leaves out (it stays whole inside
    // the first block).  The buffer still reads back exactly.
    const Bytes inner = zlib_stream(Bytes(65536, 'A'), 9);
    Bytes in;
    const size_t chunks = 40;
    for (size_t c = 0; c < chunks; ++c) {
        // The pieces add up to one chunk: 65536 - inner.size() - 1 random bytes, the stream, and
        // the closing 'x'. Hence the writer's chunk borders fall exactly on these pieces, and each
        // chunk has the stream at the same place.
        Bytes chunk = random_bytes(65536 - inner.size() - 1, (unsigned)c + 100);
        chunk.insert(chunk.end(), inner.begin(), inner.end());
        chunk.push_back('x');
        in.insert(in.end(), chunk.begin(), chunk.end());
    }
    // And chunks made of nothing but such streams, back to back.
    while (in.size() < 64 * 65536)
        in.insert(in.end(), inner.begin(), inner.end());
    // Level 0 stores the data as it is, so the inner streams appear byte for byte in the
    // compressed buffer. Any other level would hide them.
    const Packed p = compress(in, 0, 0);
    ASSERT_EQ(p.status, 0);
    for (const int threads : {1, 2, 5, 8, 64}) {
        ThreadSetting t(threads);
        const Packed d = decompress(p.out, (int64_t)in.size());
        ASSERT_EQ(d.status, 0) << threads;
        EXPECT_TRUE(d.out == in) << threads;
    }
    expect_same_as_serial(p.out, (int64_t)in.size(), "streams inside");
    // Damaged the same way: a stored chunk whose own stream is cut out and
    // the inner stream left in its place.
    const size_t header = header_length_of(p.out);
    const std::vector<size_t> ends = stream_ends(p.out, header);
    // Replaces stream 12, counted from 0, by the bare inner stream. It decodes to 65,536 bytes
    // like the one it replaces, so neither the stream nor the total is wrong; the threaded reader
    // must still act just as the serial one.
    Bytes b(p.out.begin(), p.out.begin() + ends[11]);
    b.insert(b.end(), inner.begin(), inner.end());
    b.insert(b.end(), p.out.begin() + ends[12], p.out.end());
    expect_same_as_serial(b, (int64_t)in.size(), "a chunk that is an inner stream");
}

TEST(CompressReaderThreads, MemoryThatCannotBeHadReadsOnOneThread)
{
    // Any allocation of the threaded reading that fails: the buffer is read
    // on the calling thread, with the same result, and nothing is left.
    const Bytes in = cam_text(3 << 20, 8);
    const Bytes good = compress(in, -1, 0).out;
    ThreadSetting four(4);
    // Lets one allocation after another fail. When a round ends without a failure, the read needed
    // fewer than n allocations and larger n would add nothing.
    for (int n = 1; n <= 12; ++n) {
        gentest::MemFail fail(n);
        Packed d{};
        const Outcome o = run_captured([&] {
            d = decompress(good, (int64_t)in.size());
            return d.status;
        });
        if (fail.failed() == 0)
            break;
        // The serial reading's own allocation may be the one that fails.
        if (o.status == 0) {
            EXPECT_TRUE(d.out == in) << n;
            EXPECT_EQ(o.err, "") << n;
        } else {
            EXPECT_EQ(o.status, kNoMem) << n;
        }
        // allocs() includes the request that failed, which has nothing to release, so it is taken
        // off before the comparison.
        EXPECT_EQ(fail.allocs() - fail.failed(), fail.frees()) << n;
    }
}

TEST(CompressReaderThreads, CallsOnSeveralThreadsAtOnce)
{
    const Bytes in = cam_text((5 << 20) + 999, 12);
    const Bytes good = compress(in, -1, 0).out;
    Bytes bad = good;
    bad[bad.size() / 3] ^= 0x10;
    // Has to come before the ThreadSetting below: read_with resets the count when it returns and
    // would undo the setting of 4.
    const Reading bad_serial = read_with(1, bad, (int64_t)in.size());
    ThreadSetting four(4);
    std::vector<std::thread> ts;
    std::vector<int> ok(6, 0);
    FdCapture quiet(2);
    // Odd threads read the intact buffer and even ones the damaged one, so a failing read runs
    // beside reads that must succeed. The comparison yields 0 or 1, and three rounds add up to 3
    // per thread.
    for (int t = 0; t < 6; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                if (t % 2) {
                    Bytes out(in.size());
                    uint32_t len = 0;
                    ok[t] += gen__compress_gunzip_buffer(good.data(), (int32_t)good.size(),
                                                         (int32_t)out.size(), out.data(), &len) == 0 &&
                             out == in;
                } else {
                    Bytes out(in.size());
                    uint32_t len = 777;    // as decompress() leaves it unwritten
                    const int st = gen__compress_gunzip_buffer(bad.data(), (int32_t)bad.size(),
                                                               (int32_t)out.size(), out.data(), &len);
                    ok[t] += st == bad_serial.status && len == bad_serial.length;
                }
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(6, 3));
}

/* ------------------------------------------------------------ progress */

namespace {

// Has no lock, as the hook is expected on the thread that makes the call. The recorded thread ids
// are what the tests use to check that.
struct ProgressLog {
    std::vector<std::pair<int64_t, int64_t>> calls;
    std::vector<std::thread::id> threads;
};

void log_progress(void *context, int64_t done, int64_t total)
{
    auto *log = static_cast<ProgressLog *>(context);
    log->calls.push_back({done, total});
    log->threads.push_back(std::this_thread::get_id());
}

// The hook of the calling thread for the object's lifetime.
class ProgressHook {
public:
    // Hands out the address of log, which is already constructed when the body runs. The object
    // must stay where it is, and since a hook belongs to one thread, it must be destroyed on the
    // thread that created it.
    ProgressHook() { EXPECT_EQ(gen__compress_set_progress(log_progress, &log), 0); }
    ~ProgressHook() { gen__compress_set_progress(nullptr, nullptr); }
    ProgressLog log;
};

// A sequence from 0, growing strictly by 1 MiB or more but for the last
// step, ending at total, all on this thread.
void expect_progress(const ProgressLog &log, int64_t total, const std::string &what)
{
    // Asserted first, because front() and back() of an empty vector are not defined.
    ASSERT_FALSE(log.calls.empty()) << what;
    EXPECT_EQ(log.calls.front().first, 0) << what;
    EXPECT_EQ(log.calls.back().first, total) << what;
    for (size_t i = 0; i < log.calls.size(); ++i) {
        EXPECT_EQ(log.calls[i].second, total) << what << " call " << i;
        EXPECT_EQ(log.threads[i], std::this_thread::get_id()) << what << " call " << i;
        if (i > 0) {
            EXPECT_GT(log.calls[i].first, log.calls[i - 1].first) << what << " call " << i;
            if (i + 1 < log.calls.size()) {
                // The last step is exempt, as it carries the rest. A total of 2.5 MiB may end with
                // a step of 0.5 MiB.
                EXPECT_GE(log.calls[i].first - log.calls[i - 1].first, 1 << 20) << what << " call " << i;
            }
        }
    }
    // One call for the start, one for each full MiB at most, and one for the rest. For 9,449,529
    // bytes that is 9 + 2 = 11.
    EXPECT_LE((int64_t)log.calls.size(), total / (1 << 20) + 2) << what;
}

}  // namespace

TEST(CompressProgressThreads, WriterReaderAndCheckReportOnTheCallingThread)
{
    const Bytes in = cam_text((9 << 20) + 12345, 40);
    Bytes good;
    for (const int threads : {1, 3, 8}) {
        ThreadSetting t(threads);
        for (const int verify : {0, 1}) {
            ProgressHook hook;
            const Packed p = compress(in, -1, verify);
            ASSERT_EQ(p.status, 0);
            good = p.out;
            // Verification reads everything back, and this counts as work as well: 9,449,529 bytes
            // become a total of 18,899,058. Start and end then still belong to one single
            // sequence.
            const int64_t total = (int64_t)in.size() * (verify ? 2 : 1);
            expect_progress(hook.log, total, "write, threads " + std::to_string(threads) +
                                                 " verify " + std::to_string(verify));
            // Several steps even with the threads doing most of the work.
            EXPECT_GE(hook.log.calls.size(), 3u);
        }
        // A new hook for the read, so its log starts empty. The buffer comes from the verified run
        // above.
        ProgressHook hook;
        const Packed d = decompress(good, (int64_t)in.size());
        ASSERT_EQ(d.status, 0);
        expect_progress(hook.log, (int64_t)in.size(), "read, threads " + std::to_string(threads));
    }
    // Small inputs: a start and an end.
    for (const size_t n : {size_t(0), size_t(1), size_t(5000)}) {
        ProgressHook hook;
        const Bytes small = cam_text(n);
        const Packed p = compress(small, -1, 0);
        ASSERT_EQ(p.status, 0);
        // For n = 0 start and end are the same point, so one call with 0 of 0 is expected instead
        // of two equal ones.
        const std::vector<std::pair<int64_t, int64_t>> expected =
            n ? std::vector<std::pair<int64_t, int64_t>>{{0, (int64_t)n}, {(int64_t)n, (int64_t)n}}
              : std::vector<std::pair<int64_t, int64_t>>{{0, 0}};
        EXPECT_EQ(hook.log.calls, expected) << n;
    }
}

TEST(CompressProgressThreads, FailingCallsStopShortAndBadCallsReportNothing)
{
    const Bytes in = cam_text(4 << 20, 41);
    const Bytes good = compress(in, -1, 0).out;
    FdCapture quiet(2);
    for (const int threads : {1, 4}) {
        ThreadSetting t(threads);
        {
            ProgressHook hook;
            Bytes bad = good;
            // The damage lies at three quarters of the buffer, so some progress is reported first.
            // The calls must still grow strictly, and the last must stay below the total, or a
            // caller would take the failed read for finished.
            bad[bad.size() * 3 / 4] ^= 0x08;
            EXPECT_EQ(decompress(bad, (int64_t)in.size()).status, kInternal);
            ASSERT_FALSE(hook.log.calls.empty());
            for (size_t i = 1; i < hook.log.calls.size(); ++i)
                EXPECT_GT(hook.log.calls[i].first, hook.log.calls[i - 1].first) << threads;
            EXPECT_LT(hook.log.calls.back().first, (int64_t)in.size()) << threads;
        }
        {
            // No room: the writer fails before its end.
            ProgressHook hook;
            // Half of the needed area: the writer gets under way and then fails, so there is a log
            // but no final call.
            EXPECT_EQ(compress(in, -1, 0, (int64_t)good.size() / 2).status, kInternal);
            ASSERT_FALSE(hook.log.calls.empty());
            EXPECT_LT(hook.log.calls.back().first, (int64_t)in.size()) << threads;
        }
        {
            // Refused before any work: no header, level 9; an empty input
            // whose stream does not fit.
            ProgressHook hook;
            EXPECT_EQ(decompress(cam_text(100), 1000).status, kInternal);
            EXPECT_EQ(compress(in, 9, 0).status, kInternal);
            EXPECT_TRUE(hook.log.calls.empty());
            // This successful write is needed for the length alone. It reports progress itself,
            // and therefore the log is cleared before the failing calls.
            const int64_t whole = (int64_t)compress(Bytes(), -1, 0).out.size();
            hook.log.calls.clear();
            // Starts at whole, which already fails because the writer needs one byte more than it
            // fills. A call with 0 of 0 would look like a finished one, so none may come when the
            // stream does not fit.
            for (int64_t cap = whole; cap > whole - 8 && cap > 0; --cap)
                EXPECT_EQ(compress(Bytes(), -1, 0, cap).status, kInternal) << cap;
            EXPECT_TRUE(hook.log.calls.empty()) << hook.log.calls.size();
        }
    }
}

TEST(CompressProgressThreads, TheHookBelongsToTheThreadThatSetIt)
{
    const Bytes in = cam_text(3 << 20, 42);
    const Bytes good = compress(in, -1, 0).out;
    ThreadSetting four(4);
    // A null hook is off.
    {
        ProgressLog log;
        gen__compress_set_progress(log_progress, &log);
        // The null function decides, even with a context given. If the earlier hook were still in
        // force, the read below would fill log.
        gen__compress_set_progress(nullptr, &log);
        EXPECT_EQ(decompress(good, (int64_t)in.size()).status, 0);
        EXPECT_TRUE(log.calls.empty());
    }
    // Threads with a hook of their own and one without, at the same time.
    ProgressLog logs[3];
    std::vector<std::thread> ts;
    for (int t = 0; t < 3; ++t)
        ts.emplace_back([&, t] {
            // Thread 2 sets no hook. Its log must stay empty although the two others report at the
            // same time from the same function.
            if (t < 2)
                gen__compress_set_progress(log_progress, &logs[t]);
            for (int i = 0; i < 2; ++i) {
                Bytes out(in.size());
                uint32_t len = 0;
                EXPECT_EQ(gen__compress_gunzip_buffer(good.data(), (int32_t)good.size(),
                                                      (int32_t)out.size(), out.data(), &len), 0);
            }
            const std::thread::id me = std::this_thread::get_id();
            // The count of 4 lets other threads decode for each of these calls, yet the hook has
            // to run on the thread that made the call.
            for (const auto &id : logs[t].threads)
                EXPECT_EQ(id, me);
            gen__compress_set_progress(nullptr, nullptr);
        });
    for (auto &t : ts)
        t.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_FALSE(logs[t].calls.empty()) << t;
        // Two calls, each from 0 to the total.
        EXPECT_EQ(std::count(logs[t].calls.begin(), logs[t].calls.end(),
                             std::pair<int64_t, int64_t>{(int64_t)in.size(), (int64_t)in.size()}),
                  2)
            << t;
        EXPECT_EQ(std::count(logs[t].calls.begin(), logs[t].calls.end(),
                             std::pair<int64_t, int64_t>{0, (int64_t)in.size()}),
                  2)
            << t;
    }
    EXPECT_TRUE(logs[2].calls.empty());
    // This thread's hook was never set.
    ProgressLog mine;
    EXPECT_TRUE(mine.calls.empty());
}

/* -------------------------------------------------------- gzip members */

TEST(GzipWriter, MemberLayoutIsExact)
{
    for (const size_t n : {size_t(0), size_t(1), size_t(1000), size_t(65536), size_t(70000),
                           size_t(1 << 20)}) {
        const Bytes in = cam_text(n, 3);
        const Packed p = gz_write(in);
        ASSERT_EQ(p.status, 0) << n;
        ASSERT_EQ(p.length, p.out.size());
        const Bytes head(p.out.begin(), p.out.begin() + 10);
        // Method 8, then no flags, a time of 0, and 0 for the extra flags and the system. Fixed
        // values make equal input give equal members.
        EXPECT_EQ(head, (Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0})) << n;
        // The last 8 bytes are the CRC-32 and the length of the data, both little-endian. The top
        // byte is converted before the shift by 24, because as an int it could be shifted into the
        // sign bit.
        const unsigned char *t = p.out.data() + p.out.size() - 8;
        const uint32_t crc = t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24;
        const uint32_t isize = t[4] | t[5] << 8 | t[6] << 16 | (uint32_t)t[7] << 24;
        EXPECT_EQ(crc, (uint32_t)crc32(0, in.data(), (uInt)in.size())) << n;
        EXPECT_EQ(isize, n);
        // zlib's gzip reader takes it, CRC included.
        z_stream s{};
        ASSERT_EQ(inflateInit2(&s, 31), Z_OK);
        // The spare byte gives inflate a non-empty area for n = 0 as well, so it can reach the end
        // of the stream in one call.
        Bytes out(n + 1);
        s.next_in = const_cast<Bytef *>(p.out.data());
        s.avail_in = (uInt)p.out.size();
        s.next_out = out.data();
        s.avail_out = (uInt)out.size();
        EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << n;
        EXPECT_EQ(s.total_out, n);
        // Nothing may follow the trailer within the reported length.
        EXPECT_EQ(s.avail_in, 0u);
        inflateEnd(&s);
        out.resize(n);
        EXPECT_EQ(out, in);
        // And so does ours.
        EXPECT_EQ(gz_read(p.out, n).out, in);
        uint32_t size = 0;
        EXPECT_EQ(gen__compress_gzbuffer_orig_size(p.out.data(), (int32_t)p.out.size(), &size), 0);
        EXPECT_EQ(size, n);
    }
}

TEST(GzipWriter, LevelsAndTheOutputArea)
{
    const Bytes in = cam_text(100000);
    EXPECT_EQ(gz_write(in, -5).out, gz_write(in, 6).out);
    for (const int level : {0, 1, 8})
        EXPECT_EQ(gz_read(gz_write(in, level).out, in.size()).out, in) << level;

    const Packed full = gz_write(in);
    const int64_t total = full.out.size();
    EXPECT_EQ(gz_write(in, -1, total + 1).out, full.out);
    // A member has 10 header and 8 trailer bytes, and the area must be larger than these 18. With
    // exactly 18 the argument check refuses it; the other sizes pass that check and fail because
    // deflate cannot finish in the room left. An area of total bytes is one short, as with
    // compressed buffers.
    for (const int64_t cap : {total, total - 1, total - 9, int64_t(18)}) {
        Packed p{};
        const Outcome o = run_captured([&] {
            p = gz_write(in, -1, cap);
            return p.status;
        });
        EXPECT_EQ(o.status, kInternal) << cap;
        EXPECT_EQ(p.length, 777u) << cap;
        expect_one_report(o.err, cap == 18 ? "comp_buffer_alloc > ((4 + 1 + 1) + 4) + (4 + 4)"
                                           : "status == 1");
    }
}

TEST(GzipReader, OptionalHeaderFieldsAreSkipped)
{
    const Bytes in = cam_text(30000, 5);
    const Bytes plain = gz_write(in).out;
    // Deflate data and trailer without the 10 header bytes. The same body can follow any header,
    // since the trailer covers the data alone.
    const Bytes body(plain.begin() + 10, plain.end());
    // Puts the given flag byte and field bytes in front of that body. The time bytes 1 to 4 and
    // the last two header bytes differ from what the writer produces, and the reader has to accept
    // them.
    auto member = [&](unsigned char flg, const Bytes &fields) {
        const unsigned char head[10] = {0x1F, 0x8B, 8, flg, 1, 2, 3, 4, 0, 3};
        Bytes m(sizeof(head) + fields.size() + body.size());
        std::copy(head, head + sizeof(head), m.begin());
        std::copy(fields.begin(), fields.end(), m.begin() + sizeof(head));
        std::copy(body.begin(), body.end(), m.begin() + sizeof(head) + fields.size());
        return m;
    };
    // The extra field starts with its length, low byte first: 5, 0 and then five bytes. In "all"
    // the fields come in the order extra, name, comment, header CRC: 1 0 q, then "n" and "c" each
    // with a zero, then two bytes. The header CRC values are arbitrary, so the reader skips them
    // without comparing.
    const struct {
        const char *name;
        Bytes buffer;
    } cases[] = {
        {"plain", plain},
        {"FNAME", member(8, from(std::string("drill.txt") + '\0'))},
        {"FCOMMENT", member(16, from(std::string("a comment") + '\0'))},
        {"FEXTRA", member(4, Bytes{5, 0, 'A', 'B', 3, 0, 'x'})},
        {"FHCRC", member(2, Bytes{0xAB, 0xCD})},
        {"all", member(2 | 4 | 8 | 16, Bytes{1, 0, 'q', 'n', 0, 'c', 0, 0x12, 0x34})},
        {"empty name", member(8, Bytes{0})},
    };
    for (const auto &c : cases) {
        const Packed d = gz_read(c.buffer, (int64_t)in.size());
        EXPECT_EQ(d.status, 0) << c.name;
        EXPECT_EQ(d.out, in) << c.name;
    }
    // zlib's own gzip writer, with a name and a header CRC.
    gz_header head{};
    char name[] = "plot.gbr";
    head.name = reinterpret_cast<Bytef *>(name);
    head.hcrc = 1;
    EXPECT_EQ(gz_read(zlib_gzip(in, &head), (int64_t)in.size()).out, in);
}

TEST(GzipReader, ConcatenatedMembersAndTheTrailer)
{
    const Bytes a = cam_text(20000, 1), b = random_bytes(5000, 2), c = cam_text(100, 3);
    Bytes ab = gz_write(a).out;
    const Bytes gb = gz_write(b).out, gc = zlib_gzip(c);
    // Three members back to back, the last one from zlib. The reader has to find the start of each
    // from the end of the one before, and gives their data as one piece.
    ab.insert(ab.end(), gb.begin(), gb.end());
    ab.insert(ab.end(), gc.begin(), gc.end());
    Bytes expect = a;
    expect.insert(expect.end(), b.begin(), b.end());
    expect.insert(expect.end(), c.begin(), c.end());
    // The area is exactly as long as the three parts together, so nothing beyond them is needed.
    Packed d = gz_read(ab, (int64_t)expect.size());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, expect);

    // A wrong ISIZE or CRC-32 is damage; the out-length covers the data up
    // to the end of the damaged member.
    const size_t end_a = gz_write(a).out.size(), end_b = end_a + gb.size();
    // Within the 8 trailer bytes before a member's end, offsets -8 to -5 hold the CRC and -4 to -1
    // the size. So end_a - 1 hits the size and end_b - 5 the last CRC byte. The length expected is
    // the sum of the members up to and including the damaged one, 20000 + 5000 for the second.
    const struct {
        size_t byte;
        const char *report;
        size_t length;
    } cases[] = {
        {end_a - 1, "member_size_calc == member_size_stored", a.size()},
        {end_a - 8, "member_crc_calc == member_crc_stored", a.size()},
        {end_b - 5, "member_crc_calc == member_crc_stored", a.size() + b.size()},
        {ab.size() - 2, "member_size_calc == member_size_stored", expect.size()},
    };
    Outcome o{};
    for (const auto &c : cases) {
        Bytes wrong = ab;
        wrong[c.byte] ^= 0x10;
        o = run_captured([&] {
            d = gz_read(wrong, (int64_t)expect.size());
            return d.status;
        });
        EXPECT_EQ(o.status, kInternal) << c.byte;
        expect_one_report(o.err, c.report);
        EXPECT_EQ(d.length, c.length) << c.byte;
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), expect.begin())) << c.byte;
    }

    // The whole result must fit.
    o = run_captured([&] { return gz_read(ab, (int64_t)expect.size() - 1).status; });
    EXPECT_EQ(o.status, kInternal);
}

TEST(GzipReader, DamagedMembersGiveTheDocumentedStatus)
{
    const Bytes in = cam_text(30000, 5);
    const Bytes good = gz_write(in).out;
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // Drops n bytes from the end. The trailer takes the last 8, so cut(3) leaves 5 of them and
    // cut(8) none, with the deflate data whole in both cases.
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.end() - n); };
    // The two trailer rows expect 30000, as the data was decoded completely before the trailer was
    // missed; the others leave the out-length at 777, even where a good member comes before the
    // garbage. Two rows fail without a report from gen_compress.cpp.
    const struct {
        const char *name;
        Bytes buffer;
        int status;
        const char *report;    // nullptr: no report at all
        uint32_t length = 777;    // out-length after the failure (777: not written)
    } cases[] = {
        {"9 bytes", Bytes(good.begin(), good.begin() + 9), kInternal,
         "comp_buffer_length >= ((4 + 1 + 1) + 4)"},
        {"CM not 8", with([](Bytes &b) { b[2] = 7; }), kInternal, nullptr},
        {"reserved FLG bit", with([](Bytes &b) { b[3] = 0x20; }), kInternal, nullptr},
        {"FEXTRA without its length", Bytes{0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0, 7}, kInternal,
         "strm->avail_in >= 2"},
        {"FEXTRA past the end", Bytes{0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0, 50, 0, 1, 2}, kInternal,
         "strm->avail_in >= extra_length"},
        {"FNAME at the end", Bytes{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0}, kInternal,
         "strm->avail_in > 0"},
        {"FNAME without its zero", Bytes{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0, 'a', 'b'}, kInternal,
         "status == 0 || status == 1"},
        {"FHCRC cut", Bytes{0x1F, 0x8B, 8, 2, 0, 0, 0, 0, 0, 0, 1}, kInternal, "strm->avail_in >= 2"},
        {"no deflate data", Bytes(good.begin(), good.begin() + 10), kInternal,
         "status == 0 || status == 1"},
        {"damaged deflate data", with([](Bytes &b) { for (int i = 0; i < 40; ++i) b[20 + i] = 0xFF; }),
         kInternal, "status == 0 || status == 1"},
        {"trailer cut to 5 bytes", cut(3), kInternal, "strm->avail_in >= (4 + 4)", 30000},
        {"trailer missing", cut(8), kInternal, "strm->avail_in >= (4 + 4)", 30000},
        {"one byte after the member", with([](Bytes &b) { b.push_back(0x1F); }), kInternal,
         "strm->avail_in > pos + 1"},
        {"garbage after the member", with([](Bytes &b) { b.push_back(0); b.push_back(0); }),
         kInternal, "member_follows"},
        {"second member header cut",
         with([](Bytes &b) { const Bytes h = {0x1F, 0x8B, 8, 0}; b.insert(b.end(), h.begin(), h.end()); }),
         kInternal, "strm->avail_in >= ((4 + 1 + 1) + 4)"},
        {"output area too small", good, kInternal, "status == 1 || strm->avail_in == 0"},
    };
    for (const auto &c : cases) {
        Packed d{};
        // The row is found by its name, so renaming it means changing this line too. The other
        // rows get 40,000 bytes for 30,000 bytes of data, so that a lack of room cannot be the
        // cause of their failure.
        const int64_t cap = strcmp(c.name, "output area too small") == 0 ? 1000 : 40000;
        const Outcome o = run_captured([&] {
            d = gz_read(c.buffer, cap);
            return d.status;
        });
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(d.length, c.length) << c.name;
        if (c.report)
            expect_one_report(o.err, c.report);
        else
            EXPECT_EQ(gentest::count_of(o.err, " at gen_compress.cpp "), 0) << c.name << o.err;
    }
}

TEST(GzipReader, DeflateDataCutShortIsDamageAndKeepsWhatDecoded)
{
    const Bytes in = cam_text(30000, 5);
    const Bytes good = gz_write(in).out;
    // 9 takes the trailer and one byte of deflate data. good.size() - 11 leaves the header and a
    // single byte of it, the shortest input that counts as data cut short; with the header alone
    // the report is a different one, as the table above shows.
    for (const size_t cut : {size_t(9), size_t(100), good.size() / 2, good.size() - 11}) {
        Packed d{};
        const Outcome o = run_captured([&] {
            d = gz_read(Bytes(good.begin(), good.end() - cut), 40000);
            return d.status;
        });
        EXPECT_EQ(o.status, kInternal) << cut;
        expect_one_report(o.err, "member_complete");
        ASSERT_NE(d.length, 777u) << cut;
        EXPECT_LE(d.length, in.size()) << cut;
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), in.begin())) << cut;
        // Holds for the cuts of 9 and 100 bytes. With half or more missing, nothing is claimed
        // about how much decoded.
        if (cut < good.size() / 2) {
            EXPECT_GT(d.out.size(), 0u) << cut;
        }
    }
}

TEST(GzipReader, SingleBitFlipsNeverGiveWrongBytesWithSuccess)
{
    // Every bit of a member, and of a second member behind it: either the
    // original comes back with status 0, or 802001.
    const Bytes a = cam_text(3000, 8), b = cam_text(2000, 9);
    Bytes two = gz_write(a).out;
    const Bytes gb = gz_write(b).out;
    two.insert(two.end(), gb.begin(), gb.end());
    Bytes expect = a;
    expect.insert(expect.end(), b.begin(), b.end());
    FdCapture quiet(2);
    int failed = 0, decoded = 0;
    for (size_t bit = 0; bit < two.size() * 8; ++bit) {
        Bytes damaged = two;
        damaged[bit / 8] ^= (unsigned char)(1u << (bit % 8));
        // The exact area stops a damaged stream that grows too long. The one with 5,000 spare
        // bytes lets it run on, so the CRC and size checks have to find the error.
        for (const int64_t cap : {(int64_t)expect.size(), (int64_t)expect.size() + 5000}) {
            const Packed d = gz_read(damaged, cap);
            if (d.status == 0) {
                ++decoded;
                ASSERT_EQ(d.out, expect) << "bit " << bit;
            } else {
                ++failed;
                ASSERT_EQ(d.status, kInternal) << "bit " << bit;
            }
        }
    }
    // The member headers' MTIME, XFL, OS and magic bytes are not examined.
    EXPECT_GT(decoded, 0);
    // There are two runs per bit, that is 16 * two.size(), so more than half of them must fail.
    EXPECT_GT(failed, 8 * (int)two.size());
}

TEST(GzipReader, ArgumentChecksQuoteTheirConditions)
{
    Bytes buf(100), out(100);
    uint32_t len = 777;
    // Address 1000 is the highest one refused, which shows that the check is not just for null.
    // The pointer is not used, since the call stops before it reads anything.
    const struct {
        const void *comp;
        void *decp;
        uint32_t *lenp;
        const char *report;
    } cases[] = {
        {nullptr, out.data(), &len, "((ullong)(comp_buffer) > 1000)"},
        {buf.data(), reinterpret_cast<void *>(1000), &len, "((ullong)(decp_buffer) > 1000)"},
        {buf.data(), out.data(), nullptr, "((ullong)(decp_buffer_length) > 1000)"},
    };
    for (const auto &c : cases) {
        const Outcome o =
            run_captured([&] { return gen__compress_read_gzbuffer(c.comp, 100, 100, c.decp, c.lenp); });
        EXPECT_EQ(o.status, kInternal);
        expect_one_report(o.err, c.report);
    }
    EXPECT_EQ(len, 777u);
}

TEST(GzipMember, OrigSizeAndCheck)
{
    const Bytes gz = gz_write(cam_text(4321)).out;
    uint32_t size = 0;
    EXPECT_EQ(gen__compress_gzbuffer_orig_size(gz.data(), (int32_t)gz.size(), &size), 0);
    EXPECT_EQ(size, 4321u);

    // No 0x1F 0x8B pair: failure, but the length has been stored.
    const Bytes bare = {1, 2, 3, 4, 5, 6, 7, 0x1F, 0x8B, 0, 0};
    size = 0;
    Outcome o = run_captured(
        [&] { return gen__compress_gzbuffer_orig_size(bare.data(), (int32_t)bare.size(), &size); });
    EXPECT_EQ(o.status, kInternal);
    expect_one_report(o.err, "header_found");
    EXPECT_EQ(size, 0x8B1Fu);    // the pair sits in the trailer only
    o = run_captured([&] { return gen__compress_gzbuffer_orig_size(bare.data(), 3, &size); });
    EXPECT_EQ(o.status, kInternal);
    expect_one_report(o.err, "comp_buffer_length >= 4");
    // 4 bytes are the shortest length allowed, so this call passes the check above and fails at
    // the missing result pointer.
    o = run_captured([&] { return gen__compress_gzbuffer_orig_size(bare.data(), 4, nullptr); });
    expect_one_report(o.err, "((ullong)(orig_buffer_length) > 1000)");

    // Header and trailer alone take 18 bytes, so the check answers 1 from 19 bytes on. Apart from
    // the pair at the start the bytes are zero, which shows that neither the method nor the
    // trailer is looked at.
    Bytes head(19, 0);
    head[0] = 0x1F, head[1] = 0x8B;
    EXPECT_EQ(gen__compress_gzbuffer_check(head.data(), 19), 1);
    EXPECT_EQ(gen__compress_gzbuffer_check(head.data(), 18), 0);
    head[1] = 0x8C;
    EXPECT_EQ(gen__compress_gzbuffer_check(head.data(), 19), 0);
}

/* --------------------------------------------------- allocation failures */

TEST(CompressMemory, VerifyAreaThatCannotBeHad)
{
    const Bytes in = cam_text(100000);
    // 100,000 bytes are below the threaded size, so the first allocation of the call is the area
    // for reading the result back. There is no way to verify without it, so the call fails instead
    // of skipping the check.
    gentest::MemFail fail(1);
    Packed p{};
    const Outcome o = run_captured([&] {
        p = compress(in, -1, 1);
        return p.status;
    });
    EXPECT_EQ(o.status, kNoMem);
    EXPECT_EQ(fail.failed(), 1);
    expect_one_report(o.err, "((ullong)(temp_buffer) > 1000)");
    EXPECT_EQ(p.length, 777u);
    // The failed request is counted in allocs() but has nothing to release, hence the difference
    // of 1.
    EXPECT_EQ(fail.allocs(), fail.frees() + 1);
}

TEST(CompressMemory, GzipCheckAreaThatCannotBeHad)
{
    const Bytes in = cam_text(100000);
    gentest::MemFail fail(1);
    Packed p{};
    const Outcome o = run_captured([&] {
        // No flag asks for this check, so each write of a member needs the area. The out-length is
        // set before it, so callers must look at the status first.
        p = gz_write(in);
        return p.status;
    });
    EXPECT_EQ(o.status, kNoMem);
    expect_one_report(o.err, "((ullong)(temp_buffer) > 1000)");
    EXPECT_NE(p.length, 777u) << "the out-length is stored before the check";
}

TEST(CompressMemory, ThreadedAreasThatCannotBeHadFallBackToOneThread)
{
    const Bytes in = cam_text(3 << 20);
    Bytes serial;
    {
        ThreadSetting one(1);
        serial = compress(in, -1, 0).out;
    }
    ThreadSetting eight(8);
    // Made after the reference run, so the first allocation it sees, and fails, belongs to the
    // threaded write.
    gentest::MemFail fail(1);
    Packed p{};
    run_captured([&] {
        p = compress(in, -1, 0);
        return p.status;
    });
    // Threads are a matter of speed: without memory for their areas the call succeeds on one
    // thread and gives the same bytes. Compare the verify area above, where the missing memory
    // ends the call.
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(fail.failed(), 1);
    EXPECT_EQ(p.out, serial);
    EXPECT_EQ(fail.allocs() - 1, fail.frees());
}

TEST(CompressMemory, EveryAllocationFreedOnSuccessAndFailure)
{
    const Bytes in = cam_text(3 << 20);
    // Without a number it is used here as a pure counter. It has to exist before the first call
    // and outlive the last, or the two sums would not belong together.
    gentest::MemFail count;
    ThreadSetting four(4);
    const Packed p = compress(in, -1, 1);
    ASSERT_EQ(p.status, 0);
    decompress(p.out, in.size());
    gz_write(in);
    Bytes bad = p.out;
    bad[bad.size() / 2] ^= 0xFF;
    FdCapture quiet(2);
    // The area is one byte smaller than the writer needs, so this fails late, with the threads'
    // areas already in use. The damaged read after it covers the failure path of the reader.
    compress(in, -1, 1, p.out.size());    // fails: no room
    decompress(bad, in.size());
    EXPECT_GT(count.allocs(), 0);
    // Compared once at the end, over successful and failing calls together. A loss in one of them
    // shows here, but not which call it was.
    EXPECT_EQ(count.allocs(), count.frees());
}

/* ---------------------------------------------------------- fuzz seeds */

// Writes the inputs of the tests above as seeds of the two fuzz targets
// (fuzz/corpus/compress_gunzip, fuzz/corpus/compress_gzbuffer) when
// GEN_COMPRESS_SEED_DIR names a directory; the first byte of a seed picks
// the output capacity (see the targets).
TEST(CompressFuzzSeeds, WrittenOnRequest)
{
    // Unset and empty are treated alike, so an ordinary run skips this and writes no files.
    const char *dir = getenv("GEN_COMPRESS_SEED_DIR");
    if (!dir || !*dir)
        GTEST_SKIP() << "GEN_COMPRESS_SEED_DIR not set";
    // Puts the selector byte in front of the input. It belongs to the seed alone and is not part
    // of the buffer that the reader gets.
    auto save = [&](const std::string &target, const std::string &name, unsigned char cap,
                    const Bytes &b) {
        std::string s(1, (char)cap);
        s.append(b.begin(), b.end());
        gentest::write_file(std::string(dir) + "/" + target + "/" + name, s);
    };
    // Capacity selectors: 2 = 100, 3 = 1000, 4 = 65536, 5 = 200000 bytes.
    const Bytes small = cam_text(900, 11), multi = Bytes(150000, 'X');
    const Bytes cb_small = compress(small).out, cb_multi = compress(multi).out;
    save("compress_gunzip", "small", 3, cb_small);
    save("compress_gunzip", "small_too_large", 2, cb_small);
    save("compress_gunzip", "three_chunks", 5, cb_multi);
    // The 20 missing bytes are the 4 of the Adler-32 and 16 before them, so the stream ends inside
    // its data.
    save("compress_gunzip", "truncated", 3, Bytes(cb_small.begin(), cb_small.end() - 20));
    save("compress_gunzip", "header_only", 3, from("#@COMPRESSED BUFFER VER01.00 900# "));
    save("compress_gunzip", "header_cut", 3, from("#@COMPRESSED BUFFER VER01.00 90"));
    save("compress_gunzip", "other_version", 3, from("#@COMPRESSED BUFFER VERX 7# x"));
    save("compress_gunzip", "level0", 3, compress(small, 0).out);
    Bytes damaged = cb_small;
    damaged[damaged.size() / 2] ^= 0x55;
    save("compress_gunzip", "damaged", 3, damaged);

    const Bytes gz = gz_write(small).out;
    save("compress_gzbuffer", "member", 3, gz);
    Bytes two = gz;
    const Bytes gz2 = zlib_gzip(cam_text(300, 13));
    two.insert(two.end(), gz2.begin(), gz2.end());
    save("compress_gzbuffer", "two_members", 3, two);
    gz_header head{};
    char name[] = "plot.gbr";
    Bytef extra[] = {'A', 'B', 2, 0, 'x', 'y'};
    head.name = reinterpret_cast<Bytef *>(name);
    // zlib takes the extra field by pointer and length, as it may contain zeros like the one in
    // this array. The comment pointer stays null, so this seed has an extra field, a name and a
    // header CRC but no comment.
    head.extra = extra;
    head.extra_len = sizeof(extra);
    head.hcrc = 1;
    save("compress_gzbuffer", "all_fields", 3, zlib_gzip(small, &head));
    Bytes wrong = gz;
    // The last byte is the highest of the stored size, so 900 becomes 900 + 16777216 while data
    // and CRC stay right.
    wrong.back() ^= 1;
    save("compress_gzbuffer", "wrong_isize", 3, wrong);
    Bytes trailing = gz;
    trailing.push_back(0x1F);
    save("compress_gzbuffer", "one_byte_after", 3, trailing);
    // 30 bytes are the trailer and the last 22 bytes of the deflate data.
    save("compress_gzbuffer", "cut", 3, Bytes(gz.begin(), gz.end() - 30));
    save("compress_gzbuffer", "too_small", 2, gz);
}
