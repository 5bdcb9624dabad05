// Compressed buffers (header + one zlib stream per chunk) and in-memory
// gzip members.
//
// Whole chunks are coded with libdeflate, which writes and reads plain zlib
// streams about twice as fast as zlib; ISA-L reads the streams of data that
// compresses well faster still.  zlib stays where streaming matters:
// the gzip members, and a compressed-buffer stream that libdeflate refuses
// (truncated or damaged), so that zlib decides what is a coding error and
// the length of what decodes of a truncated stream is still reported.
#include "gen/gen_mem.h"
#include "gen/gen_compress.h"
#include "foundation/gen_boundary.h"
#include "formats/gen_codec_threads.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>


#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Gzip member layout.  The lengths are written out so that the reports
// quote the field sizes: MTIME, XFL, OS plus ID1, ID2, CM, FLG; CRC32, ISIZE.
#define GZ_FIXED_FIELDS   (4 + 1 + 1)
#define GZ_HEADER_LENGTH  (GZ_FIXED_FIELDS + 4)
#define GZ_TRAILER_LENGTH (4 + 4)

namespace {

constexpr char kMagic[] = "#@COMPRESSED BUFFER VER";
constexpr int kMagicLength = 23;
constexpr char kVersion[] = "01.00";
constexpr int kDefaultLevel = 6;
constexpr int kHeaderScan = 79;          // longest header text looked at
constexpr int64_t kChunk = 65536;
constexpr int64_t kMinTail = 16384;      // a shorter rest joins the chunk before it
constexpr int64_t kThreadedMin = 1 << 20;

constexpr unsigned char kGzipId1 = 0x1F, kGzipId2 = 0x8B;
constexpr unsigned kFlgHcrc = 2, kFlgExtra = 4, kFlgName = 8, kFlgComment = 16, kFlgReserved = 0xE0;

gen_codec::ThreadSetting g_threads;

// The calling thread's progress hook (gen__compress_set_progress).
thread_local gen_compress_progress_cb t_progress_cb = nullptr;
thread_local void *t_progress_context = nullptr;

// The progress reports of one call, made on the calling thread only.  The
// hook is taken when the call starts.  Reports grow strictly: a value at or
// below the last one reported (a second reading after a threaded one gave
// up) is not repeated, and total is left to finish().
class Progress {
public:
    // active false: reports nothing (a call inside another that reports).
    explicit Progress(int64_t total, bool active = true)
        : cb_(active ? t_progress_cb : nullptr), context_(t_progress_context), total_(total)
    {
    }
    bool on() const { return cb_ != nullptr; }
    // An empty input reports only at its end, so that a call that fails
    // never shows done == total.
    void begin()
    {
        if (total_ > 0)
            call(0);
    }
    void report(int64_t done)
    {
        if (cb_ && done < total_ && done >= next_)
            call(done);
    }
    void finish()
    {
        if (cb_ && last_ < total_)
            call(total_);
    }

private:
    static constexpr int64_t kStep = 1 << 20;
    void call(int64_t done)
    {
        if (!cb_ || done <= last_)
            return;
        last_ = done;
        next_ = done + kStep;
        cb_(context_, done, total_);
    }
    gen_compress_progress_cb cb_;
    void *context_;
    int64_t total_;
    int64_t last_ = -1;
    int64_t next_ = 0;
};

static_assert(sizeof(kMagic) - 1 == kMagicLength);

// ---------------------------------------------------------------------------
// Chunking
// ---------------------------------------------------------------------------

// Length of the chunk that starts with `rest` input bytes left.
int64_t chunk_length(int64_t rest)
{
    return rest < kChunk + kMinTail ? rest : kChunk;
}

// Number of chunks of an input (a zero-length input is one empty chunk).
int64_t chunk_count(int64_t length)
{
    if (length < kChunk + kMinTail)
        return 1;
    return length / kChunk + (length % kChunk >= kMinTail ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Resource holders
// ---------------------------------------------------------------------------

struct CompressorFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// A tracked temporary area, freed when it goes.
class TempArea {
public:
    TempArea() = default;
    ~TempArea() { reset(); }
    TempArea(const TempArea &) = delete;
    TempArea &operator=(const TempArea &) = delete;
    unsigned char *get() const { return p_; }
    void adopt(void *p) { reset(); p_ = static_cast<unsigned char *>(p); }
    void reset()
    {
        if (p_)
            GEN_FREE(p_);
        p_ = nullptr;
    }
private:
    unsigned char *p_ = nullptr;
};

// zlib stream ended on every path; `open` is set once init succeeded.
struct ZStream {
    z_stream s{};
    bool open = false;
    bool inflating = true;
    ~ZStream()
    {
        if (open)
            (void)(inflating ? inflateEnd(&s) : deflateEnd(&s));
    }
};

// Maps a failed zlib initialisation to the module's status.
int init_status(int status)
{
    if (GEN_ASSERT(status == Z_OK))
        return 0;
    return status == Z_MEM_ERROR ? GEN_COMPRESS_NOMEM : GEN_COMPRESS_INTERNAL;
}

// Level: negative means the default; 9 and above are refused.
int resolve_level(int level, int *out)
{
    if (level < 0)
        level = kDefaultLevel;
    GEN_CHECK(level >= 0 && level < 9, GEN_COMPRESS_INTERNAL);
    *out = level;
    return 0;
}

// The arguments both writers take; *level is resolved.
int check_writer(int *level, const void *orig_buffer, int32_t orig_buffer_length,
                 int32_t comp_buffer_alloc, const void *comp_buffer,
                 const uint32_t *comp_buffer_length)
{
    GEN_CHECK((orig_buffer_length == 0 || GEN_PTR_OK(orig_buffer)) && GEN_PTR_OK(comp_buffer) &&
              GEN_PTR_OK(comp_buffer_length) && orig_buffer_length >= 0 && comp_buffer_alloc >= 0,
              GEN_COMPRESS_INTERNAL);
    return resolve_level(*level, level);
}

uint32_t load_le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int open_compressor(int level, Compressor *out)
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!GEN_ASSERT(GEN_PTR_OK(compressor.get())))
        return GEN_COMPRESS_NOMEM;
    *out = std::move(compressor);
    return 0;
}

// One inflate round shared by both readers: a coding error, or data that
// does not fit the output area, fails; input that ends inside the stream
// does not (the callers decide what a truncation means).  *produced gets the
// bytes written by this round, *ended whether the stream was complete.
int inflate_round(z_stream *strm, int64_t *produced, bool *ended)
{
    const uInt before = strm->avail_out;
    const int status = inflate(strm, Z_NO_FLUSH);
    if (!GEN_ASSERT(status == Z_OK || status == Z_STREAM_END))
        return GEN_COMPRESS_INTERNAL;
    *produced = before - strm->avail_out;
    *ended = status == Z_STREAM_END;
    // Z_OK with input left means the output area is full.
    if (!GEN_ASSERT(status == Z_STREAM_END || strm->avail_in == 0))
        return GEN_COMPRESS_INTERNAL;
    if (status == Z_OK && strm->avail_out == 0) {
        // Input and output area both used up: the stream may be truncated
        // (fine) or hold more data than fits (not fine).  Ask for one more
        // byte to tell.
        Bytef *const next_out = strm->next_out;
        Bytef probe = 0;
        strm->next_out = &probe;
        strm->avail_out = 1;
        const int probe_status = inflate(strm, Z_NO_FLUSH);
        const bool more_data = strm->avail_out == 0;
        *ended = probe_status == Z_STREAM_END && !more_data;
        strm->next_out = next_out;
        strm->avail_out = 0;
        if (!GEN_ASSERT(probe_status == Z_OK || probe_status == Z_STREAM_END ||
                        probe_status == Z_BUF_ERROR))
            return GEN_COMPRESS_INTERNAL;
        if (!GEN_ASSERT(!more_data))
            return GEN_COMPRESS_INTERNAL;
    }
    return 0;
}

// ISA-L's inflate for whole zlib streams of the compressed-buffer reader.
// It is faster than libdeflate on data that compresses well and slower on
// data that does not, so the reader uses it for streams whose compressed
// size is below this share of their decoded size.
constexpr double kIsalBelowRatio = 0.5;

// The zlib header as zlib takes it with a 32 KiB window: method 8, a
// window of at most 32 KiB, the header check, no preset dictionary.
bool plausible_zlib_header(const unsigned char *p, int64_t left)
{
    return left >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 &&
           ((unsigned)p[0] << 8 | p[1]) % 31 == 0 && (p[1] & 0x20) == 0;
}

// One complete zlib stream (header, deflate data, verified Adler-32) at a
// time.  Anything else - damage, a truncated stream, too little room, a
// preset dictionary, no memory for the state - is left to the other
// decoders, which decide what it is.
class FastInflate {
public:
    FastInflate() = default;
    FastInflate(const FastInflate &) = delete;
    FastInflate &operator=(const FastInflate &) = delete;

