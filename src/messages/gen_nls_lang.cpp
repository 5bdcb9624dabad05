// Languages, encodings and the paths of language resources; the language
// initialisation of the library.
#include "gen/gen_i18n.h"
#include "gen/gen_log.h"
#include "gen/gen_map.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_ombra.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "containers/gen_map_internal.h"
#include "strings/gen_str_internal.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

struct Language {
    const char *dir;      // directory name under all/lang
    const char *locale;   // the suite's locale name
    const char *runtime;  // the glibc locale of its encoding
    const char *xml;      // XML name of its encoding
};

// The index in this table is the language number that gen__nls_lang gives and gen__nls_set_lang
// takes, and other code here tests it as a bare number (1, 3, 11), so the order of the rows must
// not change.
constexpr Language kLanguages[12] = {
    {"C", "english", "C", "ISO-8859-1"},
    {"ja", "jpn", "ja_JP.SJIS", "Shift_JIS"},
    {"tw", "taiwan", "zh_TW.BIG5", "Big5"},
    {"gb", "chinese-simplified", "zh_CN.GBK", "GB2312"},
    {"ko", "kor", "ko_KR.EUC-KR", "EUC-KR"},
    {"gr", "deu", "de_DE.ISO-8859-1", "ISO-8859-1"},
    {"fr", "fra", "fr_FR.ISO-8859-1", "ISO-8859-1"},
    {"it", "ita", "it_IT.ISO-8859-1", "ISO-8859-1"},
    {"sp", "esp", "es_ES.ISO-8859-1", "ISO-8859-1"},
    {"du", "nld", "nl_NL.ISO-8859-1", "ISO-8859-1"},
    {"sw", "sve", "sv_SE.ISO-8859-1", "ISO-8859-1"},
    {"big5", "chinese-traditional", "zh_TW.BIG5", "Big5"},
};
// Has to match the row count of kLanguages: the range checks and search loops below rely on it.
constexpr int kNumLanguages = 12;
constexpr const char *kLangDir = "all/lang";

char edir_path[512] = "";      // installation path of the language resources
// Makes gen__nls_init load the English strings even in language 0. Nothing here sets it back to
// false.
bool g_build_mode = false;
// Stays null when no sysattr file was found, and the two attribute lookups below test for that.
gen_map *g_sysattr_map = nullptr;
// Empty means not yet worked out for the current language.
char g_xml_name[32] = "";

int nls_lang()
{
    return gen__nls_lang();
}

// A language number outside the table gives an empty text, so callers build a path with an empty
// component instead of reading past the table.
const char *lang_dir()
{
    int l = nls_lang();
    return l >= 0 && l < kNumLanguages ? kLanguages[l].dir : "";
}

