// gen_crypt.cpp - encrypted buffers (Blowfish started from the parameter
// sets' initial tables, ECB, fresh random key per block), the string
// encryption (single DES, ECB) and the key settings.
//
// Buffer layout, binary form: "%04X" method field; header block of 76 bytes
// (72 encrypted with the header cipher: " N 01.00 " and random bytes, then
// 4 random bytes); then per data block a block header encrypted with the
// block-header cipher and the block data encrypted under the block's key.
// Text form: the same with a header block of 38 bytes (32 encrypted), every
// byte after the method field as two upper-case hex digits and a line feed
// after every 80th character of the result.
//
// The writer works straight into the caller's area (no copy of the input);
// the reader decrypts straight into the caller's area.  Only the text forms
// need a temporary area.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_unix.h"
#include "gen/gen_crypt.h"
#include "formats/gen_crypt_internal.h"
#include "foundation/gen_boundary.h"
#include "os/gen_os.h"
#include "formats/gen_codec_threads.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kInternal = GEN_CRYPT_INTERNAL;
constexpr int kNoMem = GEN_CRYPT_NOMEM;

constexpr int kHeaderBlock = 76;          // binary form: 72 encrypted + 4 random
constexpr int kHeaderCrypt = 72;
constexpr int kHeaderBlockText = 38;      // text form: 32 encrypted + 6 random
constexpr int kHeaderCryptText = 32;
constexpr int kMaxBlock = 9999999;        // 7 decimal digits
constexpr int64_t kMaxN = 99999999;       // 8 decimal digits
constexpr int kLine = 80;                 // text form line length
constexpr int kMinKey = 16, kMaxKey = 56;

const char kVersion[] = "01.00";

// ---------------------------------------------------------------------------
// Blowfish, started from an arbitrary initial table.

struct Blowfish {
    uint32_t P[18];
    uint32_t S[4][256];
};

inline uint32_t load_be(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap32(v);
    return v;
}

inline void store_be(uint8_t *p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

#define BF_F(bf, x) \
    ((((bf).S[0][(x) >> 24] + (bf).S[1][((x) >> 16) & 0xff]) ^ (bf).S[2][((x) >> 8) & 0xff]) + \
     (bf).S[3][(x) & 0xff])

inline void bf_encrypt(const Blowfish &bf, uint32_t &xl, uint32_t &xr)
{
    uint32_t l = xl ^ bf.P[0], r = xr;
    for (int i = 1; i < 17; i += 2) {
        r ^= BF_F(bf, l) ^ bf.P[i];
        l ^= BF_F(bf, r) ^ bf.P[i + 1];
    }
    xl = r ^ bf.P[17];
    xr = l;
}

inline void bf_decrypt(const Blowfish &bf, uint32_t &xl, uint32_t &xr)
{
    uint32_t l = xl ^ bf.P[17], r = xr;
    for (int i = 16; i > 0; i -= 2) {
        r ^= BF_F(bf, l) ^ bf.P[i];
        l ^= BF_F(bf, r) ^ bf.P[i - 1];
    }
    xl = r ^ bf.P[0];
    xr = l;
}

// The published key schedule over the initial table (P[18] then S0..S3).
void bf_set_key(Blowfish &bf, const uint32_t *table, const uint8_t *key, int key_length)
{
    memcpy(bf.P, table, sizeof bf.P);
    memcpy(bf.S, table + 18, sizeof bf.S);
    int j = 0;
    for (int i = 0; i < 18; i++) {
        uint32_t data = 0;
        for (int k = 0; k < 4; k++) {
            data = (data << 8) | key[j];
            if (++j >= key_length)
                j = 0;
        }
        bf.P[i] ^= data;
    }
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        bf_encrypt(bf, l, r);
        bf.P[i] = l;
        bf.P[i + 1] = r;
    }
    for (int s = 0; s < 4; s++)
        for (int i = 0; i < 256; i += 2) {
            bf_encrypt(bf, l, r);
            bf.S[s][i] = l;
            bf.S[s][i + 1] = r;
        }
}

// ECB over n bytes (a multiple of 8); in and out may be the same area.
// Four independent blocks go through the rounds together: a round of one
// block waits on its own table loads, so interleaving keeps the core busy.
template <bool Encrypt>
void bf_ecb(const Blowfish &bf, const uint8_t *in, uint8_t *out, size_t n)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint32_t l0 = load_be(in + i), r0 = load_be(in + i + 4);
        uint32_t l1 = load_be(in + i + 8), r1 = load_be(in + i + 12);
        uint32_t l2 = load_be(in + i + 16), r2 = load_be(in + i + 20);
        uint32_t l3 = load_be(in + i + 24), r3 = load_be(in + i + 28);
        const int first = Encrypt ? 0 : 17, last = Encrypt ? 17 : 0;
        l0 ^= bf.P[first]; l1 ^= bf.P[first]; l2 ^= bf.P[first]; l3 ^= bf.P[first];
        for (int k = 1; k < 17; k += 2) {
            const uint32_t pa = bf.P[Encrypt ? k : 17 - k], pb = bf.P[Encrypt ? k + 1 : 16 - k];
            r0 ^= BF_F(bf, l0) ^ pa; r1 ^= BF_F(bf, l1) ^ pa;
            r2 ^= BF_F(bf, l2) ^ pa; r3 ^= BF_F(bf, l3) ^ pa;
            l0 ^= BF_F(bf, r0) ^ pb; l1 ^= BF_F(bf, r1) ^ pb;
            l2 ^= BF_F(bf, r2) ^ pb; l3 ^= BF_F(bf, r3) ^ pb;
        }
        store_be(out + i, r0 ^ bf.P[last]); store_be(out + i + 4, l0);
        store_be(out + i + 8, r1 ^ bf.P[last]); store_be(out + i + 12, l1);
        store_be(out + i + 16, r2 ^ bf.P[last]); store_be(out + i + 20, l2);
        store_be(out + i + 24, r3 ^ bf.P[last]); store_be(out + i + 28, l3);
    }
    for (; i < n; i += 8) {
        uint32_t l = load_be(in + i), r = load_be(in + i + 4);
        if (Encrypt)
            bf_encrypt(bf, l, r);
        else
            bf_decrypt(bf, l, r);
        store_be(out + i, l);
        store_be(out + i + 4, r);
    }
}

// ---------------------------------------------------------------------------
// Small helpers.

// ---------------------------------------------------------------------------
// Random values: xoshiro256** per thread, seeded from the system's random
// source on a thread's first use and again in a child after fork (the fork
// handler moves the generation on, so the child never repeats the parent's
// sequence).  The host's rand() sequence is never touched.

struct RandomState {
    uint64_t s[4];
    uint64_t generation;    // g_random_generation the state was seeded in
    bool seeded;
};