    bool decode(const unsigned char *in, size_t in_left, unsigned char *out, size_t out_left,
                size_t *in_used, size_t *out_used)
    {
        if (in_left > UINT32_MAX || out_left > UINT32_MAX)
            return false;
        // ISA-L takes larger window fields too.
        if (!plausible_zlib_header(in, (int64_t)in_left))
            return false;
        if (!state_.get()) {
            if (unavailable_)
                return false;
            state_.adopt(GEN_MALLOC(sizeof(inflate_state)));
            unavailable_ = !state_.get();
            if (unavailable_)
                return false;
        }
        auto *st = reinterpret_cast<inflate_state *>(state_.get());
        isal_inflate_init(st);
        st->crc_flag = ISAL_ZLIB;
        st->next_in = const_cast<uint8_t *>(in);
        st->avail_in = (uint32_t)in_left;
        st->next_out = out;
        st->avail_out = (uint32_t)out_left;
        if (isal_inflate_stateless(st) != ISAL_DECOMP_OK || st->block_state != ISAL_BLOCK_FINISH)
            return false;
        *in_used = in_left - st->avail_in;
        *out_used = out_left - st->avail_out;
        return true;
    }

private:
    TempArea state_;
    bool unavailable_ = false;
};

// ---------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int format_header(int64_t length, char *text, size_t cap)
{
    return snprintf(text, cap, "%s%s %d# ", kMagic, kVersion, (int)length);
}

// Parses the header in the first `limit` bytes of buf (a zero byte ends the
// text as well): the magic, then a blank-delimited version token and a
// decimal length, as "%s %d" reads them.  The header length is recomputed
// from the token and the length.
int parse_header(const unsigned char *buf, int64_t limit, unsigned char *compressed,
                 int32_t *length_out, int *header_length)
{
    limit = std::min<int64_t>(limit, kHeaderScan);
    if (limit < kMagicLength || memcmp(buf, kMagic, kMagicLength) != 0) {
        *compressed = 0;
        return 0;
    }
    *compressed = 1;
    auto at = [&](int64_t i) -> unsigned char { return i < limit ? buf[i] : 0; };

    int64_t i = kMagicLength;
    int fields = 0;
    while (at(i) && is_blank(at(i)))
        ++i;
    const int64_t token_start = i;
    while (at(i) && !is_blank(at(i)))
        ++i;
    const int64_t version_length = i - token_start;
    int64_t length = 0;
    if (version_length > 0) {
        fields = 1;
        while (at(i) && is_blank(at(i)))
            ++i;
        bool negative = false;
        if (at(i) == '+' || at(i) == '-')
            negative = at(i++) == '-';
        if (at(i) >= '0' && at(i) <= '9') {
            fields = 2;
            for (; at(i) >= '0' && at(i) <= '9'; ++i)
                length = std::min<int64_t>(length * 10 + (at(i) - '0'), INT64_MAX / 100);
            if (negative)
                length = -length;
        }
    }
    GEN_CHECK(fields == 2, GEN_COMPRESS_INTERNAL);
    char version[24];
    GEN_CHECK(version_length < (int64_t)sizeof(version), GEN_COMPRESS_INTERNAL);
    GEN_CHECK(length > 0, GEN_COMPRESS_INTERNAL);
    GEN_CHECK(length <= 2147483647, GEN_COMPRESS_INTERNAL);

    memcpy(version, buf + token_start, version_length);
    version[version_length] = '\0';
    char text[80];
    *header_length = snprintf(text, sizeof(text), "%s%s %d# ", kMagic, version, (int)length);
    *length_out = (int32_t)length;
    return 0;
}

// ---------------------------------------------------------------------------
// Compressed-buffer writer
// ---------------------------------------------------------------------------

// Compresses the chunks one after another straight into out (room bytes,
// of which one must stay free).  *produced gets the streams' length.
int compress_serial(libdeflate_compressor *c, const unsigned char *in, int64_t length,
                    unsigned char *out, int64_t room, int64_t *produced, Progress &progress)
{
    TempArea scratch;    // for a chunk near the end of a tight area
    int64_t pos = 0, off = 0;
    do {
        const int64_t n = chunk_length(length - off);
        const int64_t avail = room - pos - 1;
        const int64_t bound = (int64_t)libdeflate_zlib_compress_bound(c, n);
        size_t stream_length = 0;
        if (avail >= bound) {
            stream_length = libdeflate_zlib_compress(c, in + off, n, out + pos, avail);
        } else if (avail > 0) {
            // libdeflate may refuse an area only slightly larger than the
            // stream; code into a full-size area and copy what fits.
            if (!scratch.get()) {
                scratch.adopt(GEN_MALLOC(libdeflate_zlib_compress_bound(c, kChunk + kMinTail)));
                if (!GEN_ASSERT(GEN_PTR_OK(scratch.get())))
                    return GEN_COMPRESS_NOMEM;
            }
            stream_length = libdeflate_zlib_compress(c, in + off, n, scratch.get(), bound);
            if ((int64_t)stream_length <= avail)
                memcpy(out + pos, scratch.get(), stream_length);
            else
                stream_length = 0;
        }
        const bool fits_output_area = stream_length != 0;
        if (!GEN_ASSERT(fits_output_area))
            return GEN_COMPRESS_INTERNAL;
        pos += (int64_t)stream_length;
        off += n;
        progress.report(off);
    } while (off < length);
    *produced = pos;
    return 0;
}

// Compresses the chunks on `threads` threads (the caller's among them) and
// writes the streams straight into out, in order.  Each chunk is coded into
// a slot of a small pool; the thread that completes the earliest pending
// chunk copies it - and every chunk after it that is already done - to its
// place, which frees their slots.  There are up to eight slots per thread,
// so a thread whose chunk must wait for an earlier one goes on with the next
// (with two, chunks that take unequal times stalled the threads), but never
// more slots than the input has chunks.
// Returns -1 when the slots cannot be had (the caller then compresses
// serially: the output is the same).
int compress_threaded(int level, libdeflate_compressor *own, const unsigned char *in,
                      int64_t length, int threads, unsigned char *out, int64_t room,
                      int64_t *produced, Progress &progress)
{
    const int64_t chunks = chunk_count(length);
    const int64_t slot_size = (int64_t)libdeflate_zlib_compress_bound(own, kChunk + kMinTail);
    const int slots = (int)std::min<int64_t>(8 * (int64_t)threads, chunks);
    TempArea area;
    area.adopt(GEN_MALLOC(slots * slot_size));
    if (!GEN_PTR_OK(area.get()))
        return -1;

    struct Done {
        int slot = -1;      // slot holding the finished stream, -1 while pending
        size_t size = 0;
    };
    std::vector<Done> done;
    std::vector<int> free_slots;
    std::vector<std::thread> workers;
    try {
        done.resize(chunks);
        for (int i = slots - 1; i >= 0; --i)
            free_slots.push_back(i);
        workers.reserve(threads - 1);
    } catch (const std::bad_alloc &) {
        return -1;
    }

    std::mutex lock;
    std::condition_variable slot_freed;
    int64_t next = 0;         // next chunk to hand out
    int64_t committed = 0;    // chunks copied to out so far
    int64_t pos = 0;          // bytes of out written so far
    bool fits_output_area = true;

    // The calling thread reports the progress, outside the lock.
    auto work = [&](libdeflate_compressor *c, bool caller) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            slot_freed.wait(hold, [&] { return !free_slots.empty() || next >= chunks || !fits_output_area; });
            if (next >= chunks || !fits_output_area)
                return;
            const int slot = free_slots.back();
            free_slots.pop_back();
            const int64_t i = next++;
            hold.unlock();
            const int64_t off = i * kChunk;
            unsigned char *stream = area.get() + slot * slot_size;
            const size_t size = libdeflate_zlib_compress(c, in + off, chunk_length(length - off),
                                                         stream, slot_size);
            hold.lock();
            done[i] = {slot, size};
            bool freed = false;
            while (committed < chunks && done[committed].slot >= 0 && fits_output_area) {
                Done &d = done[committed];
                if (d.size == 0 || pos + (int64_t)d.size > room - 1) {
                    fits_output_area = false;
                } else {
                    memcpy(out + pos, area.get() + d.slot * slot_size, d.size);
                    pos += (int64_t)d.size;
                    ++committed;
                }
                free_slots.push_back(d.slot);
                freed = true;
            }
            if (freed || !fits_output_area)
                slot_freed.notify_all();
            if (caller && progress.on()) {
                const int64_t done_bytes = std::min(committed * kChunk, length);
                hold.unlock();
                progress.report(done_bytes);
                hold.lock();
            }
        }
    };
    for (int t = 1; t < threads; ++t) {
        try {
            workers.emplace_back([&, level] {
                Compressor c(libdeflate_alloc_compressor(level));
                if (c)
                    work(c.get(), false);
            });
        } catch (...) {
            break;    // fewer threads; the caller's thread does the rest
        }
    }
    work(own, true);
    for (auto &w : workers)
        w.join();

    if (!GEN_ASSERT(fits_output_area))
        return GEN_COMPRESS_INTERNAL;
    *produced = pos;
    return 0;
}

