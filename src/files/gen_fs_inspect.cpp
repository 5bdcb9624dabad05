// File inspection: the byte sum of a file, the date sum of a directory's
// entries, the Base64 text of a whole file and the hexadecimal dump with a
// character column that keeps multibyte characters readable.
#include "gen/gen_fs.h"
#include "gen/gen_i18n.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "files/gen_fs_internal.h"
#include "os/gen_os.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

using gen_fs_files::file_error;

namespace {

// Opens path for reading with the reports of a failure; -1 then.
int open_reported(const char *path)
{
    int fd = gen_os::open(path, gen_os::kRead);
    if (!GEN_ASSERT(fd >= 0)) {
        // errno is taken before anything else, since the reporting calls may change it.
        int err = errno;
        GEN_FS_SYSERR("open", err);
        file_error(err, path);
    }
    return fd;
}

// The byte sum of n bytes, each a signed 8-bit value, modulo 2^32.  With
// every byte's sign bit flipped the bytes are s + 128 as unsigned values,
// whose sums the vector unit forms 16 at a time; 128 n is taken off again.
#if defined(__x86_64__) && defined(__GNUC__)
// The same 32 bytes at a time, where the processor has AVX2.
[[gnu::target("avx2")]] uint64_t byte_sum_avx2(const signed char *p, size_t n, size_t *done)
{
    // Flipping the sign bit maps -1 (0xFF) to 127 (0x7F) and -128 to 0, so the unsigned sums below
    // can take signed input.
    const __m256i flip = _mm256_set1_epi8((char)0x80);
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = _mm256_setzero_si256();
    size_t i = 0;
    // Whole blocks of 128 bytes are taken here; the caller learns through done how many bytes were
    // covered and must add the rest itself. With n below 128 nothing is read and done is 0.
    for (; i + 128 <= n; i += 128) {
        __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), flip);
        __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)), flip);
        __m256i c = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 64)), flip);
        __m256i d = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 96)), flip);
        // The difference against zero adds up 8 bytes at a time into a 64-bit lane, at most 2040
        // each, so the accumulator has no practical overflow.
        acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)),
                                                     _mm256_add_epi64(_mm256_sad_epu8(c, zero), _mm256_sad_epu8(d, zero))));
    }
    uint64_t parts[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(parts), acc);
    *done = i;
    // The subtraction may wrap below zero, which does no harm because byte_sum keeps the low 32
    // bits. For 128 bytes of -1 the lanes hold 128 * 127 = 16256, and 16256 - 16384 gives -128.
    return parts[0] + parts[1] + parts[2] + parts[3] - 128u * (uint64_t)i;
}

bool have_avx2()
{
    // The processor is asked once, on the first call; later calls read the stored answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Works in stages of falling width, each starting where the one before stopped. With AVX2, 200
// bytes split into 128 there, 64 in the SSE2 loop and 8 in the plain loop; the result is the same
// whichever stages are compiled in or supported.
uint32_t byte_sum(const signed char *p, size_t n)
{
    uint64_t total = 0;
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2()) {
        total = byte_sum_avx2(p, n, &i);
        // Pointer and length move on and i restarts at 0, because the SSE2 stage takes off 128 * i
        // for its own bytes; the AVX2 part has already removed its share.
        p += i;
        n -= i;
        i = 0;
    }
#endif
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8((char)0x80);
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), flip);
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16)), flip);
        __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 32)), flip);
        __m128i d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 48)), flip);
        acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)),
                                               _mm_add_epi64(_mm_sad_epu8(c, zero), _mm_sad_epu8(d, zero))));
    }
    uint64_t parts[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(parts), acc);
    total += parts[0] + parts[1] - 128u * (uint64_t)i;
#endif
    // Widening through int64_t keeps the sign: a byte of -1 adds 2^64 - 1, which is a subtraction
    // of one.
    for (; i < n; ++i)
        total += (uint64_t)(int64_t)p[i];
    return (uint32_t)total;
}

// Appends text to the dump area.
struct Out {
    char *buf;
    int64_t cap;
    int64_t used;
    void put(const char *s, size_t n)
    {
        // A piece that does not fit is dropped whole, so a multibyte character is never cut. The
        // strict comparison keeps one byte free for the final zero: with cap 16 and used 10, 5
        // bytes go in and 6 do not.
        if (used + (int64_t)n < cap) {
            memcpy(buf + used, s, n);
            used += (int64_t)n;
        }
    }
    void put(const char *s) { put(s, strlen(s)); }
};

