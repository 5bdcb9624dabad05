// Conversion between EUC-JP (the installation's Japanese files) and
// Shift_JIS (the Japanese process): the arithmetic mapping of JIS X 0208
// and half-width katakana.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "memory/gen_mem_internal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kKeepBelow = 50000;   // the work buffer is given back above this

unsigned char *g_work = nullptr;
int64_t g_work_alloc = 0;

// Room for need bytes in the work buffer.
bool work_room(int64_t need)
{
    if (need <= g_work_alloc)
        return true;
    int64_t want = need + std::max<int64_t>(need, std::min<int64_t>(2 * g_work_alloc, GEN_GROWTH_MAX_STEP));
    void *_new_buf = GEN_MALLOC(want);
    if (!GEN_ASSERT(GEN_PTR_OK(_new_buf)))
        return false;
    if (g_work)
        GEN_FREE(g_work);
    g_work = static_cast<unsigned char *>(_new_buf);
    g_work_alloc = want;
    return true;
}

void give_back_work()
{
    if (g_work_alloc > kKeepBelow) {
        GEN_FREE(g_work);
        g_work = nullptr;
        g_work_alloc = 0;
    }
}

// EUC-JP to Shift_JIS; returns the bytes written to out (at most n).
size_t euc_to_sjis(const unsigned char *in, size_t n, unsigned char *out)
{
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = in[i];
        if (c >= 0xA1 && c <= 0xFE) {
            if (i + 1 >= n)
                break;  // cut by the end: the text ends here
            unsigned char d = in[++i];
            if (d >= 0xA1 && d <= 0xFE) {
                int j1 = c - 0x80, j2 = d - 0x80;
                out[o++] = (unsigned char)((j1 + 1) / 2 + (j1 < 0x5F ? 0x70 : 0xB0));
                out[o++] = (unsigned char)((j1 & 1) ? (j2 < 0x60 ? j2 + 0x1F : j2 + 0x20) : j2 + 0x7E);
            } else {
                out[o++] = c;
                out[o++] = d;
            }
        } else if (c == 0x8E) {
            if (i + 1 >= n)
                break;
            unsigned char d = in[++i];
            if (d >= 0xA1 && d <= 0xDF) {
                out[o++] = d;
            } else {
                out[o++] = c;
                out[o++] = d;
            }
        } else {
            out[o++] = c;
        }
    }
    return o;
}

// Shift_JIS to EUC-JP; returns the bytes written to out (at most 2n).
size_t sjis_to_euc(const unsigned char *in, size_t n, unsigned char *out)
{
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = in[i];
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) {
            if (i + 1 >= n)
                break;
            unsigned char d = in[++i];
            if (d >= 0x40 && d <= 0xFC) {
                int j1 = (c - (c < 0xA0 ? 0x70 : 0xB0)) * 2 - (d < 0x9F ? 1 : 0);
                int j2 = d - (d < 0x80 ? 0x1F : d < 0x9F ? 0x20 : 0x7E);
                out[o++] = (unsigned char)(j1 + 0x80);
                out[o++] = (unsigned char)(j2 + 0x80);
            } else {
                out[o++] = c;
                out[o++] = d;
            }
        } else if (c >= 0xA1 && c <= 0xDF) {
            out[o++] = 0x8E;
            out[o++] = c;
        } else {
            out[o++] = c;
        }
    }
    return o;
}

int convert(const char *in_str, char **out_str_p, bool to_native)
{
    const char *text = in_str ? in_str : "";
    size_t n = strlen(text);
    GEN_CHECK(work_room(2 * (int64_t)n + 1), GEN_NLS_INTERNAL);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t len = to_native ? euc_to_sjis(in, n, g_work) : sjis_to_euc(in, n, g_work);
    g_work[len] = '\0';
    char *out = static_cast<char *>(GEN_MALLOC((int64_t)len + 1));
    if (!GEN_ASSERT(out != GEN_NULLP)) {
        give_back_work();
        return GEN_NLS_INTERNAL;
    }
    memcpy(out, g_work, len + 1);
    give_back_work();
    *out_str_p = out;
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__nls_global2native(const char *in_str, char **out_str_p)
{
    GEN_CHECK((GEN_PTR_OK(in_str) || in_str == GEN_NULLP) && GEN_PTR_OK(out_str_p), GEN_NLS_INTERNAL);
    GEN_CHECK(!gen__nls_native_encoding(), GEN_NLS_INTERNAL);
    return convert(in_str, out_str_p, true);
}

GEN_API int gen__nls_native2global(const char *in_str, char **out_str_p)
{
    GEN_CHECK((GEN_PTR_OK(in_str) || in_str == GEN_NULLP) && GEN_PTR_OK(out_str_p), GEN_NLS_INTERNAL);
    GEN_CHECK(!gen__nls_native_encoding(), GEN_NLS_INTERNAL);
    return convert(in_str, out_str_p, false);
}

GEN_API int gen__nls_euc2sjis(const char *in_str, char **out_str_p)
{
    GEN_CHECK((GEN_PTR_OK(in_str) || in_str == GEN_NULLP) && GEN_PTR_OK(out_str_p), GEN_NLS_INTERNAL);
    return convert(in_str, out_str_p, true);
}

}  // extern "C"