// ---------------------------------------------------------------------------
// Compressed-buffer reader on several threads
// ---------------------------------------------------------------------------
//
// The stream boundaries are not stored, so they are found.  The streams are
// split into regions of about equal compressed size, one per thread.  The
// first region starts with the first stream; every other thread looks in its
// region for the first offset where a zlib stream decodes completely (a
// verified Adler-32) to one chunk's length, then decodes stream after stream
// until it has passed its region's end.  The result is taken only when the
// chain is exact - each region's last stream ends where the next region's
// first one starts, the last one ends with the buffer, and the chunk lengths
// are those this module's writer uses for the header's length - and every
// stream decoded with the decoders the serial reader would have used (see
// below).  Then every stream is one the serial reader also decodes, in the
// same order, to the same bytes.  On any doubt the caller reads serially,
// so damaged input gets exactly the serial reader's status, reports and
// out-length.  Nothing here writes a report.
//
// The first region decodes straight into the output area; the others into
// areas of their own, copied into place by their threads once the chain is
// checked.  Those areas and the side area of a stream are taken from the
// system heap directly, not through the tracked allocator: they never leave
// the call, and a refusal must only send the call to the serial reader,
// without the allocator's reports.

// A speculative area of the threaded reading, freed when it goes.
struct QuietFree {
    void operator()(unsigned char *p) const { std::free(p); }
};
using QuietArea = std::unique_ptr<unsigned char, QuietFree>;

QuietArea quiet_area(int64_t size)
{
    return QuietArea(static_cast<unsigned char *>(std::malloc((size_t)size)));
}