thread_local RandomState t_random{};
std::atomic<uint64_t> g_random_generation{1};
std::atomic<uint64_t> g_random_fallback{0};

void random_after_fork() { g_random_generation.fetch_add(1, std::memory_order_relaxed); }

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t splitmix64(uint64_t &x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void random_seed(RandomState &r, uint64_t generation)
{
    static const bool fork_handler = gen_os::atfork(nullptr, nullptr, random_after_fork);
    (void)fork_handler;
    uint64_t seed[4] = {0, 0, 0, 0};
    if (!gen_os::random_bytes(seed, sizeof seed)) {
        // No system source answers: the clock, this state's address and a
        // process-wide counter, spread by SplitMix64.
        int64_t sec = 0;
        int msec = 0;
        gen_os::clock_now(&sec, &msec);
        uint64_t x = (uint64_t)sec * 1000 + (uint64_t)msec;
        x ^= (uint64_t)(uintptr_t)&r ^ (g_random_fallback.fetch_add(1) << 32) ^ generation;
        for (auto &w : seed)
            w = splitmix64(x);
    }
    // Mixing through SplitMix64 also keeps the state from being all zero.
    uint64_t x = seed[0] ^ rotl(seed[1], 17) ^ rotl(seed[2], 31) ^ rotl(seed[3], 47);
    for (int i = 0; i < 4; i++)
        r.s[i] = seed[i] ^ splitmix64(x);
    if ((r.s[0] | r.s[1] | r.s[2] | r.s[3]) == 0)
        r.s[0] = 1;
    OPENSSL_cleanse(seed, sizeof seed);
    r.generation = generation;
    r.seeded = true;
}

uint64_t random_next()
{
    RandomState &r = t_random;
    const uint64_t generation = g_random_generation.load(std::memory_order_relaxed);
    if (!r.seeded || r.generation != generation)
        random_seed(r, generation);
    uint64_t *s = r.s;
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// A random number from 0 to n - 1 (n > 0).
inline int random_below(uint32_t n)
{
    return (int)(((unsigned __int128)random_next() * n) >> 64);
}

void rand_fill(uint8_t *p, int64_t n)
{
    while (n >= 8) {
        const uint64_t v = random_next();
        memcpy(p, &v, 8);
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        const uint64_t v = random_next();
        memcpy(p, &v, (size_t)n);
    }
}

inline int64_t round8(int64_t v) { return (v + 7) & ~(int64_t)7; }

// Reads n characters as a number in base 10 or 16, most significant first.
// Digits are accepted anywhere; the letters A-F only where the place value
// is 16 (the second position from the right in base 16); any other
// character is refused without a report.
int read_number(const uint8_t *s, int n, int64_t base, int64_t *value)
{
    int64_t mult2 = 1;
    for (int i = 1; i < n; i++)
        mult2 *= base;
    int64_t v = 0;
    for (int i = 0; i < n; i++, mult2 /= base) {
        uint8_t c = s[i];
        if (c >= '0' && c <= '9') {
            v += (c - '0') * mult2;
        } else if (c >= 'A' && c <= 'F') {
            if (!GEN_ASSERT(mult2 == 16))
                return kInternal;
            v += (c - 'A' + 10) * mult2;
        } else {
            return kInternal;
        }
    }
    *value = v;
    return 0;
}

// The method field a writer would produce for method reads back.
inline bool method_field_readable(uint32_t method)
{
    return method <= 0xFFFFu && (method >> 12) <= 9 && ((method >> 8) & 0xF) <= 9;
}

int read_method_field(const void *encr_buffer, int64_t *method)
{
    return read_number(static_cast<const uint8_t *>(encr_buffer), 4, 16, method);
}

// Sizes of the garbage parts of a block header: G1 from K[7], G2 from the
// key length; both multiples of 8.
inline int garbage1(uint8_t k7, int m) { return (int)round8(k7 % m + 2); }
inline int garbage2(int key_length, int m) { return (int)round8(key_length % m + key_length - 1); }

// ---------------------------------------------------------------------------
// Key settings: read-mostly, copied under a shared lock by every call.

struct SetKeys {
    uint8_t header_key[kMaxKey];
    int header_key_length;
    uint8_t block_header_key[kMaxKey];
    int block_header_key_length;
};

struct KeyState {
    SetKeys sets[8];
    uint8_t string_key[8];
    bool usable;
};

std::shared_mutex g_key_lock;
KeyState g_keys;
std::once_flag g_keys_once;

void default_set_keys(SetKeys &k, int set)
{
    const gen_crypt_param_set &ps = gen_crypt_param_sets[set];
    memcpy(k.header_key, ps.header_key, (size_t)ps.header_key_length);
    k.header_key_length = ps.header_key_length;
    memcpy(k.block_header_key, ps.block_header_key, (size_t)ps.block_header_key_length);
    k.block_header_key_length = ps.block_header_key_length;
}

void default_keys(KeyState &ks)
{
    for (int s = 0; s < 8; s++)
        default_set_keys(ks.sets[s], s);
    memcpy(ks.string_key, gen_crypt_default_string_key, 8);
    ks.usable = true;
}

bool des_key_ok(const uint8_t *key)
{
    DES_cblock block;
    DES_key_schedule schedule;
    memcpy(block, key, 8);
    bool ok = DES_set_key_checked(&block, &schedule) == 0;
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

// The settings a keys file names, to be applied over the settings in force.
struct KeyChanges {
    SetKeys sets[8];
    bool header_named[8];
    bool block_header_named[8];
    uint8_t string_key[8];
    bool string_named;
};

// Applies the named settings of ch to ks; the keys are usable afterwards.
void apply_key_changes(const KeyChanges &ch, KeyState &ks)
{
    for (int s = 0; s < 8; s++) {
        SetKeys &k = ks.sets[s];
        if (ch.header_named[s]) {
            memcpy(k.header_key, ch.sets[s].header_key, sizeof k.header_key);
            k.header_key_length = ch.sets[s].header_key_length;
        }
        if (ch.block_header_named[s]) {
            memcpy(k.block_header_key, ch.sets[s].block_header_key, sizeof k.block_header_key);
            k.block_header_key_length = ch.sets[s].block_header_key_length;
        }
    }
    if (ch.string_named)
        memcpy(ks.string_key, ch.string_key, 8);
    ks.usable = true;
}

int parse_keys_file(const char *path, KeyChanges &ch);
bool copy_string_key(uint8_t *key);

// The checked DES key schedule of the string key in force; false when DES
// key checking refuses the key or the keys are unusable.
bool string_key_schedule(DES_key_schedule *schedule)
{
    DES_cblock block;
    bool usable = copy_string_key(block);
    bool ok = usable && DES_set_key_checked(&block, schedule) == 0;
    OPENSSL_cleanse(block, sizeof block);
    if (!ok)
        OPENSSL_cleanse(schedule, sizeof *schedule);
    return ok;
}

// Built-in keys, then the site's keys file named in the environment.
void init_keys()
{
    std::call_once(g_keys_once, [] {
        KeyState ks;
        default_keys(ks);
        const char *path = gen__unix_getenv("OMBRA_CRYPT_KEYS");
        if (path && *path) {
            KeyChanges ch{};
            if (parse_keys_file(path, ch) == 0)
                apply_key_changes(ch, ks);
            else
                ks.usable = false;
            OPENSSL_cleanse(&ch, sizeof ch);
        }
        std::unique_lock lock(g_key_lock);
        g_keys = ks;
        OPENSSL_cleanse(&ks, sizeof ks);
    });
}

// Copies the two keys of a parameter set; false when the keys are unusable.
bool copy_keys(int param_set, SetKeys *keys)
{
    init_keys();
    std::shared_lock lock(g_key_lock);
    *keys = g_keys.sets[param_set];
    return g_keys.usable;
}

bool copy_string_key(uint8_t *key)
{
    init_keys();
    std::shared_lock lock(g_key_lock);
    memcpy(key, g_keys.string_key, 8);
    return g_keys.usable;
}

inline int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Hex digits (either case) into bytes; false on a bad digit or odd count.
bool parse_hex_key(std::string_view hex, std::vector<uint8_t> &out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int a = hex_value((uint8_t)hex[i]), b = hex_value((uint8_t)hex[i + 1]);
        if (a < 0 || b < 0)
            return false;
        out.push_back((uint8_t)(a * 16 + b));
    }
    return true;
}

// Reads the settings a keys file names into ch (all or nothing: ch is
// changed only on success).
int parse_keys_file(const char *path, KeyChanges &ch)
{
    try {
        FILE *fp = gen_os::fopen(path, "r");
        if (!fp) {
            int err = errno;
            gen__log_write("ERROR", GEN_KEY("gen_crypt", 1, "Cannot read keys file %s : %s\n"),
                           path, strerror(err));
            return kInternal;
        }
        std::string text;
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, fp)) > 0)
            text.append(buf, got);
        bool read_error = ferror(fp) != 0;
        fclose(fp);
        if (read_error) {
            gen__log_write("ERROR", GEN_KEY("gen_crypt", 1, "Cannot read keys file %s : %s\n"),
                           path, "read error");
            return kInternal;
        }
        KeyChanges next{};
        int line_no = 0;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            line_no++;
            std::vector<std::string_view> fields;
            size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
                    i++;
                size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                    i++;
                if (i > start)
                    fields.push_back(line.substr(start, i - start));
            }
            if (fields.empty() || fields[0][0] == '#')
                continue;
            std::vector<uint8_t> key;
            bool ok = false;
            if ((fields[0] == "header_key" || fields[0] == "block_header_key") && fields.size() == 3 &&
                fields[1].size() == 1 && fields[1][0] >= '0' && fields[1][0] <= '7' &&
                parse_hex_key(fields[2], key) && key.size() >= (size_t)kMinKey &&
                key.size() <= (size_t)kMaxKey) {
                const int set = fields[1][0] - '0';
                SetKeys &sk = next.sets[set];
                if (fields[0] == "header_key") {
                    memset(sk.header_key, 0, sizeof sk.header_key);
                    memcpy(sk.header_key, key.data(), key.size());
                    sk.header_key_length = (int)key.size();
                    next.header_named[set] = true;
                } else {
                    memset(sk.block_header_key, 0, sizeof sk.block_header_key);
                    memcpy(sk.block_header_key, key.data(), key.size());
                    sk.block_header_key_length = (int)key.size();
                    next.block_header_named[set] = true;
                }
                ok = true;
            } else if (fields[0] == "string_key" && fields.size() == 2 && parse_hex_key(fields[1], key) &&
                       key.size() == 8 && des_key_ok(key.data())) {
                memcpy(next.string_key, key.data(), 8);
                next.string_named = true;
                ok = true;
            }
            OPENSSL_cleanse(key.data(), key.size());
            if (!ok) {
                gen__log_write("ERROR", GEN_KEY("gen_crypt", 2, "Bad line %d in keys file %s\n"),
                               line_no, path);
                OPENSSL_cleanse(text.data(), text.size());
                OPENSSL_cleanse(&next, sizeof next);
                return kInternal;
            }
        }
        OPENSSL_cleanse(text.data(), text.size());
        ch = next;
        OPENSSL_cleanse(&next, sizeof next);
        return 0;
    } catch (const std::bad_alloc &) {
        gen__log_write("ERROR", GEN_KEY("gen_crypt", 3, "No memory to read keys file %s\n"), path);
        return kNoMem;
    }
}

