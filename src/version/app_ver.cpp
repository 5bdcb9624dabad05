// The version texts: short version, build line, product line, full title
// and the about box, composed from the version record.
#include "app/app_ver.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "gen/gen_ver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

#define K_COPYRIGHT_EXT   GEN_KEY("app_ver", 371, "Copyright (c) 1990-2026")
#define K_RIGHTS_EXT      GEN_KEY("app_ver", 371, "All rights reserved.")
#define K_COPYRIGHT       GEN_KEY("app_ver", 376, "Copyright (c) 1990-2026")
#define K_RIGHTS          GEN_KEY("app_ver", 376, "All rights reserved.")
#define K_VERSION         GEN_KEY("app_ver", 383, "Version %d.%d%s")
#define K_OS_LABEL        GEN_KEY("app_ver", 408, "Operating System:")
#define K_VIEWER          GEN_KEY("app_ver", 541, "Job Viewer")
// app__ver_get_full_version_title passes the arguments in this order: product, major and minor
// number, patch text, system name, build number, then the date and time parts. A translated text
// must keep the same conversions.
#define K_FULL_TITLE      GEN_KEY("app_ver", 547, "Ombra %s System Version %d.%d%s for %s\nBuild number %d was created on %2s %3s %4d at %02d:%02d:%02d\n")

constexpr int kText = GEN_APP_VER_TEXT;

char copyrights_extension[501] = "";
char g_os_info[kText] = "";
// Set only after g_os_info has been filled, so a failed query is tried again on the next call.
bool g_os_info_built = false;
// Result buffer of app__ver_get_product, which returns its address. The next call overwrites the
// text, so a caller that needs it longer must copy it.
char g_product[4 * kText] = "";

app_ver_title_fn g_title_of = nullptr;
char g_maker[kText] = "Ombra";
char g_picture[kText] = "";

// Formats into dst, which holds cap bytes.  A longer result is reported and
// cut at a character boundary.
GEN_PRINTF(3, 4) void put(char *dst, int cap, const char *fmt, ...)
{
    // The first pass formats into this buffer and also yields the full length. Only a result that
    // does not fit here is formatted a second time, on the heap.
    char local[kText * 4];
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (len < 0) {
        dst[0] = '\0';
        return;
    }
    const char *text = local;
    char *big = nullptr;
    if (len >= (int)sizeof local) {
        // One byte more than the length, for the terminator. If the allocation fails, text still
        // points at the cut result in local, so dst is filled all the same.
        big = static_cast<char *>(GEN_MALLOC((int64_t)len + 1));
        if (GEN_PTR_OK(big)) {
            // The first vsnprintf has used up the argument list, so it must be started again
            // before the second pass.
            va_start(ap, fmt);
            vsnprintf(big, (size_t)len + 1, fmt, ap);
            va_end(ap);
            text = big;
        }
    }
    (void)GEN_ASSERT(len < cap);
    gen__str_ncpy(dst, text, cap - 1);
    if (big)
        GEN_FREE(big);
}

// The texts point into the version record and into the build date buffers, not to copies, so they
// change with the next set or build date call. The zero defaults matter: a number whose text has
// no digits is not written by gen__ver_get_version and stays 0.
struct Version {
    const char *major = "", *minor = "", *local = "", *patch = "";
    int major_n = 0, minor_n = 0, local_n = 0;
    const char *day = "", *month = "";
    int year = 0, hours = 0, minutes = 0, seconds = 0;
};

Version version()
{
    Version v;
    (void)gen__ver_get_version(&v.major, &v.minor, &v.local, nullptr, nullptr, &v.major_n,
                               &v.minor_n, &v.local_n);
    (void)gen__ver_get_patch_id(&v.patch);
    (void)gen__ver_get_build_date(&v.day, &v.month, &v.year, &v.hours, &v.minutes, &v.seconds);
    return v;
}

// A failed query is traced and answered with an empty text, so callers can pass the result
// straight to a "%s".
const char *os_name()
{
    const char *name = "";
    if (gen__unix_get_os_name(&name) != 0) {
        GEN_TRACE();
        return "";
    }
    return name;
}

}  // namespace