constexpr int64_t kStreamRoom = kChunk + kMinTail;   // longest chunk
// A stream of a good buffer starts within this many bytes of any offset
// (the longest stream, of a chunk level 0 stores, is about 80 KiB).
constexpr int64_t kScanSpan = 128 * 1024;
// Offsets with a plausible zlib header tried per region before giving up
// (a region of the writer's output meets a few dozen).
constexpr int kScanTries = 4096;
constexpr int64_t kSlabSize = 32 * kChunk;            // a thread's area grows by these
constexpr int kChunksPerReader = 4;                   // chunks per thread at least

// One stream with the serial reader's order of decoders: ISA-L first when
// it is preferred, else (or when it refuses) libdeflate.  zlib is not tried:
// a stream both refuse sends the whole buffer to the serial reader.
bool decode_fast(FastInflate &fast, libdeflate_decompressor *d, bool prefer_isal,
                 const unsigned char *in, size_t in_left, unsigned char *out, size_t out_left,
                 size_t *in_used, size_t *out_used)
{
    if (prefer_isal && fast.decode(in, in_left, out, out_left, in_used, out_used))
        return true;
    return libdeflate_zlib_decompress_ex(d, in, in_left, out, out_left, in_used, out_used) ==
           LIBDEFLATE_SUCCESS;
}

struct ReadStream {
    int64_t in_used = 0, out_used = 0;
    unsigned char *data = nullptr;    // where it decoded
};

struct ReadRegion {
    int64_t begin = 0, end = 0;    // compressed offsets: streams that start in [begin, end)
    int64_t first = -1;            // the first stream found at or after begin
    int64_t stop = -1;             // where the last stream decoded ends
    bool ok = false;
    // The first stream of a region other than the first was found with
    // libdeflate; whether ISA-L takes it too and gives the same bytes.
    bool isal_ok = false, isal_same = false;
    int64_t base = 0;              // index of the first chunk, once checked
    std::vector<ReadStream> streams;
    std::vector<QuietArea> slabs;
    int64_t slab_used = kSlabSize;

    ReadRegion() = default;
    ReadRegion(const ReadRegion &) = delete;
    ReadRegion &operator=(const ReadRegion &) = delete;
    // Room for one chunk in the region's own area; null without memory.
    unsigned char *room()
    {
        if (slab_used + kStreamRoom > kSlabSize) {
            slabs.reserve(slabs.size() + 1);
            QuietArea p = quiet_area(kSlabSize);
            if (!p)
                return nullptr;
            slabs.push_back(std::move(p));
            slab_used = 0;
        }
        return slabs.back().get() + slab_used;
    }
    // Notes a decoded stream; in_own_area: it took the room() given last.
    void keep(int64_t in_used, int64_t out_used, unsigned char *data, bool in_own_area)
    {
        streams.push_back({in_used, out_used, data});
        if (in_own_area)
            slab_used += out_used;
    }
};

struct ReadJob {
    const unsigned char *in = nullptr;
    int64_t comp_end = 0;        // buffer length
    unsigned char *out = nullptr;
    int64_t orig = 0, chunks = 0, tail = 0;
    bool prefer_isal_first = false;
    std::atomic<bool> abort{false};
    std::atomic<int64_t> decoded{0};    // bytes decoded by all threads, for the progress
    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;    // other threads done decoding
    int verdict = 0;     // 0 pending, 1 copy into place, -1 drop
};

bool chunk_sized(const ReadJob &job, size_t out_used)
{
    return (int64_t)out_used == kChunk || (int64_t)out_used == job.tail;
}

// Decodes region r (the first region when first, straight into place).
// The calling thread passes its progress; other threads pass null.
void read_region(ReadJob &job, ReadRegion &r, bool first, Progress *progress, int64_t base) noexcept
try {
    Decompressor d(libdeflate_alloc_decompressor());
    if (!d)
        return;
    FastInflate fast;
    const unsigned char *in = job.in;
    int64_t pos = r.begin, out_total = 0;
    bool prefer_isal = job.prefer_isal_first;
    size_t in_used = 0, out_used = 0;
    if (!first) {
        unsigned char *dst = r.room();
        if (!dst)
            return;
        const int64_t limit = std::min(job.comp_end, r.begin + kScanSpan);
        int tries = 0;
        int64_t found = -1;
        for (int64_t at = r.begin; at < limit; ++at) {
            if (!plausible_zlib_header(in + at, job.comp_end - at))
                continue;
            if (++tries > kScanTries || job.abort.load(std::memory_order_relaxed))
                return;
            if (libdeflate_zlib_decompress_ex(d.get(), in + at, job.comp_end - at, dst, kStreamRoom,
                                              &in_used, &out_used) == LIBDEFLATE_SUCCESS &&
                chunk_sized(job, out_used)) {
                found = at;
                break;
            }
        }
        if (found < 0) {
            if (limit < job.comp_end)
                return;
            found = job.comp_end;    // no stream starts after begin
        }
        r.first = found;
        if (found >= r.end) {
            r.stop = found;
            r.ok = true;
            return;
        }
        // The serial reader may have taken this stream to ISA-L.
        QuietArea side = quiet_area(kStreamRoom);
        if (!side)
            return;
        size_t isal_in = 0, isal_out = 0;
        r.isal_ok = fast.decode(in + found, job.comp_end - found, side.get(), kStreamRoom, &isal_in,
                                &isal_out);
        r.isal_same = r.isal_ok && isal_in == in_used && isal_out == out_used &&
                      memcmp(side.get(), dst, out_used) == 0;
        r.keep((int64_t)in_used, (int64_t)out_used, dst, true);
        job.decoded.fetch_add((int64_t)out_used, std::memory_order_relaxed);
        prefer_isal = (double)in_used < kIsalBelowRatio * (double)out_used;
        pos = found + (int64_t)in_used;
    } else {
        r.first = pos;
    }
    while (pos < r.end) {
        if (job.abort.load(std::memory_order_relaxed))
            return;
        unsigned char *dst = first ? job.out + out_total : r.room();
        const int64_t room = first ? std::min(kStreamRoom, job.orig - out_total) : kStreamRoom;
        if (!dst)
            return;
        if (!decode_fast(fast, d.get(), prefer_isal, in + pos, job.comp_end - pos, dst, room,
                         &in_used, &out_used) ||
            !chunk_sized(job, out_used))
            return;
        r.keep((int64_t)in_used, (int64_t)out_used, dst, !first);
        prefer_isal = (double)in_used < kIsalBelowRatio * (double)out_used;
        pos += (int64_t)in_used;
        out_total += (int64_t)out_used;
        const int64_t all = job.decoded.fetch_add((int64_t)out_used, std::memory_order_relaxed) +
                            (int64_t)out_used;
        if (progress)
            progress->report(base + all);
    }
    r.stop = pos;
    r.ok = true;
} catch (...) {
    // r.ok stays false: no memory for the bookkeeping
}