// ---------------------------------------------------------------------------
// Threads.  The random draws, the block headers and every check stay on the
// calling thread, in the order of the format; only the ECB runs over the
// block data, each under its block's own key, are shared out to other
// threads.  The result is therefore the same byte for byte for every thread
// count, given the same draws.

constexpr int64_t kThreadedMin = 1 << 20;   // buffers from 1 MiB on use threads
constexpr int64_t kSlice = 1 << 20;         // ECB work handed out at a time
gen_codec::ThreadSetting g_threads;

int thread_count()
{
    return g_threads.get();
}

// Threads for a buffer of length bytes: 1 below the threshold.
int threads_for(int64_t length)
{
    if (length < kThreadedMin)
        return 1;
    const int64_t most = length / (kSlice / 2) + 1;
    const int n = thread_count();
    return most < n ? (int)most : n;
}

std::atomic<size_t> g_queue_limit{0};   // 0: 64 runs per thread

// The ECB runs over the data of a buffer's blocks, in the blocks' order.
// With one thread every run is done at once on the calling thread; with
// more, the runs are queued in slices of at most kSlice bytes, each with
// its block's key, and done by the other threads while the caller goes on
// with the next block header.  The queue is kept short (the caller does
// runs itself while it is long), so memory stays bounded however small the
// blocks are; finish() does the rest on the caller's thread too and waits
// for all of them.  The areas must stay valid until then.
template <bool Encrypt>
class EcbRuns {
public:
    EcbRuns(const uint32_t *table, int threads) : table_(table)
    {
        for (int t = 1; t < threads; ++t) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer threads; the caller's thread does the rest
            }
        }
        const size_t limit = g_queue_limit.load(std::memory_order_relaxed);
        queue_max_ = limit ? limit : 64 * (workers_.size() + 1);
    }
    EcbRuns(const EcbRuns &) = delete;
    EcbRuns &operator=(const EcbRuns &) = delete;
    ~EcbRuns()
    {
        finish();
        OPENSSL_cleanse(&own_, sizeof own_);
        OPENSSL_cleanse(&current_, sizeof current_);
    }

    // The key of the next block; the runs added after it use it.
    void add_key(const uint8_t *key, int key_length)
    {
        if (workers_.empty()) {
            bf_set_key(own_, table_, key, key_length);
            return;
        }
        memcpy(current_.key, key, (size_t)key_length);
        current_.length = key_length;
        ++block_;
    }

    // ECB over length bytes (a multiple of 8) from in to out under the
    // latest key.  keep > 0: the 8 bytes are the block's padded last unit,
    // of which only the first keep bytes go to out.
    void add(const uint8_t *in, uint8_t *out, int64_t length, int keep = 0)
    {
        if (workers_.empty()) {
            run(own_, {in, out, length, 0, keep, {}});
            return;
        }
        std::unique_lock<std::mutex> hold(lock_);
        for (int64_t off = 0; off < length; off += kSlice) {
            const int64_t n = length - off < kSlice ? length - off : kSlice;
            slices_.push_back({in + off, out + off, n, block_, keep, current_});
            ready_.notify_one();
            while (slices_.size() > queue_max_) {
                Slice mine = take(hold);
                do_slice(own_, own_block_, mine);
                hold.lock();
            }
        }
    }

    // Does the queued runs on the caller's thread too and waits for all.
    void finish()
    {
        if (workers_.empty())
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            closed_ = true;
        }
        ready_.notify_all();
        work();
        for (auto &w : workers_)
            w.join();
        workers_.clear();
    }