// The bytes of the file from a line boundary on, with what follows the
// current line kept at hand (a multibyte character may run into the next
// line, and past a read block).
struct Window {
    // Borrowed: dump opens and closes it.
    FILE *fp;
    int block;
    std::vector<char> data;   // bytes from offset base on, with a zero after them
    size_t at = 0;            // current position in data
    size_t len = 0;
    bool eof = false;

    // Makes at least want bytes available from the current position, or
    // all there are.
    bool fill(size_t want)
    {
        while (!eof && len - at < want) {
            // The unread tail moves to the front before more is read, so the buffer does not grow
            // with the file. Pointers into data do not survive a call of fill.
            if (at > 0) {
                memmove(data.data(), data.data() + at, len - at);
                len -= at;
                at = 0;
            }
            if (data.size() < len + (size_t)block + 1)
                data.resize(len + (size_t)block + 1);
            size_t got = fread(data.data() + len, 1, (size_t)block, fp);
            len += got;
            // A short count from fread means either the end or an error, and ferror tells them
            // apart.
            if (got < (size_t)block) {
                if (ferror(fp))
                    return false;
                eof = true;
            }
        }
        if (data.size() < len + 1)
            data.resize(len + 1);
        data[len] = '\0';
        return true;
    }
};

int dump(const char *path, int64_t size, int64_t start, int64_t end, int n, char **fbuf_p, int *longest)
{
    // Only the lines asked for are written: the area is sized for them.
    int64_t last = std::min(size - 1, end);
    // Whole lines are counted, from the one holding start to the one holding last. Size 100, start
    // 20, end 50 and n 16 give last 50, first_line 1 and 3 lines.
    int64_t first_line = start / n;
    int64_t lines = size > 0 && last >= start ? last / n - first_line + 1 : 0;
    // Per line, 3n bytes go to the hexadecimal part and n to the characters; the 32 cover the
    // offset, the group gaps, the newlines and a character that overhangs the line. The example
    // above gives 3 * 96 + 16 = 304.
    int64_t actual = lines * (4 * (int64_t)n + 32) + 16;
    if (!GEN_ASSERT(actual > 0))
        return GEN_FS_NOMEM;
    char *out_buf = static_cast<char *>(GEN_MALLOC(actual));
    if (!GEN_ASSERT((out_buf) != GEN_NULLP))
        return GEN_FS_NOMEM;
    out_buf[0] = '\0';
    FILE *fp = gen__fs_fopen(path, "r", GEN_FILE, __LINE__);
    if (!fp) {
        gen__log_write("ERROR", GEN_KEY("gen_fs", 4126, "unable to open file - %s"), path);
        GEN_FREE(out_buf);
        return GEN_FS_NO_READ_OPEN;
    }
    Out out{out_buf, actual, 0};
    // Early returns inside the lambda all lead to the one place below that closes fp and frees
    // out_buf. Growing the vector in Window can throw, so the walk has to stay inside no_throw.
    int st = gen_fs_files::no_throw([&]() -> int {
        Window w{fp, n * 100, {}, 0, 0, false};
        // A character begun before the first written line may run into it:
        // the walk starts a little earlier.
        int64_t line = std::max<int64_t>(0, first_line - (16 + n - 1) / n);
        if (line > 0 && fseeko(fp, (off_t)(line * n), SEEK_SET) != 0)
            line = 0;
        int carry = 0;   // bytes of the next lines that continue a character
        for (;; ++line) {
            // The 16 bytes beyond the line let a character that begins in its last column be seen
            // whole.
            if (!w.fill((size_t)n + 16)) {
                int err = errno;
                GEN_FS_SYSERR("fread", err);
                file_error(err, path);
                return GEN_FS_READ;
            }
            int64_t offset = line * n;
            int have = (int)std::min<size_t>((size_t)n, w.len - w.at);
            // Stops at the end of the file or at the first line that begins after end. Lines are
            // not trimmed to the range: start 20 and end 50 with n 16 show bytes 16 to 63.
            if (have == 0 || offset > end)
                break;
            const char *p = w.data.data() + w.at;
            // Lines before start are still walked, because carry must be right when the first
            // written line begins.
            bool written = offset + n - 1 >= start;
            int64_t line_start = out.used;
            if (written) {
                char tmp[32];
                snprintf(tmp, sizeof tmp, "%7d  ", (int)offset);
                out.put(tmp);
                // For n = 16 a gap follows the 8th and the 16th byte. For n = 1 the group is 0,
                // and the test below then prevents a division by zero.
                int group = n / 2;
                for (int k = 1; k <= n; ++k) {
                    if (k <= have) {
                        snprintf(tmp, sizeof tmp, "%02X ", (unsigned char)p[k - 1]);
                        out.put(tmp, 3);
                    } else {
                        // Blanks stand in for absent bytes on a short last line, so its character
                        // column stays aligned.
                        out.put("   ", 3);
                    }
                    if (group > 0 && k % group == 0)
                        out.put("  ", 2);
                }
            }
            for (int k = 0; k < have;) {
                if (carry > 0) {
                    if (written)
                        out.put(".", 1);
                    --carry;
                    ++k;
                    continue;
                }
                int l = gen__i18n_mbLen(p + k);
                size_t avail = w.len - w.at - (size_t)k;
                // The character is written whole on the line where it begins, and its bytes on the
                // next line show as dots. A 3-byte character at k = 15 with n = 16 moves k to 18
                // and leaves carry at 2. One cut off by the end of the file is handled as single
                // bytes.
                if (l >= 2 && (size_t)l <= avail) {
                    if (written)
                        out.put(p + k, (size_t)l);
                    k += l;
                    if (k > have)
                        carry = k - have;
                    continue;
                }
                unsigned char c = (unsigned char)p[k];
                if (written) {
                    // Control bytes such as tabs and newlines become dots, so they cannot break
                    // the layout.
                    char ch = c >= 128 || c < 32 ? '.' : (char)c;
                    out.put(&ch, 1);
                }
                ++k;
            }
            if (written) {
                out.put("\n", 1);
                // The blank line depends on the line's number in the file, not in the output, so
                // the grouping is the same for any start. It is written before the length is
                // taken, so longest counts bytes including these newlines.
                if (line % 8 == 7)
                    out.put("\n", 1);
                *longest = std::max(*longest, (int)(out.used - line_start));
            }
            w.at += (size_t)have;
        }
        return 0;
    });
    gen__fs_fclose(fp, GEN_FILE, __LINE__);
    // On failure the area is freed and *fbuf_p stays as it was; on success the area passes to the
    // caller.
    if (st != 0) {
        GEN_FREE(out_buf);
        *longest = 0;
        return st;
    }
    out_buf[std::min(out.used, actual - 1)] = '\0';
    *fbuf_p = out_buf;
    return 0;
}

}  // namespace