// Whether the regions' chains join into the whole buffer, exactly as the
// serial reader would decode it; sets each region's first chunk index.
bool chain_is_exact(ReadJob &job, std::vector<ReadRegion> &regions, int64_t header_length)
{
    if (regions.front().first != header_length || regions.back().stop != job.comp_end)
        return false;
    int64_t index = 0;
    bool prefer_isal = false;
    for (size_t k = 0; k < regions.size(); ++k) {
        ReadRegion &r = regions[k];
        if (!r.ok || (k > 0 && regions[k - 1].stop != r.first))
            return false;
        r.base = index;
        for (size_t j = 0; j < r.streams.size(); ++j) {
            const ReadStream &s = r.streams[j];
            // Where the serial reader goes to ISA-L first, it must give
            // what libdeflate gave (or refuse, and libdeflate decides).
            if (k > 0 && j == 0 && prefer_isal && r.isal_ok && !r.isal_same)
                return false;
            if (index >= job.chunks || s.out_used != (index == job.chunks - 1 ? job.tail : kChunk))
                return false;
            prefer_isal = (double)s.in_used < kIsalBelowRatio * (double)s.out_used;
            ++index;
        }
    }
    return index == job.chunks;
}

// Reads the streams behind the header on `threads` threads (the caller's
// among them).  Returns true when the whole buffer decoded into out exactly
// as the serial reader decodes it; false leaves the reading to it.
bool gunzip_threaded(const unsigned char *in, int64_t comp_end, int64_t header_length,
                     unsigned char *out, int64_t orig, int threads, Progress &progress,
                     int64_t progress_base) noexcept
try {
    ReadJob job;
    job.in = in;
    job.comp_end = comp_end;
    job.out = out;
    job.orig = orig;
    job.chunks = chunk_count(orig);
    job.tail = orig - (job.chunks - 1) * kChunk;
    job.prefer_isal_first = (double)(comp_end - header_length) < kIsalBelowRatio * (double)orig;
    const int64_t span = comp_end - header_length;
    if (threads < 2 || span < (int64_t)threads * 1024)
        return false;

    std::vector<ReadRegion> regions(threads);
    for (int k = 0; k < threads; ++k) {
        regions[k].begin = header_length + span * k / threads;
        regions[k].end = header_length + span * (k + 1) / threads;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);

    // Another thread: decode its region, wait for the verdict, copy its
    // streams into place.
    auto work = [&job](ReadRegion *r) {
        read_region(job, *r, false, nullptr, 0);
        if (!r->ok)
            job.abort.store(true, std::memory_order_relaxed);
        std::unique_lock<std::mutex> hold(job.lock);
        ++job.finished;
        job.changed.notify_all();
        job.changed.wait(hold, [&] { return job.verdict != 0; });
        const bool copy = job.verdict > 0;
        hold.unlock();
        if (copy) {
            for (size_t j = 0; j < r->streams.size(); ++j)
                memcpy(job.out + (r->base + (int64_t)j) * kChunk, r->streams[j].data,
                       (size_t)r->streams[j].out_used);
        }
    };
    // Threads started are always joined, whatever happens after.
    struct Joiner {
        ReadJob &job;
        std::vector<std::thread> &workers;
        ~Joiner()
        {
            {
                std::lock_guard<std::mutex> hold(job.lock);
                if (job.verdict == 0)
                    job.verdict = -1;
            }
            job.changed.notify_all();
            for (auto &w : workers)
                if (w.joinable())
                    w.join();
        }
    } joiner{job, workers};
    for (int k = 1; k < threads; ++k) {
        try {
            workers.emplace_back(work, &regions[k]);
        } catch (...) {
            job.abort.store(true);
            return false;    // the joiner drops what started
        }
    }

    read_region(job, regions[0], true, &progress, progress_base);
    if (!regions[0].ok)
        job.abort.store(true, std::memory_order_relaxed);
    {
        std::unique_lock<std::mutex> hold(job.lock);
        while (job.finished < threads - 1) {
            job.changed.wait_for(hold, std::chrono::milliseconds(20));
            if (progress.on()) {
                hold.unlock();
                progress.report(progress_base + job.decoded.load(std::memory_order_relaxed));
                hold.lock();
            }
        }
        // Every region is done: their results are read under the lock
        // their threads released.
        job.verdict = !job.abort.load() && chain_is_exact(job, regions, header_length) ? 1 : -1;
    }
    job.changed.notify_all();
    const bool taken = job.verdict > 0;
    for (auto &w : workers)
        w.join();
    return taken;
} catch (...) {
    return false;
}

// No C++ exception leaves the library: memory that runs out inside the
// standard library (or a failure of its thread primitives) becomes the
// module's status.  Called from the catch handler of an exported operation.
int exception_status() noexcept
{
    return gen_boundary::exception_status(GEN_COMPRESS_NOMEM, GEN_COMPRESS_INTERNAL, GEN_FILE, __LINE__);
}

int gunzip_buffer(const void *comp_buffer, int32_t comp_buffer_length, int32_t decp_buffer_alloc,
                  void *decp_buffer, uint32_t *decp_buffer_length, Progress *outer,
                  int64_t progress_base);

int thread_count()
{
    return g_threads.get();
}

}  // namespace