// Formats a path into buf (512 bytes); null after a report when it does
// not fit.
GEN_PRINTF(2, 3) const char *path_into(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, 512, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, so 511 characters still fit beside the
    // terminator while 512 means the text was cut. A cut path is dropped, since it could name some
    // other file.
    if (!GEN_ASSERT(n >= 0 && n < 512)) {
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}

// The encoding LANG names, and the languages it goes with.
int encoding_of_lang_variable(const char *v, int *expected)
{
    *expected = -1;
    if (!v)
        return 0;
    static const char *const kJapanese[] = {"ja", "ja_JP", "ja_JP.eucJP", "Ja_JP", "ja_JP.SJIS"};
    // The comma operator does two jobs here: it stores the language number in *expected and
    // returns the encoding. LANG=ja_JP thus gives encoding 2 with language 1, while an unlisted
    // value such as ja_JP.UTF-8 gives 0 and leaves *expected at -1.
    for (const char *j : kJapanese)
        if (strcmp(v, j) == 0)
            return *expected = 1, 2;
    if (strcmp(v, "ko_KR.eucKR") == 0)
        return *expected = 4, 3;
    if (strcmp(v, "zh_TW.eucTW") == 0)
        return *expected = 2, 4;
    if (strcasecmp(v, "gb") == 0)
        return *expected = 3, 5;
    if (strcasecmp(v, "big5") == 0)
        return *expected = 11, 6;
    return 0;
}

// Only checks, and changes nothing: the assertion results are discarded, so initialisation goes on
// after a mismatch. Language 0 goes with any LANG, and an expected value of -1 skips the check.
void check_language_fits(int expected)
{
    const int nls_lang = gen__nls_lang();
    switch (expected) {
    case 1: (void)GEN_ASSERT(nls_lang==0 || nls_lang==1); break;
    case 4: (void)GEN_ASSERT(nls_lang==0 || nls_lang==4); break;
    case 2: (void)GEN_ASSERT(nls_lang==0 || nls_lang==2); break;
    case 3: (void)GEN_ASSERT(nls_lang==0 || nls_lang==3); break;
    case 11: (void)GEN_ASSERT(nls_lang==0 || nls_lang==11); break;
    default: break;
    }
}

// A missing file, or a path that is too long, counts as success and leaves the map null, because
// the attribute lookups can work without it.
int read_sysattr_map()
{
    char buf[512];
    const char *path = path_into(buf, "%s/%s/%s/sysattr", edir_path, kLangDir, lang_dir());
    if (!path)
        return 0;
    unsigned char exists = 0;
    GEN_PASS(gen__unix_check_existance(path, &exists));
    if (!exists)
        return 0;
    GEN_PASS(gen__map_read_map("sysattr_map", path, &g_sysattr_map, 0));
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__nls_init(void)
{
    // Filled only when empty, so a path stored earlier by gen__nls_init_for_build_nls is kept.
    if (edir_path[0] == '\0')
        GEN_COPY_FIELD(edir_path, gen__ombra_get_epath());

    // Compared with the directory names only, ignoring case: "GB" selects 3, but
    // "chinese-simplified" matches nothing and leaves the language as it was.
    if (const char *want = gen__unix_getenv("PERIDOT_LANG")) {
        for (int i = 0; i < kNumLanguages; ++i)
            if (strcasecmp(want, kLanguages[i].dir) == 0) {
                gen__nls_set_lang(i);
                break;
            }
    }
    // Falls back to language 0 when the language has no resource directory. This has to be settled
    // before the catalog, the locale and the sysattr map are chosen below, as all of them depend
    // on the language.
    char buf[512];
    if (const char *dir = path_into(buf, "%s/%s/%s", edir_path, kLangDir, lang_dir())) {
        unsigned char exists = 0;
        GEN_PASS(gen__unix_check_existance(dir, &exists));
        if (!exists)
            gen__nls_set_lang(0);
    } else {
        gen__nls_set_lang(0);
    }

    // Missing translations are reported only with OMBRA_NLS_MSG set; the
    // catalog reads the variable as it loads.
    int expected = -1;
    gen__nls_set_encoding(encoding_of_lang_variable(gen__unix_getenv("LANG"), &expected));
    check_language_fits(expected);
    // Drops the name cached for the previous language, so that gen__nls_encoding_xml looks it up
    // again.
    g_xml_name[0] = '\0';

    if (nls_lang() != 0 || g_build_mode) {
        const char *eng = gen__nls_str_path(1);
        char eng_dir[512];
        // Copied because the second gen__nls_str_path call writes into the same static buffer and
        // would turn the English path into the translated one.
        GEN_COPY_FIELD(eng_dir, eng);
        const char *trans = nls_lang() != 0 ? gen__nls_str_path(0) : nullptr;
        int status = eng ? gen__nls_load_catalog(eng_dir, trans) : GEN_NLS_INTERNAL;
        (void)GEN_ASSERT(status == 0);
    }
    gen__nls_set_english_only(gen__unix_getenv("PERIDOT_LANG_SUPPORT") != nullptr);

    if (nls_lang() != 0) {
        const char *set = setlocale(LC_ALL, kLanguages[nls_lang()].runtime);
        if (gen__log_print_debug("gen_nls"))
            gen__log_write_severity(2, "\n New locale is: %s", set ? set : "(not installed)");
        // Must follow the LC_ALL call, which also sets the number format. Under a German locale
        // printf would write 1.5 as "1,5" and strtod would stop at the point.
        setlocale(LC_NUMERIC, "C");
        gen_str_set_single_byte(gen__nls_lang_english());
    } else {
        setlocale(LC_NUMERIC, "C");
    }
    gen__i18n_init();
    int st = gen__str_init_special_letters();
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    st = read_sysattr_map();
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    return 0;
}

// Stores the path and the build flag before calling gen__nls_init, which reads both.
GEN_API int gen__nls_init_for_build_nls(const char *edir_path_input)
{
    GEN_CHECK(GEN_NONEMPTY(edir_path_input), GEN_NLS_INTERNAL);
    GEN_COPY_FIELD(edir_path, edir_path_input);
    g_build_mode = true;
    return gen__nls_init();
}

// Returns 0 only for encoding 2 together with language 1, and 1 for every other pair.
GEN_API int gen__nls_native_encoding(void)
{
    return !(gen__nls_encoding() == 2 && nls_lang() == 1);
}

// The text handed out is the shared buffer, not a copy, so the next gen__nls_init clears it under
// the caller. On failure *name_p is left untouched.
GEN_API int gen__nls_encoding_xml(const char **name_p)
{
    GEN_CHECK(GEN_PTR_OK(name_p), GEN_NLS_INTERNAL);
    if (g_xml_name[0] == '\0') {
        const int nls_lang = gen__nls_lang();
        if (nls_lang < 0 || nls_lang >= kNumLanguages) {
            (void)GEN_ASSERT(nls_lang & 0);
            return GEN_NLS_INTERNAL;
        }
        GEN_COPY_FIELD(g_xml_name, kLanguages[nls_lang].xml);
    }
    *name_p = g_xml_name;
    return 0;
}

// Tests against the current language only, and case matters: in language 3 both "gb" and
// "chinese-simplified" set the flag to 1, while "GB" sets it to 0.
GEN_API int gen__nls_is_lang_text_valid(const char *text, int *flag)
{
    GEN_CHECK(GEN_PTR_OK(text) && GEN_PTR_OK(flag), GEN_NLS_INTERNAL);
    int l = nls_lang();
    *flag = l >= 0 && l < kNumLanguages &&
            (strcmp(text, kLanguages[l].dir) == 0 || strcmp(text, kLanguages[l].locale) == 0);
    return 0;
}

// Here -1 stands for the current language. Since gen__nls_get_lang_by_text returns -1 for an
// unknown text, test its result before passing it on.
GEN_API const char *gen__nls_get_lang_text(int lang)
{
    int l = lang == -1 ? nls_lang() : lang;
    if (!GEN_ASSERT(l >= 0 && l < kNumLanguages))
        return "";
    return kLanguages[l].dir;
}

GEN_API int gen__nls_get_lang_by_text(const char *text)
{
    if (!GEN_PTR_OK(text))
        return -1;
    for (int i = 0; i < kNumLanguages; ++i)
        if (strcasecmp(text, kLanguages[i].dir) == 0 || strcasecmp(text, kLanguages[i].locale) == 0)
            return i;
    return -1;
}

// Each path function has its own static buffer, so results of different functions can be held
// together, but a second call to the same one overwrites the first result. Null means the path did
// not fit.
GEN_API const char *gen__nls_str_path(int english)
{
    static char buf[512];
    return path_into(buf, "%s/%s/%s/%s", edir_path, kLangDir, english ? "C" : lang_dir(), "strings");
}

GEN_API const char *gen__nls_tips_path(void)
{
    static char buf[512];
    return path_into(buf, "%s/%s/%s/%s", edir_path, kLangDir, lang_dir(), "tips");
}

GEN_API const char *gen__nls_err_path(void)
{
    static char buf[512];
    return path_into(buf, "%s/%s/%s/%s", edir_path, kLangDir, lang_dir(), "errs");
}

// Built on gen__ombra_get_epath rather than edir_path, so a path given to
// gen__nls_init_for_build_nls has no effect here.
GEN_API const char *gen__nls_flows_path(void)
{
    static char buf[512];
    return path_into(buf, "%s/%s/%s/flows", gen__ombra_get_epath(), kLangDir, lang_dir());
}

GEN_API const char *gen__nls_flow_path(const char *lang_dir_name)
{
    static char buf[512];
    GEN_CHECK(GEN_PTR_OK(lang_dir_name), nullptr);
    return path_into(buf, "%s/%s/%s/flows", gen__ombra_get_epath(), kLangDir, lang_dir_name);
}

// Null is a normal answer for languages other than 1, 3 and 11. Language 11 gives
// all/lang/big5/qt/qt_zh_TW.pm below edir_path.
GEN_API const char *gen__nls_qttrans_path(void)
{
    static char buf[512];
    const char *qt = nls_lang() == 1 ? "ja_JP" : nls_lang() == 3 ? "zh_CN" : nls_lang() == 11 ? "zh_TW" : nullptr;
    if (!qt)
        return nullptr;
    return path_into(buf, "%s/%s/%s/%s/qt_%s.pm", edir_path, kLangDir, lang_dir(), "qt", qt);
}

GEN_API const char *gen__nls_categories_desc_path(int *default_p)
{
    static char buf[512];
    const char *suffix = "";
    switch (nls_lang()) {
    case 1: suffix = "_ja"; break;
    case 3: suffix = "_zh_CN"; break;
    case 7: suffix = "_it"; break;
    case 11: suffix = "_zh_TW"; break;
    default: break;
    }
    // The suffix also decides the file type: language 7 gives messages_it.txt with *default_p 0,
    // whereas language 6 has no suffix and gives messages.properties with *default_p 1.
    bool def = suffix[0] == '\0';
    if (GEN_PTR_OK(default_p))
        *default_p = def;
    return path_into(buf, "%s/%s%s.%s", gen__ombra_get_epath(), "Tarvek/resources/lang/messages", suffix,
                     def ? "properties" : "txt");
}

// Without a map, an empty native_prompt is replaced by attr_name; with a map, an attribute it
// lacks returns native_prompt as it is, even when empty. The result can be one of the arguments,
// so it may live no longer than they do.
GEN_API const char *gen__nls_nlsa_get_att_prompt(const char *attr_name, const char *native_prompt)
{
    GEN_CHECK(GEN_PTR_OK(attr_name) && GEN_PTR_OK(native_prompt), nullptr);
    if (!g_sysattr_map)
        return native_prompt[0] == '\0' ? attr_name : native_prompt;
    const char *value = nullptr;
    if (gen__map_find_value(g_sysattr_map, attr_name, &value) != 0 || !value)
        return native_prompt;
    return value;
}

// The reverse lookup, from prompt to attribute name. It has no fallback text: null covers both an
// absent map and an unknown prompt.
GEN_API const char *gen__nls_nlsa_get_att_name(const char *attr_prompt)
{
    GEN_CHECK(GEN_PTR_OK(attr_prompt), nullptr);
    if (!g_sysattr_map)
        return nullptr;
    const char *orig = nullptr;
    if (gen_map_find_name(g_sysattr_map, attr_prompt, &orig) != 0)
        return nullptr;
    return orig;
}

GEN_API int gen__secure_encrypt(int, const char *src, char *dst)
{
    if (GEN_PTR_OK(src) && GEN_PTR_OK(dst))
        memmove(dst, src, strlen(src) + 1);
    return 0;
}

GEN_API int gen__secure_decrypt(int, const char *src, char *dst)
{
    if (GEN_PTR_OK(src) && GEN_PTR_OK(dst)) {
        size_t n = strnlen(src, 64);
        memmove(dst, src, n);
        dst[n] = '\0';
    }
    return 0;
}

}  // extern "C"