private:
    struct BlockKey {
        uint8_t key[kMaxKey];
        int length;
    };
    struct Slice {
        const uint8_t *in;
        uint8_t *out;
        int64_t length;
        int64_t block;
        int keep;
        BlockKey key;
    };

    static void run(const Blowfish &bf, const Slice &s)
    {
        if (s.keep == 0) {
            bf_ecb<Encrypt>(bf, s.in, s.out, (size_t)s.length);
            return;
        }
        uint8_t tail[8];
        bf_ecb<Encrypt>(bf, s.in, tail, 8);
        memcpy(s.out, tail, (size_t)s.keep);
        OPENSSL_cleanse(tail, sizeof tail);
    }

    // The first queued slice, its key wiped from the queue; returns with
    // the lock released.
    Slice take(std::unique_lock<std::mutex> &hold)
    {
        Slice s = slices_.front();
        OPENSSL_cleanse(&slices_.front().key, sizeof(BlockKey));
        slices_.pop_front();
        hold.unlock();
        return s;
    }

    // Runs s with bf, keyed for s's block first when it is not yet.
    void do_slice(Blowfish &bf, int64_t &keyed, Slice &s)
    {
        if (s.block != keyed) {
            bf_set_key(bf, table_, s.key.key, s.key.length);
            keyed = s.block;
        }
        run(bf, s);
        OPENSSL_cleanse(&s.key, sizeof s.key);
    }

    void work()
    {
        Blowfish bf;
        int64_t keyed = -1;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            ready_.wait(hold, [this] { return !slices_.empty() || closed_; });
            if (slices_.empty())
                break;
            Slice s = take(hold);
            do_slice(bf, keyed, s);
            hold.lock();
        }
        hold.unlock();
        OPENSSL_cleanse(&bf, sizeof bf);
    }

    const uint32_t *table_;
    Blowfish own_;                  // the caller's cipher
    int64_t own_block_ = -1;        // the block own_ is keyed for, with workers
    BlockKey current_{};            // the latest block's key, with workers
    int64_t block_ = -1;            // the latest block, with workers
    std::vector<std::thread> workers_;
    size_t queue_max_ = 0;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Slice> slices_;
    bool closed_ = false;
};

// Runs fn(begin, end) over [0, count) in one range per thread, the caller's
// thread among them (fewer threads when they cannot be had).
template <class Fn>
void parallel_ranges(int64_t count, int threads, Fn fn)
{
    if (threads > count)
        threads = count > 0 ? (int)count : 1;
    std::vector<std::thread> workers;
    const int64_t per = threads > 0 ? (count + threads - 1) / threads : count;
    int64_t begin = per;
    try {
        workers.reserve((size_t)threads);
        for (int t = 1; t < threads && begin < count; ++t, begin += per) {
            const int64_t end = begin + per < count ? begin + per : count;
            workers.emplace_back([&fn, begin, end] { fn(begin, end); });
        }
    } catch (...) {
        // fewer threads: the caller's thread does the rest
    }
    fn(0, per < count ? per : count);
    if (begin < count)
        fn(begin, count);
    for (auto &w : workers)
        w.join();
}

// ---------------------------------------------------------------------------
// Encryption.