extern "C" {

// Adds up the file's bytes as signed values modulo 2^32, block by block: a file holding the single
// byte 0xFF gives 4294967295, an empty one 0. *sum is written on success alone.
GEN_API int gen__fs_file_checksum(const char *path, uint32_t *sum)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(sum), GEN_FS_INTERNAL);
    int fd = open_reported(path);
    if (fd < 0)
        return GEN_FS_NO_READ_OPEN;
    constexpr int64_t kBlock = 65536;
    // The block frees itself on each return, but fd does not and has to be closed on each path.
    std::unique_ptr<signed char[]> mem(new (std::nothrow) signed char[kBlock]);
    if (!GEN_ASSERT((mem.get()) != GEN_NULLP)) {
        gen_os::close(fd);
        return GEN_FS_NOMEM;
    }
    uint32_t total = 0;
    for (;;) {
        int64_t actual = gen_os::read_full(fd, mem.get(), kBlock);
        if (actual == 0)
            break;
        if (actual < 0) {
            int err = errno;
            (void)GEN_ASSERT(actual == 0);
            GEN_FS_SYSERR("read", err);
            gen_os::close(fd);
            return GEN_FS_READ;
        }
        total += byte_sum(mem.get(), (size_t)actual);
    }
    gen_os::close(fd);
    *sum = total;
    return 0;
}

