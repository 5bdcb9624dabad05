// Message keys.  For now a key resolves to its English part (no catalog is
// loaded yet) and the language is English.
#include <gen.h>

#include <cstdlib>
#include <cstring>

extern "C" {

// A key is "@$@#" module "@$@#" category "@$@#" number "@$@#" English text:
// the English text follows the fourth marker.
GEN_API const char *gen__nls_nlst(const char *in_str)
{
    if (!GEN_PTR_OK(in_str) || strncmp(in_str, GEN_KEY_MARK, 4) != 0)
        return in_str;
    const char *p = in_str;
    for (int i = 0; i < 4; ++i) {
        p = strstr(p, GEN_KEY_MARK);
        if (!p)
            return in_str;
        p += 4;
    }
    return p;
}

static int g_nls_lang = 0;  // language number: 0 English

GEN_API int gen__nls_lang(void)
{
    return g_nls_lang;
}

GEN_API void gen__nls_set_lang(int lang)
{
    g_nls_lang = lang;
}

static int g_nls_encoding = 0;  // encoding number: 0 single-byte

GEN_API int gen__nls_encoding(void)
{
    return g_nls_encoding;
}

GEN_API void gen__nls_set_encoding(int encoding)
{
    g_nls_encoding = encoding;
}

GEN_API int gen__nls_lang_english(void)
{
    return g_nls_lang == 0 || MB_CUR_MAX == 1;
}

}