extern "C" {

GEN_API int gen__compress_set_threads(int count)
{
    GEN_CHECK(count >= 0, GEN_COMPRESS_INTERNAL);
    g_threads.set(count);
    return 0;
}

GEN_API int gen__compress_get_threads(void)
{
    return thread_count();
}

GEN_API int gen__compress_set_progress(gen_compress_progress_cb cb, void *context)
{
    t_progress_cb = cb;
    t_progress_context = cb ? context : nullptr;
    return 0;
}

GEN_API int gen__compress_test_buffer(const void *buffer, unsigned char *is_compressed,
                                      uint32_t *orig_buffer_length)
{
    GEN_CHECK(GEN_PTR_OK(buffer) && GEN_PTR_OK(is_compressed) && GEN_PTR_OK(orig_buffer_length),
              GEN_COMPRESS_INTERNAL);
    int32_t length = 0;
    int header_length = 0;
    const int status = parse_header(static_cast<const unsigned char *>(buffer), kHeaderScan,
                                    is_compressed, &length, &header_length);
    if (status != 0)
        return status;
    if (*is_compressed)
        *orig_buffer_length = (uint32_t)length;
    return 0;
}

GEN_API int gen__compress_gzip_buffer(int level, int verify, const void *orig_buffer,
                                      int32_t orig_buffer_length, int32_t comp_buffer_alloc,
                                      void *comp_buffer, uint32_t *comp_buffer_length)
try {
    const int status_args = check_writer(&level, orig_buffer, orig_buffer_length,
                                         comp_buffer_alloc, comp_buffer, comp_buffer_length);
    if (status_args != 0)
        return status_args;

    Compressor compressor;
    const int status_open = open_compressor(level, &compressor);
    if (status_open != 0) {
        GEN_TRACE();
        return status_open;
    }

    char header[80];
    const int header_length = format_header(orig_buffer_length, header, sizeof(header));
    GEN_CHECK(comp_buffer_alloc > header_length, GEN_COMPRESS_INTERNAL);
    auto *out = static_cast<unsigned char *>(comp_buffer);
    memcpy(out, header, header_length);

    const auto *in = static_cast<const unsigned char *>(orig_buffer);
    static const unsigned char empty = 0;
    if (!in)
        in = &empty;
    const int64_t room = (int64_t)comp_buffer_alloc - header_length;
    // With verify, the check counts as the second half of the work.
    Progress progress(verify ? 2 * (int64_t)orig_buffer_length : orig_buffer_length);
    progress.begin();
    int64_t produced = 0;
    int status = -1;
    const int threads = (int)std::min<int64_t>(thread_count(), chunk_count(orig_buffer_length));
    if (threads > 1 && orig_buffer_length >= kThreadedMin)
        status = compress_threaded(level, compressor.get(), in, orig_buffer_length, threads,
                                   out + header_length, room, &produced, progress);
    if (status < 0)
        status = compress_serial(compressor.get(), in, orig_buffer_length, out + header_length,
                                 room, &produced, progress);
    if (status != 0)
        return status;
    compressor.reset();
    const int64_t total = header_length + produced;

    if (verify) {
        const int64_t temp_buffer_alloc = 1024 + (int64_t)orig_buffer_length * 11 / 10;
        auto *temp_buffer = static_cast<unsigned char *>(GEN_MALLOC(temp_buffer_alloc));
        TempArea check_area;
        check_area.adopt(temp_buffer);
        GEN_CHECK(GEN_PTR_OK(temp_buffer), GEN_COMPRESS_NOMEM);
        uint32_t decoded = 0;
        progress.report(orig_buffer_length);
        const int status_check = gunzip_buffer(
            out, (int32_t)total, (int32_t)std::min<int64_t>(temp_buffer_alloc, INT32_MAX),
            temp_buffer, &decoded, &progress, orig_buffer_length);
        if (status_check != 0) {
            GEN_TRACE();
            return status_check;
        }
        const int64_t temp_buffer_length = decoded;
        GEN_CHECK(orig_buffer_length == temp_buffer_length, GEN_COMPRESS_INTERNAL);
        const bool same_size = memcmp(in, temp_buffer, orig_buffer_length) == 0;
        GEN_CHECK(same_size, GEN_COMPRESS_INTERNAL);
    }
    *comp_buffer_length = (uint32_t)total;
    progress.finish();
    return 0;
} catch (...) {
    return exception_status();
}

GEN_API int gen__compress_gunzip_buffer(const void *comp_buffer, int32_t comp_buffer_length,
                                        int32_t decp_buffer_alloc, void *decp_buffer,
                                        uint32_t *decp_buffer_length)
try {
    return gunzip_buffer(comp_buffer, comp_buffer_length, decp_buffer_alloc, decp_buffer,
                         decp_buffer_length, nullptr, 0);
} catch (...) {
    return exception_status();
}

}  // extern "C"