// The binary core: method field, header block (76 bytes, or 38 for the
// text form), then the blocks.  Writes into encr_buffer, capacity
// encr_buffer_alloc; on success stores the length.
int encrypt_core(uint32_t method, const SetKeys &keys, const uint8_t *decr_buffer, int64_t decr_length,
                 int64_t encr_buffer_alloc, uint8_t *encr_buffer, int64_t *encr_length)
{
    const int param_set = (int)(method & GEN_CRYPT_PARAM_SET_MASK);
    const gen_crypt_param_set &ps = gen_crypt_param_sets[param_set];
    const bool text = (method & GEN_CRYPT_TEXT_FORM) != 0;
    const bool random_blocks = (method & GEN_CRYPT_RANDOM_BLOCKS) != 0;
    const int m = ps.garbage_modulus, f = ps.block_factor;

    Blowfish cipher;  // the header cipher, then the block-header cipher
    bf_set_key(cipher, ps.tables[0], keys.header_key, keys.header_key_length);

    int64_t total_length = 4;
    GEN_CHECK(total_length <= encr_buffer_alloc, kInternal);
    char field[8];
    snprintf(field, sizeof field, "%04X", (unsigned)method);
    memcpy(encr_buffer, field, 4);

    // Header block: " N 01.00 " and random bytes; N sizes a reader's work
    // area and is kept to the 8 digits a reader accepts.
    uint8_t header[kHeaderBlock];
    int64_t header_length = text ? kHeaderBlockText : kHeaderBlock;
    int64_t n = decr_length + 1 + random_below(10000);
    if (n > kMaxN)
        n = kMaxN;
    char lead[32];
    int lead_length = snprintf(lead, sizeof lead, " %d %s ", (int)n, kVersion);
    memcpy(header, lead, (size_t)lead_length);
    rand_fill(header + lead_length, header_length - lead_length);
    bf_ecb<true>(cipher, header, header, text ? kHeaderCryptText : kHeaderCrypt);
    GEN_CHECK((total_length + header_length) <= encr_buffer_alloc, kInternal);
    memcpy(encr_buffer + total_length, header, (size_t)header_length);
    total_length += header_length;

    bf_set_key(cipher, ps.tables[1], keys.block_header_key, keys.block_header_key_length);

    EcbRuns<true> data(ps.tables[2], threads_for(decr_length));
    int64_t pos = 0;
    uint8_t block_header[600];
    while (pos < decr_length) {
        // The next data block.
        int64_t left = decr_length - pos, exact;
        if (random_blocks) {
            int r1 = random_below(3);
            int r2 = random_below(10);
            exact = (int64_t)f * (24 + 8 * r1 + r2) + 1;
            if (exact > kMaxBlock)
                exact = kMaxBlock;
            if (exact > left)
                exact = left;
        } else {
            // Up to and including the F-th line feed; a longer stretch than
            // the 7-digit length field holds is cut.
            int64_t limit = left < kMaxBlock ? left : kMaxBlock;
            const uint8_t *p = decr_buffer + pos, *end = p + limit;
            for (int lines = 0; lines < f && p < end; lines++) {
                const void *lf = memchr(p, '\n', (size_t)(end - p));
                p = lf ? static_cast<const uint8_t *>(lf) + 1 : end;
            }
            exact = p - (decr_buffer + pos);
        }

        // The block's key.
        uint8_t key[kMaxKey];
        int key_length = kMinKey + random_below(41);
        rand_fill(key, key_length);

        // Part 1: K[0..7], G1 - 2 random bytes, "%02d" key length.
        int g1 = garbage1(key[7], m);
        header_length = 0;
        int64_t garbage_length = g1 + 8;
        GEN_CHECK(header_length + garbage_length < 512 + 32 + 56, kInternal);
        memcpy(block_header, key, 8);
        rand_fill(block_header + 8, g1 - 2);
        snprintf(lead, sizeof lead, "%02d", key_length);
        memcpy(block_header + g1 + 6, lead, 2);
        header_length = g1 + 8;

        // Part 2: G2 - k + 1 random bytes, K[8..k-1], "%07d" block length.
        int g2 = garbage2(key_length, m);
        garbage_length = g2;
        GEN_CHECK(header_length + garbage_length < 512 + 32 + 56, kInternal);
        uint8_t *part2 = block_header + header_length;
        rand_fill(part2, g2 - key_length + 1);
        memcpy(part2 + g2 - key_length + 1, key + 8, (size_t)(key_length - 8));
        snprintf(lead, sizeof lead, "%07d", (int)exact);
        memcpy(part2 + g2 - 7, lead, 7);
        header_length += g2;

        bf_ecb<true>(cipher, block_header, block_header, (size_t)header_length);
        GEN_CHECK((total_length + header_length) <= encr_buffer_alloc, kInternal);
        memcpy(encr_buffer + total_length, block_header, (size_t)header_length);
        total_length += header_length;

        // Block data under the block's key, padded with random bytes; the
        // padded last unit is put together in its place and encrypted there.
        data.add_key(key, key_length);
        OPENSSL_cleanse(key, sizeof key);
        int64_t block_length = round8(exact);
        GEN_CHECK((total_length + block_length) <= encr_buffer_alloc, kInternal);
        int64_t whole = exact & ~(int64_t)7;
        data.add(decr_buffer + pos, encr_buffer + total_length, whole);
        if (whole < exact) {
            uint8_t *tail = encr_buffer + total_length + whole;
            memcpy(tail, decr_buffer + pos + whole, (size_t)(exact - whole));
            rand_fill(tail + (exact - whole), 8 - (exact - whole));
            data.add(tail, tail, 8);
        }
        total_length += block_length;
        pos += exact;
    }
    data.finish();
    OPENSSL_cleanse(&cipher, sizeof cipher);
    *encr_length = total_length;
    return 0;
}

// Hex digit pairs of every byte, for the text form.
struct HexPairs {
    char pair[256][2];
    constexpr HexPairs() : pair()
    {
        const char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; i++) {
            pair[i][0] = digits[i >> 4];
            pair[i][1] = digits[i & 15];
        }
    }
};
constexpr HexPairs kHex;

// Writes line `line` of the text form of the bytes (40 bytes as 80 hex
// digits at 81 x line, then a line feed; the last line may be shorter and
// has a line feed only when it is full).
inline void hex_line(const uint8_t *bytes, int64_t length, int64_t line, char *text)
{
    const uint8_t *b = bytes + line * (kLine / 2);
    const int64_t count = length - line * (kLine / 2) < kLine / 2 ? length - line * (kLine / 2) : kLine / 2;
    char *o = text + line * (kLine + 1);
    for (int64_t i = 0; i < count; i++, o += 2)
        memcpy(o, kHex.pair[b[i]], 2);
    if (count == kLine / 2)
        *o = '\n';
}

// Checks the method word shared by the writer and the estimate.
int check_method_word(uint32_t method)
{
    int param_set = (int)(method & GEN_CRYPT_PARAM_SET_MASK);
    GEN_CHECK(param_set >= 0 && param_set < 8, kInternal);
    GEN_CHECK(method_field_readable(method), kInternal);
    return 0;
}

// ---------------------------------------------------------------------------
// Decryption.

// Upper-case hex digit values, -1 for every other byte.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value()
    {
        for (int i = 0; i < 256; i++)
            value[i] = -1;
        for (int i = 0; i < 10; i++)
            value['0' + i] = (int8_t)i;
        for (int i = 0; i < 6; i++)
            value['A' + i] = (int8_t)(10 + i);
    }
};
constexpr HexDigits kDigit;

// Reports the digit of a pair that is none (c2 missing at the end of the
// text counts as a bad second digit).
int bad_pair(int c1, int c2)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtautological-compare"
    if (c1 < 0 || kDigit.value[c1] < 0)
        (void)GEN_ASSERT(c1 != c1);
    else
        (void)GEN_ASSERT(c2 != c2);
#pragma GCC diagnostic pop
    return kInternal;
}

// Decodes the text form: hex pairs from the start, a line feed after every
// 80th character.  Stores the decoded length.
int decode_text(const uint8_t *in, int64_t length, uint8_t *out, int64_t *out_length)
{
    static const uint8_t kNoLineFeed[1] = {0};
    const uint8_t *in_pos = in, *in_end = in + length;
    uint8_t *o = out;
    while (in_pos < in_end) {
        int64_t pairs = (in_end - in_pos) / 2;
        if (pairs > kLine / 2)
            pairs = kLine / 2;
        for (int64_t i = 0; i < pairs; i++, in_pos += 2) {
            int d1 = kDigit.value[in_pos[0]], d2 = kDigit.value[in_pos[1]];
            if ((d1 | d2) < 0)
                return bad_pair(in_pos[0], in_pos[1]);
            *o++ = (uint8_t)(d1 << 4 | d2);
        }
        if (pairs < kLine / 2) {
            if (in_pos < in_end)  // an odd character at the end
                return bad_pair(in_pos[0], -1);
            break;
        }
        if (in_pos >= in_end)
            in_pos = kNoLineFeed;  // the end of the text: a missing line feed
        GEN_CHECK(*in_pos++ == '\n', kInternal);
    }
    *out_length = o - out;
    return 0;
}

