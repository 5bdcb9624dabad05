// The version record: five texts of the host's build, the patch identifier
// and the capability word.
#include "gen/gen_log.h"
#include "gen/gen_ver.h"
#include "os/gen_os.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>

namespace {

// gen__ver_get_version hands out the addresses of these buffers, so a later gen__ver_set_version
// changes the text that earlier callers still point to.
char app_ver_major[20] = "";
char app_ver_minor[20] = "";
char app_ver_local[20] = "";
char app_ver_date[20] = "";
char app_ver_time[20] = "";

// The leading blank belongs to the text: callers put it directly after the minor number.
constexpr const char kPatchId[] = " Update 2";

uint32_t g_capability = 0;

// The integer at the start of text, as "%d" reads it; false (and *value
// untouched) when the text holds no number or one outside 32 bits.
bool read_int(const char *text, int *value)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        ++p;
    // A sign may stand before the number, but a digit must follow it at once, so "-" and "- 5" are
    // refused here before strtoll sees them.
    const char *digits = p + (*p == '+' || *p == '-');
    if (!isdigit((unsigned char)*digits))
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise look like a failure.
    errno = 0;
    char *end = nullptr;
    // Reading stops at the first character that is no digit, so "12b" gives 12.
    long long v = strtoll(p, &end, 10);
    if (!GEN_ASSERT(errno != ERANGE && v >= INT_MIN && v <= INT_MAX))
        return false;
    *value = (int)v;
    return true;
}

// The two-digit number at text[at..at+1] as "%2d" reads it (blanks before
// the digits count toward the width); 0 when there is none.
int two_digits(const char *text, size_t at)
{
    size_t n = strlen(text);
    if (at >= n)
        return 0;
    // Cut to two characters so that the digits behind them are not read as well: from "093015" at
    // 2 this takes "30". At the last character of the text only one is left.
    char part[3] = {text[at], at + 1 < n ? text[at + 1] : '\0', '\0'};
    int v = 0;
    return read_int(part, &v) ? v : 0;
}

// gen__ver_get_build_date refills these buffers on each call and returns pointers to them.
char g_day[3] = "";
char g_month[4] = "";

}  // namespace

extern "C" {

GEN_API int gen__ver_set_version(const char *asc_ver_major, const char *asc_ver_minor,
                                 const char *asc_ver_local, const char *asc_ver_date,
                                 const char *asc_ver_time)
{
    GEN_COPY_FIELD(app_ver_major, asc_ver_major);
    GEN_COPY_FIELD(app_ver_minor, asc_ver_minor);
    GEN_COPY_FIELD(app_ver_local, asc_ver_local);
    GEN_COPY_FIELD(app_ver_date, asc_ver_date);
    GEN_COPY_FIELD(app_ver_time, asc_ver_time);
    return 0;
}

// Null outputs are skipped. A number is written only when its text starts with one, so callers
// should set a start value first.
GEN_API int gen__ver_get_version(const char **major_p, const char **minor_p, const char **local_p,
                                 const char **date_p, const char **time_p, int *major_n,
                                 int *minor_n, int *local_n)
{
    if (GEN_PTR_OK(major_p))
        *major_p = app_ver_major;
    if (GEN_PTR_OK(minor_p))
        *minor_p = app_ver_minor;
    if (GEN_PTR_OK(local_p))
        *local_p = app_ver_local;
    if (GEN_PTR_OK(date_p))
        *date_p = app_ver_date;
    if (GEN_PTR_OK(time_p))
        *time_p = app_ver_time;
    if (GEN_PTR_OK(major_n))
        (void)read_int(app_ver_major, major_n);
    if (GEN_PTR_OK(minor_n))
        (void)read_int(app_ver_minor, minor_n);
    if (GEN_PTR_OK(local_n))
        (void)read_int(app_ver_local, local_n);
    return 0;
}

GEN_API int gen__ver_get_patch_id(const char **patch_p)
{
    GEN_CHECK(GEN_PTR_OK(patch_p), GEN_VER_INTERNAL);
    *patch_p = kPatchId;
    return 0;
}

GEN_API void gen__ver_set_capability(uint32_t mask)
{
    g_capability = mask;
}

GEN_API void gen__ver_add_capability(uint32_t mask)
{
    g_capability |= mask;
}

GEN_API void gen__ver_remove_capability(uint32_t mask)
{
    g_capability &= ~mask;
}

GEN_API uint32_t gen__ver_get_capability(void)
{
    return g_capability;
}

GEN_API int gen__ver_get_build_date(const char **day, const char **month, int *year, int *hours,
                                    int *minutes, int *seconds)
{
    // DDMonYY: two-digit day, English month abbreviation, two-digit year.
    size_t n = strlen(app_ver_date);
    // The lengths are held to what the date really has, so a short or empty date gives short or
    // empty parts. "05Mar24" gives "05" and "Mar"; "05M" gives "05" and "M".
    size_t d = n < 2 ? n : 2;
    memcpy(g_day, app_ver_date, d);
    g_day[d] = '\0';
    size_t m = n > 2 ? (n - 2 < 3 ? n - 2 : 3) : 0;
    memcpy(g_month, app_ver_date + d, m);
    g_month[m] = '\0';
    if (GEN_PTR_OK(day))
        *day = g_day;
    if (GEN_PTR_OK(month))
        *month = g_month;
    if (GEN_PTR_OK(year)) {
        // Years below 90 belong to 2000, the others to 1900: 24 gives 2024 and 95 gives 1995. A
        // date without year digits at position 5 gives year 0 only if it ends before them.
        int yy = two_digits(app_ver_date, 5);
        *year = n > 5 ? (yy < 90 ? yy + 2000 : yy + 1900) : 0;
    }
    // The time is read as HHMMSS without separators: "093015" gives 9, 30 and 15.
    if (GEN_PTR_OK(hours))
        *hours = two_digits(app_ver_time, 0);
    if (GEN_PTR_OK(minutes))
        *minutes = two_digits(app_ver_time, 2);
    if (GEN_PTR_OK(seconds))
        *seconds = two_digits(app_ver_time, 4);
    return 0;
}

GEN_API const char *gen__ver_library_version(void)
{
    return GEN_VERSION_STRING;
}

GEN_API const char *gen__ver_data_dir(void)
{
    // Found once; <prefix>/<libdir>/libgen.so.1 -> <prefix>/share/gen.
    static char dir[4096] = "";
    static std::once_flag once;
    std::call_once(once, [] {
        char lib[4096];
        // The built-in directory is stored first, so each early return below leaves a usable
        // answer.
        snprintf(dir, sizeof dir, "%s", GEN_SHARE_DIR);
        if (!gen_os::library_path(lib, sizeof lib))
            return;
        // Cuts the file name, then the library directory: "/opt/gen/lib/libgen.so.1" becomes
        // "/opt/gen/lib" and then "/opt/gen".
        for (int up = 0; up < 2; ++up) {
            char *slash = strrchr(lib, '/');
            if (!slash)
                return;
            *slash = '\0';
        }
        char candidate[sizeof lib + sizeof GEN_SHARE_RELATIVE + 1];
        snprintf(candidate, sizeof candidate, "%s/%s", lib, GEN_SHARE_RELATIVE);
        gen_os::FileStat st;
        // The directory found next to the library replaces the built-in one only if it exists as a
        // directory and fits into dir with its terminator.
        if (gen_os::stat(candidate, &st) && st.kind == gen_os::Kind::dir && strlen(candidate) < sizeof dir)
            memcpy(dir, candidate, strlen(candidate) + 1);
    });
    return dir;
}

}  // extern "C"