extern "C" {

GEN_API int app__ver_set_version(const char *asc_ver_major, const char *asc_ver_minor,
                                 const char *asc_ver_local, const char *asc_ver_date,
                                 const char *asc_ver_time)
{
    return gen__ver_set_version(asc_ver_major, asc_ver_minor, asc_ver_local, asc_ver_date,
                                asc_ver_time);
}

GEN_API int app__ver_get_version(const char **major_p, const char **minor_p, const char **local_p,
                                 const char **date_p, const char **time_p, int *major_n,
                                 int *minor_n, int *local_n)
{
    return gen__ver_get_version(major_p, minor_p, local_p, date_p, time_p, major_n, minor_n,
                                local_n);
}

GEN_API int app__ver_get_patch_id(const char **patch_p)
{
    GEN_CHECK(GEN_PTR_OK(patch_p), GEN_APP_VER_INTERNAL);
    return gen__ver_get_patch_id(patch_p);
}

GEN_API int app__ver_set_copyrights_extension(const char *text)
{
    GEN_COPY_FIELD(copyrights_extension, text);
    return 0;
}

GEN_API int app__ver_get_os_name(const char **name_p)
{
    return gen__unix_get_os_name(name_p);
}

GEN_API int app__ver_get_os(const char **name_p)
{
    GEN_CHECK(GEN_PTR_OK(name_p), GEN_APP_VER_INTERNAL);
    int st = app__ver_get_os_name(name_p);
    if (st != 0)
        GEN_TRACE();
    return st;
}

// The text is queried once and kept in g_os_info. Later calls return the same pointer without
// asking the system again.
GEN_API int app__ver_get_os_info(const char **name_p)
{
    GEN_CHECK(GEN_PTR_OK(name_p), GEN_APP_VER_INTERNAL);
    if (!g_os_info_built) {
        const char *info = nullptr;
        int st = gen__unix_get_os_info(&info);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
        put(g_os_info, kText, "%s", info);
        g_os_info_built = true;
    }
    *name_p = g_os_info;
    return 0;
}

GEN_API int app__ver_set_product_info(app_ver_title_fn title_of, const char *maker,
                                      const char *picture)
{
    // The title function is replaced even by null, which brings back the built-in title. A null
    // maker or picture instead keeps the value set before.
    g_title_of = title_of;
    if (GEN_PTR_OK(maker))
        GEN_COPY_FIELD(g_maker, maker);
    if (GEN_PTR_OK(picture))
        GEN_COPY_FIELD(g_picture, picture);
    return 0;
}

GEN_API const char *app__ver_get_title(int kind)
{
    // Falls back to "Ombra" both when no title function is set and when it returns no usable text
    // for this kind.
    const char *t = g_title_of ? g_title_of(kind) : nullptr;
    return GEN_PTR_OK(t) ? t : "Ombra";
}

// Each output is optional and skipped when its pointer is null. Each text buffer that is passed
// must hold kText bytes, because put is told that capacity whatever the caller really has.
GEN_API int app__ver_get_about_info(int *major_n, char *version_p, char *os, char *build,
                                    char *title, char *maker, const char *title_override,
                                    void **further)
{
    Version v = version();
    if (GEN_PTR_OK(title)) {
        if (GEN_PTR_OK(title_override))
            put(title, kText, "%s", title_override);
        else
            put(title, kText, "%s", app__ver_get_title(2));
    }
    if (GEN_PTR_OK(major_n))
        *major_n = v.major_n;
    // The patch text brings its own leading blank, so the format has none before it: 17, 4 and "
    // Update 2" give "17.4 Update 2".
    if (GEN_PTR_OK(version_p))
        put(version_p, kText, "%d.%d%s", v.major_n, v.minor_n, v.patch);
    // With local "p001" and date "05Mar24" this gives "Build p001,  05 Mar 2024, 64bit enabled".
    if (GEN_PTR_OK(build))
        put(build, kText, "Build %s,  %2s %3s %4d, %s", v.local, v.day, v.month, v.year, "64bit enabled");
    if (GEN_PTR_OK(os))
        put(os, kText, "%s", os_name());
    if (GEN_PTR_OK(maker))
        put(maker, kText, "%s", g_maker);
    if (GEN_PTR_OK(further))
        *further = nullptr;
    return 0;
}

GEN_API int app__ver_show_about_dialog(const char *title_override, app_ver_dialog_fn dialog)
{
    GEN_CHECK(GEN_PTR_OK(dialog), GEN_APP_VER_INTERNAL);
    char version_p[kText], os[kText], build[kText], title[kText], maker[kText];
    int major_n = 0;
    int st = app__ver_get_about_info(&major_n, version_p, os, build, title, maker, title_override,
                                     nullptr);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    char copyright[kText * 2];
    if (copyrights_extension[0] != '\0')
        put(copyright, (int)sizeof copyright, "%s %s %s\n%s", gen__nls_nlst(K_COPYRIGHT_EXT), maker,
            gen__nls_nlst(K_RIGHTS_EXT), copyrights_extension);
    else
        put(copyright, (int)sizeof copyright, "%s %s %s", gen__nls_nlst(K_COPYRIGHT), maker, gen__nls_nlst(K_RIGHTS));
    // Read again because the about information gives only the major number and a finished text,
    // while the translated format needs the separate parts.
    Version v = version();
    char version_text[kText], details[kText * 3];
    put(version_text, (int)sizeof version_text, gen__nls_nlst(K_VERSION), v.major_n, v.minor_n, v.patch);
    put(details, (int)sizeof details, "<p>%s %s<br>%s<br></p>", gen__nls_nlst(K_OS_LABEL), os, build);
    // Four of these texts are local buffers, valid only until this function returns, so the dialog
    // must copy what it keeps.
    st = dialog(g_picture, title, version_text, copyright, details);
    if (st != 0)
        GEN_TRACE();
    return st;
}

// Builds the product line from the title and the parts chosen by mask: 1 version, 2 patch, 4 build
// date and time, 8 system name. Mask 0 gives the title alone. With version 17.4, date "05Mar24"
// and time "123456", mask 5 adds " 17.4 05/Mar/2024 at 12:34:56" to the title.
GEN_API const char *app__ver_get_product(int mask)
{
    // A negative mask stands for 9, that is 8 + 1: version and system name.
    if (mask < 0)
        mask = 9;
    Version v = version();
    char part[kText];
    put(g_product, (int)sizeof g_product, "%s", app__ver_get_title(2));
    // Appends at the current end of g_product and offers only the room that is left, less one byte
    // for the terminator.
    auto append = [](const char *text) {
        size_t have = strlen(g_product);
        gen__str_ncpy(g_product + have, text, (int)(sizeof g_product - 1 - have));
    };
    if (mask & 1) {
        put(part, (int)sizeof part, " %s.%s", v.major, v.minor);
        append(part);
    }
    if (mask & 2) {
        put(part, (int)sizeof part, " %s", v.patch);
        append(part);
    }
    if (mask & 4) {
        put(part, (int)sizeof part, " %2s/%3s/%4d at %02d:%02d:%02d", v.day, v.month, v.year, v.hours, v.minutes,
            v.seconds);
        append(part);
    }
    if (mask & 8) {
        put(part, (int)sizeof part, " %s", os_name());
        append(part);
    }
    return g_product;
}

GEN_API int app__ver_get_full_version_title(const char *name, char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), GEN_APP_VER_INTERNAL);
    // The view-only capability wins over the name given by the caller. Otherwise name is used as a
    // message key, and a null name leaves the product part empty.
    const char *product = (gen__ver_get_capability() & GEN_VER_VIEW_ONLY) ? gen__nls_nlst(K_VIEWER)
                          : GEN_PTR_OK(name)                             ? gen__nls_nlst(name)
                                                                         : "";
    Version v = version();
    put(dst, kText, gen__nls_nlst(K_FULL_TITLE), product, v.major_n, v.minor_n, v.patch, os_name(), v.local_n,
        v.day, v.month, v.year, v.hours, v.minutes, v.seconds);
    return 0;
}

GEN_API int app__ver_is_view_only(void)
{
    // The comparison turns the masked bit into 0 or 1, whatever position the bit has in the word.
    return (gen__ver_get_capability() & GEN_VER_VIEW_ONLY) != 0;
}

GEN_API int app__ver_is_direct_access(void)
{
    return (gen__ver_get_capability() & GEN_VER_DIRECT_ACCESS) != 0;
}

GEN_API int app__ver_is_normal_version(void)
{
    return (gen__ver_get_capability() & GEN_VER_NORMAL) != 0;
}

GEN_API void app__ver_set_capability_version(uint32_t mask)
{
    gen__ver_set_capability(mask);
}

GEN_API void app__ver_add_capability_version(uint32_t mask)
{
    gen__ver_add_capability(mask);
}

GEN_API void app__ver_remove_capability_version(uint32_t mask)
{
    gen__ver_remove_capability(mask);
}

GEN_API uint32_t app__ver_get_capability_version(void)
{
    return gen__ver_get_capability();
}

}  // extern "C"