// decode_text on several threads for a long text: the whole lines (80 hex
// digits and a line feed) in ranges, the rest on the caller's thread.  A
// bad line is decoded again by decode_text from the start, so the report
// is the one of the first fault, as without threads.
int decode_text_threaded(const uint8_t *in, int64_t length, uint8_t *out, int64_t *out_length)
{
    const int threads = threads_for(length);
    if (threads <= 1)
        return decode_text(in, length, out, out_length);
    const int64_t lines = length / (kLine + 1);
    std::atomic<bool> bad{false};
    parallel_ranges(lines, threads, [&](int64_t first, int64_t last) {
        for (int64_t line = first; line < last; line++) {
            const uint8_t *p = in + line * (kLine + 1);
            uint8_t *o = out + line * (kLine / 2);
            int acc = 0;
            for (int i = 0; i < kLine / 2; i++) {
                const int d1 = kDigit.value[p[2 * i]], d2 = kDigit.value[p[2 * i + 1]];
                acc |= d1 | d2;
                o[i] = (uint8_t)(d1 << 4 | d2);
            }
            if (acc < 0 || p[kLine] != '\n') {
                bad.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (bad.load())
        return decode_text(in, length, out, out_length);
    int64_t rest = 0;
    const int status = decode_text(in + lines * (kLine + 1), length - lines * (kLine + 1),
                                   out + lines * (kLine / 2), &rest);
    if (status != 0)
        return status;
    *out_length = lines * (kLine / 2) + rest;
    return 0;
}

// Reads the header block and the blocks of encr_buffer (the bytes after the
// method field), encr_buffer_length bytes, into decr_buffer.
int decrypt_blocks(const gen_crypt_param_set &ps, const SetKeys &keys, bool text, const uint8_t *encr_buffer,
                   int64_t encr_buffer_length, int64_t decr_buffer_alloc, uint8_t *decr_buffer,
                   int64_t *decr_length)
{
    const int m = ps.garbage_modulus;
    Blowfish cipher;

    int64_t encr_buf_pos = text ? kHeaderBlockText : kHeaderBlock;
    GEN_CHECK(encr_buf_pos < encr_buffer_length, kInternal);
    bf_set_key(cipher, ps.tables[0], keys.header_key, keys.header_key_length);
    uint8_t header[kHeaderCryptText];
    bf_ecb<false>(cipher, encr_buffer, header, kHeaderCryptText);
    int i = 1;
    while (i < kHeaderCryptText && header[i] != ' ')
        i++;
    GEN_CHECK(i > 1 && i < 10, kInternal);
    int64_t n;
    if (read_number(header + 1, i - 1, 10, &n) != 0)
        return kInternal;

    bf_set_key(cipher, ps.tables[1], keys.block_header_key, keys.block_header_key_length);
    EcbRuns<false> data(ps.tables[2], threads_for(encr_buffer_length));
    int64_t total_length = 0;
    uint8_t block_header[600];
    uint8_t key[kMaxKey];
    int status = 0;
    do {
        // Part 1: K[0..7], then G1 bytes ending in the key length.
        int64_t pos = encr_buf_pos;
        encr_buf_pos += 8;
        if (!GEN_ASSERT(encr_buf_pos < encr_buffer_length)) {
            status = kInternal;
            break;
        }
        bf_ecb<false>(cipher, encr_buffer + pos, block_header, 8);
        int g1 = garbage1(block_header[7], m);
        int64_t header_length = 0, garbage_length = g1 + 8;
        if (!GEN_ASSERT(header_length + garbage_length < 512 + 32 + 56)) {
            status = kInternal;
            break;
        }
        pos = encr_buf_pos;
        encr_buf_pos += g1;
        if (!GEN_ASSERT(encr_buf_pos < encr_buffer_length)) {
            status = kInternal;
            break;
        }
        bf_ecb<false>(cipher, encr_buffer + pos, block_header + 8, (size_t)g1);
        int64_t value;
        if (read_number(block_header + g1 + 6, 2, 10, &value) != 0) {
            status = kInternal;
            break;
        }
        int key_length = (int)value;
        if (!GEN_ASSERT(key_length >= 16 && key_length <= 56)) {
            status = kInternal;
            break;
        }

        // Part 2: G2 bytes: garbage, K[8..k-1], the 7-digit block length.
        int g2 = garbage2(key_length, m);
        header_length = g1 + 8;
        garbage_length = g2;
        if (!GEN_ASSERT(header_length + garbage_length < 512 + 32 + 56)) {
            status = kInternal;
            break;
        }
        pos = encr_buf_pos;
        encr_buf_pos += g2;
        if (!GEN_ASSERT(encr_buf_pos < encr_buffer_length)) {
            status = kInternal;
            break;
        }
        uint8_t *part2 = block_header + header_length;
        bf_ecb<false>(cipher, encr_buffer + pos, part2, (size_t)g2);
        if (read_number(part2 + g2 - 7, 7, 10, &value) != 0) {
            status = kInternal;
            break;
        }
        int64_t exact_block_size = value;
        memcpy(key, block_header, 8);
        memcpy(key + 8, part2 + g2 - key_length + 1, (size_t)(key_length - 8));

        // Block data.
        pos = encr_buf_pos;
        encr_buf_pos += round8(exact_block_size);
        if (!GEN_ASSERT(encr_buf_pos <= encr_buffer_length) ||
            !GEN_ASSERT((total_length + exact_block_size) <= decr_buffer_alloc)) {
            status = kInternal;
            break;
        }
        data.add_key(key, key_length);
        int64_t whole = exact_block_size & ~(int64_t)7;
        data.add(encr_buffer + pos, decr_buffer + total_length, whole);
        if (whole < exact_block_size)
            data.add(encr_buffer + pos + whole, decr_buffer + total_length + whole, 8,
                     (int)(exact_block_size - whole));
        total_length += exact_block_size;
    } while (encr_buf_pos != encr_buffer_length);
    data.finish();
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(&cipher, sizeof cipher);
    OPENSSL_cleanse(block_header, sizeof block_header);
    if (status == 0)
        *decr_length = total_length;
    return status;
}

// No C++ exception leaves the library: memory that runs out inside the
// standard library (or a failure of a lock) becomes the module's status.
// Called from the catch handler of an exported operation.
int exception_status() noexcept
{
    return gen_boundary::exception_status(kNoMem, kInternal, GEN_FILE, __LINE__);
}

}  // namespace

extern "C" {

GEN_API int gen__crypt_encrypt_buffer(uint32_t method, const void *decr_buffer, int32_t decr_length,
                                      int32_t encr_buffer_alloc, void *encr_buffer, uint32_t *encr_length)
try {
    GEN_CHECK((GEN_PTR_OK(decr_buffer) || decr_length == 0) && decr_length >= 0 &&
                  GEN_PTR_OK(encr_buffer) && encr_buffer_alloc >= 0 && GEN_PTR_OK(encr_length),
              kInternal);
    if (check_method_word(method) != 0)
        return kInternal;
    const int param_set = (int)(method & GEN_CRYPT_PARAM_SET_MASK);
    SetKeys keys;
    GEN_CHECK(copy_keys(param_set, &keys), kInternal);
    const uint8_t *in = static_cast<const uint8_t *>(decr_buffer);
    uint8_t *out = static_cast<uint8_t *>(encr_buffer);
    int64_t n = 0;

    if (!(method & GEN_CRYPT_TEXT_FORM)) {
        int status = encrypt_core(method, keys, in, decr_length, encr_buffer_alloc, out, &n);
        OPENSSL_cleanse(&keys, sizeof keys);
        if (status != 0)
            return status;
        *encr_length = (uint32_t)n;
        return 0;
    }

    uint8_t *encr_buffer_temp = static_cast<uint8_t *>(GEN_MALLOC(encr_buffer_alloc > 0 ? encr_buffer_alloc : 1));
    if (!GEN_ASSERT(GEN_PTR_OK(encr_buffer_temp))) {
        OPENSSL_cleanse(&keys, sizeof keys);
        return kNoMem;
    }
    int status = encrypt_core(method, keys, in, decr_length, encr_buffer_alloc, encr_buffer_temp, &n);
    OPENSSL_cleanse(&keys, sizeof keys);
    if (status == 0) {
        // Hex of the bytes from offset 2 on, 40 bytes (80 characters) a
        // line; then the method characters over the first 4.
        int64_t approx_format_length = 2 * n + 1 + n / 80;
        int64_t chars = 2 * (n - 2);
        int64_t format_length = chars + chars / kLine;
        if (!GEN_ASSERT(approx_format_length < encr_buffer_alloc) ||
            !GEN_ASSERT(format_length <= encr_buffer_alloc)) {
            status = kInternal;
        } else {
            // Line i holds the bytes from 2 + 40 i on, at 81 i; the lines
            // are shared out to the threads in ranges.
            const int64_t bytes = n - 2, lines = (bytes + kLine / 2 - 1) / (kLine / 2);
            char *text_out = reinterpret_cast<char *>(out);
            const uint8_t *binary = encr_buffer_temp + 2;
            parallel_ranges(lines, threads_for(bytes), [=](int64_t first, int64_t last) {
                for (int64_t line = first; line < last; line++)
                    hex_line(binary, bytes, line, text_out);
            });
            memcpy(out, encr_buffer_temp, 4);
            *encr_length = (uint32_t)format_length;
        }
    }
    GEN_FREE(encr_buffer_temp);
    return status;
} catch (...) {
    return exception_status();
}

GEN_API int gen__crypt_decrypt_buffer(uint32_t method, const void *encr_buffer, int32_t encr_buffer_length,
                                      int32_t decr_buffer_alloc, void *decr_buffer, uint32_t *decr_length)
try {
    (void)method;
    GEN_CHECK(GEN_PTR_OK(encr_buffer) && encr_buffer_length >= 4 && GEN_PTR_OK(decr_buffer) &&
                  decr_buffer_alloc >= 0 && GEN_PTR_OK(decr_length),
              kInternal);
    int64_t field;
    if (read_method_field(encr_buffer, &field) != 0)
        return kInternal;
    const int param_set = (int)(field & GEN_CRYPT_PARAM_SET_MASK);
    GEN_CHECK(param_set >= 0 && param_set < 8, kInternal);
    SetKeys keys;
    GEN_CHECK(copy_keys(param_set, &keys), kInternal);
    const gen_crypt_param_set &ps = gen_crypt_param_sets[param_set];
    const uint8_t *in = static_cast<const uint8_t *>(encr_buffer);
    int64_t n = 0;
    int status;
    if (!(field & GEN_CRYPT_TEXT_FORM)) {
        status = decrypt_blocks(ps, keys, false, in + 4, encr_buffer_length - 4, decr_buffer_alloc,
                                static_cast<uint8_t *>(decr_buffer), &n);
    } else {
        uint8_t *encr_buffer_temp = static_cast<uint8_t *>(GEN_MALLOC(encr_buffer_length));
        if (!GEN_ASSERT(GEN_PTR_OK(encr_buffer_temp))) {
            OPENSSL_cleanse(&keys, sizeof keys);
            return kNoMem;
        }
        int64_t binary_length = 0;
        status = decode_text_threaded(in, encr_buffer_length, encr_buffer_temp, &binary_length);
        if (status == 0)
            status = decrypt_blocks(ps, keys, true, encr_buffer_temp + 2, binary_length - 2, decr_buffer_alloc,
                                    static_cast<uint8_t *>(decr_buffer), &n);
        GEN_FREE(encr_buffer_temp);
    }
    OPENSSL_cleanse(&keys, sizeof keys);
    if (status != 0)
        return status;
    *decr_length = (uint32_t)n;
    return 0;
} catch (...) {
    return exception_status();
}

GEN_API int gen__crypt_set_threads(int32_t count)
{
    GEN_CHECK(count >= 0, kInternal);
    g_threads.set(count);
    return 0;
}

GEN_API int32_t gen__crypt_get_threads(void)
{
    return thread_count();
}

GEN_API size_t gen_crypt_queue_limit(size_t slices)
{
    return g_queue_limit.exchange(slices, std::memory_order_relaxed);
}

GEN_API void gen_crypt_seed_thread_random(uint64_t seed)
{
    RandomState &r = t_random;
    uint64_t x = seed;
    for (auto &w : r.s)
        w = splitmix64(x);
    if ((r.s[0] | r.s[1] | r.s[2] | r.s[3]) == 0)
        r.s[0] = 1;
    r.generation = g_random_generation.load(std::memory_order_relaxed);
    r.seeded = true;
}

GEN_API int gen__crypt_encrypt_max_len(uint32_t method, int32_t input_length, int32_t *max_len)
{
    GEN_CHECK(input_length >= 0 && GEN_PTR_OK(max_len), kInternal);
    if (check_method_word(method) != 0)
        return kInternal;
    const gen_crypt_param_set &ps = gen_crypt_param_sets[method & GEN_CRYPT_PARAM_SET_MASK];
    int64_t x = ((int64_t)(input_length / 2) / ps.block_factor + 1) *
                    (ps.garbage_modulus + ps.allowance + 88) + input_length;
    int64_t y = 0;
    if (method & GEN_CRYPT_TEXT_FORM) {
        x *= 2;
        y = x / 80 + 1;
    }
    int64_t estimate = x + y + 2128;
    GEN_CHECK(estimate <= INT32_MAX, kInternal);
    *max_len = (int32_t)estimate;
    return 0;
}

GEN_API int gen__crypt_check_method(int32_t param_set, const void *encr_buffer)
{
    GEN_CHECK(GEN_PTR_OK(encr_buffer), kInternal);
    int64_t field;
    if (read_method_field(encr_buffer, &field) != 0)
        return kInternal;
    int buffer_set = (int)(field & GEN_CRYPT_PARAM_SET_MASK);
    {
        int param_set = buffer_set;  // the reader's check, with its text
        GEN_CHECK(param_set >= 0 && param_set < 8, kInternal);
    }
    return buffer_set == param_set ? 0 : kInternal;
}

int gen_crypt_probe_method(const void *encr_buffer, uint8_t *flag)
{
    GEN_CHECK(GEN_PTR_OK(encr_buffer) && GEN_PTR_OK(flag), 0);
    int64_t field;
    *flag = read_method_field(encr_buffer, &field) == 0 && (field & GEN_CRYPT_PARAM_SET_MASK) < 8;
    return 0;
}

GEN_API int gen__crypt_filler_length(int32_t used_length, int32_t *filler_length)
{
    GEN_CHECK(GEN_PTR_OK(filler_length), kInternal);
    int64_t left = 2048 - (int64_t)used_length;
    *filler_length = left < 11 ? 0 : (int32_t)left;
    return 0;
}

GEN_API int gen__crypt_create_filler(int32_t filler_length, char *buffer)
{
    GEN_CHECK(filler_length > 0, kInternal);
    GEN_CHECK(GEN_PTR_OK(buffer), kInternal);
    for (int32_t i = 0; i < filler_length; i++)
        buffer[i] = (char)('A' + random_below(26));
    buffer[filler_length] = '\0';
    return 0;
}

GEN_API int gen__crypt_set_keys(int32_t param_set, const uint8_t *header_key, int32_t header_key_length,
                                const uint8_t *block_header_key, int32_t block_header_key_length)
try {
    GEN_CHECK(param_set >= 0 && param_set < 8, kInternal);
    GEN_CHECK(GEN_OPT_PTR_OK(header_key) && GEN_OPT_PTR_OK(block_header_key), kInternal);
    GEN_CHECK(!header_key || (header_key_length >= 16 && header_key_length <= 56), kInternal);
    GEN_CHECK(!block_header_key || (block_header_key_length >= 16 && block_header_key_length <= 56), kInternal);
    init_keys();
    SetKeys defaults;
    default_set_keys(defaults, param_set);
    std::unique_lock lock(g_key_lock);
    SetKeys &k = g_keys.sets[param_set];
    if (header_key) {
        memcpy(k.header_key, header_key, (size_t)header_key_length);
        k.header_key_length = header_key_length;
    } else {
        memcpy(k.header_key, defaults.header_key, sizeof k.header_key);
        k.header_key_length = defaults.header_key_length;
    }
    if (block_header_key) {
        memcpy(k.block_header_key, block_header_key, (size_t)block_header_key_length);
        k.block_header_key_length = block_header_key_length;
    } else {
        memcpy(k.block_header_key, defaults.block_header_key, sizeof k.block_header_key);
        k.block_header_key_length = defaults.block_header_key_length;
    }
    g_keys.usable = true;
    return 0;
} catch (...) {
    return exception_status();
}

GEN_API int gen__crypt_set_string_key(const uint8_t *key)
try {
    GEN_CHECK(GEN_OPT_PTR_OK(key), kInternal);
    const uint8_t *k = key ? key : gen_crypt_default_string_key;
    GEN_CHECK(des_key_ok(k), kInternal);
    init_keys();
    std::unique_lock lock(g_key_lock);
    memcpy(g_keys.string_key, k, 8);
    g_keys.usable = true;
    return 0;
} catch (...) {
    return exception_status();
}

GEN_API int gen__crypt_read_keys_file(const char *path)
try {
    GEN_CHECK(GEN_PTR_OK(path) && GEN_NONEMPTY(path), kInternal);
    init_keys();
    KeyChanges ch{};
    int status = parse_keys_file(path, ch);
    if (status == 0) {
        // Only what the file names, over the settings in force now: a key
        // another thread set meanwhile stays.
        std::unique_lock lock(g_key_lock);
        apply_key_changes(ch, g_keys);
    }
    OPENSSL_cleanse(&ch, sizeof ch);
    return status;
} catch (...) {
    return exception_status();
}

GEN_API void gen__crypt_reset_keys(void)
try {
    init_keys();
    KeyState ks;
    default_keys(ks);
    std::unique_lock lock(g_key_lock);
    g_keys = ks;
} catch (...) {
    (void)exception_status();
}

GEN_API int crypt_encrypt_string(const char *text, char **cipher)
try {
    if (!GEN_PTR_OK(text) || !GEN_PTR_OK(cipher))
        return -1;
    *cipher = nullptr;
    size_t length = strlen(text);
    if (length == 0 || length > (size_t)INT_MAX - 8)
        return -1;
    size_t padded = (length + 7) & ~(size_t)7;
    char *area = static_cast<char *>(malloc(padded + 1));
    if (!area)
        return -3;
    *cipher = area;
    memset(area, 0, padded + 1);
    DES_key_schedule schedule;
    if (!string_key_schedule(&schedule))
        return -2;
    memcpy(area, text, length);
    for (size_t i = 0; i < padded; i += 8)
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock *>(area + i), reinterpret_cast<DES_cblock *>(area + i),
                        &schedule, DES_ENCRYPT);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return (int)padded;
} catch (...) {
    return -3;    // no reports from the string operations
}

GEN_API int crypt_decrypt_string(const char *cipher, int length, char **text)
try {
    if (!GEN_PTR_OK(cipher) || !GEN_PTR_OK(text))
        return -1;
    *text = nullptr;
    if (length < 1 || length % 8 != 0)
        return -1;
    char *area = static_cast<char *>(malloc((size_t)length + 1));
    if (!area)
        return -3;
    *text = area;
    memset(area, 0, (size_t)length + 1);
    DES_key_schedule schedule;
    if (!string_key_schedule(&schedule))
        return -2;
    for (int i = 0; i < length; i += 8) {
        DES_cblock in;
        memcpy(in, cipher + i, 8);
        DES_ecb_encrypt(&in, reinterpret_cast<DES_cblock *>(area + i), &schedule, DES_DECRYPT);
    }
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return (int)strnlen(area, (size_t)length);
} catch (...) {
    return -3;    // no reports from the string operations
}

}