namespace {

// The reader.  outer: the progress of a writer's check (reports offset by
// progress_base), or null for a call of its own.
int gunzip_buffer(const void *comp_buffer, int32_t comp_buffer_length, int32_t decp_buffer_alloc,
                  void *decp_buffer, uint32_t *decp_buffer_length, Progress *outer,
                  int64_t progress_base)
{
    GEN_CHECK(GEN_PTR_OK(comp_buffer) && GEN_PTR_OK(decp_buffer) && GEN_PTR_OK(decp_buffer_length) &&
              comp_buffer_length >= 0 && decp_buffer_alloc >= 0,
              GEN_COMPRESS_INTERNAL);
    const auto *in = static_cast<const unsigned char *>(comp_buffer);
    auto *out = static_cast<unsigned char *>(decp_buffer);

    unsigned char compressed = 0;
    int32_t orig_buffer_size = 0;
    int header_length = 0;
    const int status_header = parse_header(in, comp_buffer_length, &compressed, &orig_buffer_size,
                                           &header_length);
    if (status_header != 0) {
        GEN_TRACE();
        return status_header;
    }
    GEN_CHECK(compressed, GEN_COMPRESS_INTERNAL);
    GEN_CHECK(header_length <= comp_buffer_length, GEN_COMPRESS_INTERNAL);
    GEN_CHECK(orig_buffer_size <= decp_buffer_alloc, GEN_COMPRESS_INTERNAL);

    Progress own(orig_buffer_size, outer == nullptr);
    Progress &progress = outer ? *outer : own;
    if (!outer)
        own.begin();
    const int threads = (int)std::min<int64_t>(thread_count(),
                                               chunk_count(orig_buffer_size) / kChunksPerReader);
    if (threads > 1 && orig_buffer_size >= kThreadedMin &&
        gunzip_threaded(in, comp_buffer_length, header_length, out, orig_buffer_size, threads,
                        progress, progress_base)) {
        *decp_buffer_length = (uint32_t)orig_buffer_size;
        own.finish();
        return 0;
    }

    Decompressor decompressor(libdeflate_alloc_decompressor());
    if (!GEN_ASSERT(GEN_PTR_OK(decompressor.get())))
        return GEN_COMPRESS_NOMEM;
    ZStream strm;    // opened for the first stream libdeflate refuses
    FastInflate fast;
    // Data that compresses well (long matches, text) goes to ISA-L first;
    // the first stream is judged by the whole buffer's ratio, each further
    // one by the stream before it.
    bool prefer_isal = (double)(comp_buffer_length - header_length) <
                       kIsalBelowRatio * (double)orig_buffer_size;

    int64_t pos = header_length, total = 0;
    for (int64_t cnt = 0;; ++cnt) {
        if (!GEN_ASSERT(cnt < comp_buffer_length))
            break;
        const size_t in_left = comp_buffer_length - pos;
        const size_t out_left = decp_buffer_alloc - total;
        size_t in_used = 0, out_used = 0;
        if (decode_fast(fast, decompressor.get(), prefer_isal, in + pos, in_left, out + total, out_left,
                        &in_used, &out_used)) {
            prefer_isal = (double)in_used < kIsalBelowRatio * (double)out_used;
            pos += (int64_t)in_used;
            total += (int64_t)out_used;
            progress.report(progress_base + total);
        } else {
            // Truncated, damaged or too large: zlib decodes what it can and
            // decides.
            if (!strm.open) {
                const int status_init = init_status(inflateInit2(&strm.s, 15));
                if (status_init != 0)
                    return status_init;
                strm.open = true;
            } else {
                inflateReset(&strm.s);
            }
            strm.s.next_in = const_cast<Bytef *>(in + pos);
            strm.s.avail_in = (uInt)in_left;
            strm.s.next_out = out + total;
            strm.s.avail_out = (uInt)out_left;
            int64_t produced = 0;
            bool stream_complete = false;
            const int status = inflate_round(&strm.s, &produced, &stream_complete);
            if (status != 0)
                return status;
            pos = comp_buffer_length - strm.s.avail_in;
            total += produced;
            if (stream_complete)
                progress.report(progress_base + total);
            // The input ends inside this stream: its check value is missing.
            if (!stream_complete)
                *decp_buffer_length = (uint32_t)total;
            GEN_CHECK(stream_complete, GEN_COMPRESS_INTERNAL);
        }
        if (pos >= comp_buffer_length)
            break;
    }
    // A buffer cut short, or streams that hold less or more than the header
    // states, are damage; the length of what decoded is kept for recovery.
    *decp_buffer_length = (uint32_t)total;
    GEN_CHECK(total == orig_buffer_size, GEN_COMPRESS_INTERNAL);
    own.finish();
    return 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Gzip members
// ---------------------------------------------------------------------------

GEN_API int gen__compress_gzbuffer_check(const void *buffer, int32_t length)
{
    if (length < 19)
        return 0;
    GEN_CHECK(GEN_PTR_OK(buffer), 0);
    const auto *b = static_cast<const unsigned char *>(buffer);
    return b[0] == kGzipId1 && b[1] == kGzipId2;
}

GEN_API int gen__compress_gzbuffer_orig_size(const void *comp_buffer, int32_t comp_buffer_length,
                                             uint32_t *orig_buffer_length)
{
    GEN_CHECK(GEN_PTR_OK(comp_buffer), GEN_COMPRESS_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(orig_buffer_length), GEN_COMPRESS_INTERNAL);
    GEN_CHECK(comp_buffer_length >= 4, GEN_COMPRESS_INTERNAL);
    const auto *b = static_cast<const unsigned char *>(comp_buffer);
    *orig_buffer_length = load_le32(b + comp_buffer_length - 4);
    bool header_found = false;
    for (int64_t i = (int64_t)comp_buffer_length - 5; i >= 0 && !header_found; --i)
        header_found = b[i] == kGzipId1 && b[i + 1] == kGzipId2;
    GEN_CHECK(header_found, GEN_COMPRESS_INTERNAL);
    return 0;
}

GEN_API int gen__compress_write_gzbuffer(int level, const void *orig_buffer,
                                         int32_t orig_buffer_length, int32_t comp_buffer_alloc,
                                         void *comp_buffer, uint32_t *comp_buffer_length)
try {
    const int status_args = check_writer(&level, orig_buffer, orig_buffer_length,
                                         comp_buffer_alloc, comp_buffer, comp_buffer_length);
    if (status_args != 0)
        return status_args;
    GEN_CHECK(comp_buffer_alloc > GZ_HEADER_LENGTH + GZ_TRAILER_LENGTH, GEN_COMPRESS_INTERNAL);

    static const unsigned char empty = 0;
    const auto *in = orig_buffer ? static_cast<const unsigned char *>(orig_buffer) : &empty;
    auto *out = static_cast<unsigned char *>(comp_buffer);

    ZStream strm;
    strm.inflating = false;
    const int status_init = init_status(
        deflateInit2(&strm.s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY));
    if (status_init != 0) {
        GEN_TRACE();
        return status_init;
    }
    strm.open = true;

    static constexpr unsigned char member_header[GZ_HEADER_LENGTH] = {kGzipId1, kGzipId2, 8, 0,
                                                                       0, 0, 0, 0, 0, 0};
    memcpy(out, member_header, sizeof(member_header));
    strm.s.next_in = const_cast<Bytef *>(in);
    strm.s.avail_in = (uInt)orig_buffer_length;
    strm.s.next_out = out + GZ_HEADER_LENGTH;
    // The trailer's room is kept back; zlib reports the end of the data
    // only with at least one byte of its area left over.
    strm.s.avail_out = (uInt)(comp_buffer_alloc - GZ_HEADER_LENGTH - GZ_TRAILER_LENGTH);
    const int status = deflate(&strm.s, Z_FINISH);
    const int64_t data_length = (int64_t)strm.s.total_out;
    deflateEnd(&strm.s);
    strm.open = false;
    GEN_CHECK(status == Z_STREAM_END, GEN_COMPRESS_INTERNAL);

    const uint32_t crc = (uint32_t)crc32(0L, in, (uInt)orig_buffer_length);
    const uint32_t isize = (uint32_t)orig_buffer_length;
    unsigned char *t = out + GZ_HEADER_LENGTH + data_length;
    for (int i = 0; i < 4; ++i) {
        t[i] = (unsigned char)(crc >> (8 * i));
        t[4 + i] = (unsigned char)(isize >> (8 * i));
    }
    const int64_t total = GZ_HEADER_LENGTH + data_length + GZ_TRAILER_LENGTH;
    *comp_buffer_length = (uint32_t)total;

    if (orig_buffer_length > kChunk) {
        const int compressed = gen__compress_gzbuffer_check(out, (int32_t)total);
        GEN_CHECK(compressed, GEN_COMPRESS_INTERNAL);
        uint32_t stored_length = 0;
        const int status_size = gen__compress_gzbuffer_orig_size(out, (int32_t)total,
                                                                 &stored_length);
        if (status_size != 0) {
            GEN_TRACE();
            return status_size;
        }
        const int64_t temp_buffer_alloc = stored_length;
        GEN_CHECK(orig_buffer_length == temp_buffer_alloc, GEN_COMPRESS_INTERNAL);
        const int64_t check_alloc = (int64_t)orig_buffer_length + 2048;
        auto *temp_buffer = static_cast<unsigned char *>(GEN_MALLOC(check_alloc));
        TempArea check_area;
        check_area.adopt(temp_buffer);
        GEN_CHECK(GEN_PTR_OK(temp_buffer), GEN_COMPRESS_NOMEM);
        uint32_t decoded = 0;
        const int status_read = gen__compress_read_gzbuffer(
            out, (int32_t)total, (int32_t)std::min<int64_t>(check_alloc, INT32_MAX), temp_buffer,
            &decoded);
        if (status_read != 0) {
            GEN_TRACE();
            return status_read;
        }
        const int64_t temp_buffer_length = decoded;
        GEN_CHECK(orig_buffer_length == temp_buffer_length, GEN_COMPRESS_INTERNAL);
        GEN_CHECK(memcmp(orig_buffer, temp_buffer, orig_buffer_length) == 0, GEN_COMPRESS_INTERNAL);
    }
    return 0;
} catch (...) {
    return exception_status();
}

}  // extern "C"

namespace {

// Skips a member header at strm->next_in.
int read_member_header(z_stream *strm)
{
    GEN_CHECK(strm->avail_in >= GZ_HEADER_LENGTH, GEN_COMPRESS_INTERNAL);
    const Bytef *p = strm->next_in;
    const unsigned cm = p[2], flg = p[3];
    if (cm != 8 || (flg & kFlgReserved) != 0)
        return GEN_COMPRESS_INTERNAL;
    auto skip = [strm](uInt n) { strm->next_in += n; strm->avail_in -= n; };
    skip(GZ_HEADER_LENGTH);
    if (flg & kFlgExtra) {
        GEN_CHECK(strm->avail_in >= 2, GEN_COMPRESS_INTERNAL);
        const uInt extra_length = strm->next_in[0] | (uInt)strm->next_in[1] << 8;
        skip(2);
        GEN_CHECK(strm->avail_in >= extra_length, GEN_COMPRESS_INTERNAL);
        skip(extra_length);
    }
    for (const unsigned text_flag : {kFlgName, kFlgComment}) {
        if (flg & text_flag) {
            GEN_CHECK(strm->avail_in > 0, GEN_COMPRESS_INTERNAL);
            const void *zero = memchr(strm->next_in, 0, strm->avail_in);
            skip(zero ? (uInt)(static_cast<const Bytef *>(zero) - strm->next_in) + 1
                      : strm->avail_in);
        }
    }
    if (flg & kFlgHcrc) {
        GEN_CHECK(strm->avail_in >= 2, GEN_COMPRESS_INTERNAL);
        skip(2);
    }
    return 0;
}

}  // namespace

extern "C" GEN_API int gen__compress_read_gzbuffer(const void *comp_buffer,
                                                   int32_t comp_buffer_length,
                                                   int32_t decp_buffer_alloc, void *decp_buffer,
                                                   uint32_t *decp_buffer_length)
try {
    GEN_CHECK(GEN_PTR_OK(comp_buffer), GEN_COMPRESS_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(decp_buffer), GEN_COMPRESS_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(decp_buffer_length), GEN_COMPRESS_INTERNAL);
    GEN_CHECK(comp_buffer_length >= GZ_HEADER_LENGTH, GEN_COMPRESS_INTERNAL);
    GEN_CHECK(decp_buffer_alloc >= 0, GEN_COMPRESS_INTERNAL);

    ZStream zs;
    z_stream *strm = &zs.s;
    const int status_init = init_status(inflateInit2(strm, -15));
    if (status_init != 0)
        return status_init;
    zs.open = true;
    strm->next_in = const_cast<Bytef *>(static_cast<const Bytef *>(comp_buffer));
    strm->avail_in = (uInt)comp_buffer_length;
    strm->next_out = static_cast<Bytef *>(decp_buffer);
    strm->avail_out = (uInt)decp_buffer_alloc;

    int status = read_member_header(strm);
    if (status != 0)
        return status;
    const auto *out = static_cast<const unsigned char *>(decp_buffer);
    int64_t total = 0, member_start = 0;
    uint32_t member_size_calc = 0;
    for (int64_t cnt = 0;; ++cnt) {
        if (!GEN_ASSERT(cnt < comp_buffer_length))
            break;
        int64_t produced = 0;
        bool member_complete = false;
        status = inflate_round(strm, &produced, &member_complete);
        if (status != 0)
            return status;
        total += produced;
        member_size_calc += (uint32_t)produced;
        // Damage found after data decoded (input cut short, a trailer that
        // does not match) keeps the out-length of what decoded.
        const auto keep_length = [&] { *decp_buffer_length = (uint32_t)total; };
        if (!member_complete)
            keep_length();
        GEN_CHECK(member_complete, GEN_COMPRESS_INTERNAL);

        // The deflate data has ended: a trailer follows, and after it either
        // nothing or a further member.
        bool member_follows = false;
        if (strm->avail_in > GZ_TRAILER_LENGTH) {
            const uInt pos = GZ_TRAILER_LENGTH;
            GEN_CHECK(strm->avail_in > pos + 1, GEN_COMPRESS_INTERNAL);
            member_follows = strm->next_in[pos] == kGzipId1 && strm->next_in[pos + 1] == kGzipId2;
            GEN_CHECK(member_follows, GEN_COMPRESS_INTERNAL);
        }
        if (strm->avail_in < GZ_TRAILER_LENGTH)
            keep_length();
        GEN_CHECK(strm->avail_in >= GZ_TRAILER_LENGTH, GEN_COMPRESS_INTERNAL);
        const uint32_t member_size_stored = load_le32(strm->next_in + 4);
        if (member_size_calc != member_size_stored)
            keep_length();
        GEN_CHECK(member_size_calc == member_size_stored, GEN_COMPRESS_INTERNAL);
        const uint32_t member_crc_stored = load_le32(strm->next_in);
        const uint32_t member_crc_calc =
            libdeflate_crc32(0, out + member_start, (size_t)(total - member_start));
        if (member_crc_calc != member_crc_stored)
            keep_length();
        GEN_CHECK(member_crc_calc == member_crc_stored, GEN_COMPRESS_INTERNAL);
        strm->next_in += GZ_TRAILER_LENGTH;
        strm->avail_in -= GZ_TRAILER_LENGTH;
        member_size_calc = 0;
        member_start = total;
        if (!member_follows)
            break;
        inflateReset(strm);
        status = read_member_header(strm);
        if (status != 0)
            return status;
    }
    *decp_buffer_length = (uint32_t)total;
    return 0;
} catch (...) {
    return exception_status();
}