GEN_API int gen__fs_get_dir_datesum(const char *path, int32_t *datesum_p)
{
    // Set before the arguments are checked, so a caller that ignores the status finds -1 after a
    // failure.
    if (GEN_PTR_OK(datesum_p))
        *datesum_p = -1;
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(datesum_p), GEN_UNIX_INTERNAL);
    int result = 0;
    GEN_PASS(gen__unix_path_is_dir(path, &result));
    if (result != 2) {
        *datesum_p = 0;
        return 0;
    }
    char **list = nullptr;
    int num = 0;
    // The list belongs to this function from here on, which is why the loop leaves with break and
    // not with return.
    GEN_PASS(gen__fs_dir(path, "*", &list, &num, GEN_FS_DIR_ALL));
    uint32_t total = 0;
    int st = 0;
    for (int i = 0; i < num; ++i) {
        char full[1100];
        snprintf(full, sizeof full, "%s/%s", path, list[i]);
        int64_t a = 0, m = 0, c = 0;
        // The entry's own time: a link is not followed.
        if (!gen_os::stat_times(full, false, &a, &m, &c)) {
            if (errno == ENOENT)
                continue;   // gone since it was listed
            int err = errno;
            int status = -1;
            (void)GEN_ASSERT(status == 0);
            GEN_FS_SYSERR("stat", err);
            file_error(err, full);
            st = GEN_FS_NO_STAT;
            break;
        }
        // Unsigned addition wraps without undefined behaviour, and the order of the listing has no
        // influence on the sum.
        total += (uint32_t)m;
    }
    gen__str_list_text_free(list, num);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    *datesum_p = (int32_t)total;
    return 0;
}

GEN_API int gen__fs_encode64(const char *path, char **encoded_file_p)
{
    GEN_CHECK(GEN_PTR_OK(encoded_file_p), GEN_FS_INTERNAL);
    *encoded_file_p = nullptr;
    GEN_CHECK(GEN_PTR_OK(path), GEN_FS_INTERNAL);
    int size = gen__fs_file_size(path);
    if (size == -1) {
        gen__log_write("INTERNAL", GEN_KEY("gen_fs", 4452, "File %s does not exist"), path);
        return GEN_FS_NO_READ_OPEN;
    }
    // An empty file yields an allocated empty string, not a null pointer, so the caller can treat
    // both cases alike.
    if (size == 0) {
        *encoded_file_p = static_cast<char *>(GEN_CALLOC(1, 1));
        if (!GEN_ASSERT((*encoded_file_p) != GEN_NULLP))
            return GEN_FS_NOMEM;
        return 0;
    }
    if (!GEN_ASSERT(size > 0))
        return GEN_FS_NOMEM;
    char *file_str = static_cast<char *>(GEN_CALLOC(size, 1));
    if (!GEN_ASSERT((file_str) != GEN_NULLP))
        return GEN_FS_NOMEM;
    int fd = open_reported(path);
    if (fd < 0) {
        GEN_FREE(file_str);
        return GEN_FS_NO_READ_OPEN;
    }
    int64_t actual = gen_os::read_full(fd, file_str, size);
    // A file that shrank after its size was taken gives a short read, which counts as a failure.
    // errno means something only for a negative result, so EIO stands in otherwise.
    if (!GEN_ASSERT(actual == size)) {
        int err = actual < 0 ? errno : EIO;
        GEN_FS_SYSERR("read", err);
        file_error(err, path);
        gen_os::close(fd);
        GEN_FREE(file_str);
        return GEN_FS_READ;
    }
    gen_os::close(fd);
    // The size is passed along because the content may hold zero bytes and file_str has no
    // terminator.
    int st = gen__str_encode64(file_str, encoded_file_p, size);
    GEN_FREE(file_str);
    if (st != 0) {
        GEN_TRACE();
        *encoded_file_p = nullptr;
        return st;
    }
    return 0;
}

GEN_API int gen__fs_binary_dump(const char *path, int start, int end, int per_line, char **fbuf_p,
                                int *max_line_length_p)
{
    GEN_CHECK(GEN_PTR_OK(path) && GEN_PTR_OK(fbuf_p) &&
                  GEN_PTR_OK(max_line_length_p),
              GEN_FS_INTERNAL);
    *max_line_length_p = 0;
    if (start < 0)
        start = 0;
    // INT_MAX stands for no upper limit; dump cuts it down to the last byte of the file.
    if (end < 0)
        end = INT_MAX;
    // dump divides by this value and sizes its lines by it, so it must be 1 to 16: 0 becomes 1,
    // while -1 and 20 both become 16.
    if (per_line < 0 || per_line > 16)
        per_line = 16;
    else if (per_line == 0)
        per_line = 1;
    int size = gen__fs_file_size(path);
    if (size < 0) {
        gen__log_write("ERROR", GEN_KEY("gen_fs", 4112, "file not found - %s"), path);
        return GEN_FS_NO_SIZE;
    }
    GEN_PASS(dump(path, size, start, end, per_line, fbuf_p, max_line_length_p));
    return 0;
}

}  // extern "C"
