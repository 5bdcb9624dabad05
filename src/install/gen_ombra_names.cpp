// Installation environment: entity names (test, correction, and free text
// made usable as a name or a net name).
#include "gen/gen_cfg.h"
#include "gen/gen_i18n.h"
#include "gen/gen_nls.h"
#include "gen/gen_ombra.h"
#include "gen/gen_str.h"

#include <cstdlib>
#include <cstring>

namespace {

// Capital letters are absent, so a name containing one is illegal. stand_in indexes this text, so
// changing its order or length changes the names produced from the same input.
constexpr char kLegal[] = "abcdefghijklmnopqrstuvwxyz0123456789+-_.";
constexpr int kLegalCount = sizeof(kLegal) - 1;   // 40
constexpr size_t kNameMax = 64;

struct LegalSet {
    bool ok[256] = {};
    constexpr LegalSet()
    {
        // Filled at compile time. The count leaves out the terminator, so a zero byte is not
        // legal.
        for (int i = 0; i < kLegalCount; ++i)
            ok[(unsigned char)kLegal[i]] = true;
    }
};
constexpr LegalSet kSet;

bool legal(char c)
{
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    return kSet.ok[(unsigned char)c];
}

int check(const char *name)
{
    // Looks at no more than 65 bytes, enough to tell that a name is too long.
    size_t n = strnlen(name, kNameMax + 1);
    if (n == 0 || n > kNameMax)
        return GEN_OMBRA_ILLEGAL_NAME;
    // A final "-" is allowed; only "." is refused at both ends.
    if (name[0] == '.' || name[0] == '-' || name[n - 1] == '.')
        return GEN_OMBRA_ILLEGAL_NAME;
    for (size_t i = 0; i < n; ++i)
        if (!legal(name[i]))
            return GEN_OMBRA_ILLEGAL_NAME;
    return 0;
}

// The ASCII form of a full-width two-byte code, or 0.
char ascii_of(unsigned code)
{
    // Each range runs parallel to ASCII: 0x8262 is 2 past the start, so it gives 'A' + 2 = 'C'.
    if (code >= 0x8260 && code <= 0x8279)
        return (char)('A' + (code - 0x8260));
    if (code >= 0x8281 && code <= 0x829A)
        return (char)('a' + (code - 0x8281));
    if (code >= 0x824F && code <= 0x8258)
        return (char)('0' + (code - 0x824F));
    switch (code) {
    case 0x817B: return '+';
    case 0x817C: return '-';
    case 0x8151: return '_';
    case 0x8144: return '.';
    default: return 0;
    }
}

// Turns full-width letters, digits and "+-_." into ASCII, in place, walking
// the text character by character (a trail byte never starts a match).
void narrow_full_width(char *name)
{
    char *r = name;
    char *w = name;
    while (*r) {
        // A length below 1 is raised to 1 so that the loop moves on. w cannot overtake r, since no
        // step writes more bytes than it reads.
        int len = gen__i18n_mbLen(r);
        if (len < 1)
            len = 1;
        if (len == 2 && r[1]) {
            unsigned code = ((unsigned)(unsigned char)r[0] << 8) | (unsigned char)r[1];
            char a = ascii_of(code);
            if (a) {
                *w++ = a;
                r += 2;
                continue;
            }
        }
        for (int i = 0; i < len && *r; ++i)
            *w++ = *r++;
    }
    *w = '\0';
}

// The legal character that stands for an illegal byte when no replacement
// is given: the same byte always gives the same character.
char stand_in(char c)
{
    // The signed value gives the same result whether plain char is signed or not: 0xE9 is -23, so
    // index 23, 'x'. Different bytes can share a character.
    return kLegal[abs((int)(signed char)c) % kLegalCount];
}

}  // namespace

extern "C" {

GEN_API int gen__ombra_val_name(const char *name)
{
    GEN_CHECK(GEN_PTR_OK(name), GEN_OMBRA_INTERNAL);
    return check(name);
}

GEN_API int gen__ombra_make_name_valid(char *name, char repl)
{
    GEN_CHECK(GEN_PTR_OK(name), GEN_OMBRA_INTERNAL);
    if (name[0] && gen__nls_encoding() != 0)
        narrow_full_width(name);
    int st = check(name);
    if (st == 0)
        return 0;
    // The text is changed in place before the length test, so a name refused as too long comes
    // back in lower case.
    gen__str_lwr(name);
    size_t n = strlen(name);
    if (n < 1 || n > kNameMax)
        return GEN_OMBRA_ILLEGAL_NAME;
    for (size_t i = 0; i < n; ++i)
        if (!legal(name[i]))
            name[i] = repl ? repl : stand_in(name[i]);
    // The ends are mended after the replacement, which may itself put a bad character there: with
    // no repl, an apostrophe (39) becomes ".", so "'ab" goes through ".ab" to "_ab". A repl of "."
    // or "-" cannot start a name, so "_" is used there.
    const char edge = repl ? repl : '_';
    if (name[0] == '.' || name[0] == '-')
        name[0] = (edge == '.' || edge == '-') ? '_' : edge;
    if (name[n - 1] == '.')
        name[n - 1] = edge == '.' ? '_' : edge;
    // Checked again because repl is taken as given: one outside the legal set, such as "*", makes
    // the call fail here.
    st = check(name);
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__ombra_get_correct_name(char *name)
{
    int st = gen__ombra_val_name(name);
    if (st != GEN_OMBRA_ILLEGAL_NAME) {
        if (st != 0)
            GEN_TRACE();
        return st;
    }
    int index = 0;
    int type = -1;
    // Correction is optional: unless this switch is registered as a boolean and turned on, the
    // name stays untouched and the illegal-name status is returned.
    if (!gen__cfg_exists("ent_name_correct", &index, &type) || type != GEN_CFG_TYPE_BOOL)
        return st;
    unsigned char on = 0;
    unsigned char found = 0;
    GEN_PASS(gen__cfg_get("ent_name_correct", &on, &found));
    if (!found || !on)
        return st;
    st = gen__ombra_make_name_valid(name, '_');
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__ombra_legalize_name(char *text)
{
    if (!GEN_PTR_OK(text))
        return 0;
    // Dropped quotes shorten the text, so w may fall behind r. Bytes from 0x80 up are negative as
    // signed char and become "_" as well. The text a "b" c turns into a_b_c.
    char *w = text;
    for (const char *r = text; *r; ++r) {
        char c = *r;
        if (c == '"')
            continue;
        *w++ = (gen__str_isspace(c) || (signed char)c < 32) ? '_' : c;
    }
    *w = '\0';
    return 0;
}

GEN_API int gen__ombra_legalize_net_name(char *text)
{
    if (!GEN_PTR_OK(text))
        return 0;
    // Replaces byte for byte, so the length stays the same, and quotes are kept, unlike in
    // gen__ombra_legalize_name.
    for (char *p = text; *p; ++p) {
        if (gen__str_isspace(*p) || (signed char)*p < 32)
            *p = '_';
        else if (*p == ';')
            *p = ':';
    }
    return 0;
}

}  // extern "C"
