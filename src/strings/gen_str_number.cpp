// Numbers and dates: the strict decimal reader, the number-extent reader,
// integer tests and readers, the cached integer formatter, fixed-decimals
// and trimmed double texts, and date and time texts in the library's
// layouts.  No conversion here depends on the locale.
#include "gen/gen_err.h"
#include "gen/gen_log.h"
#include "gen/gen_nls.h"
#include "gen/gen_str.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Integer text cache: "0000" to "9999" and the length of each without its
// leading zeros.
// ---------------------------------------------------------------------------
struct IntCache {
    // Entries have no terminator and follow one another directly, so a four-byte read that starts
    // inside an entry below 9999 runs on into the next one.
    char digits[10000][4];
    unsigned char len[10000];
};
IntCache *g_int_cache = nullptr;

// Fills the tables on the first call and returns the same object afterwards. Entry 7 becomes
// "0007" with length 1, so the plain text of i starts at digits[i] + 4 - len[i].
const IntCache &int_cache()
{
    if (!g_int_cache) {
        static IntCache cache;
        for (int i = 0; i < 10000; ++i) {
            cache.digits[i][0] = (char)('0' + i / 1000);
            cache.digits[i][1] = (char)('0' + i / 100 % 10);
            cache.digits[i][2] = (char)('0' + i / 10 % 10);
            cache.digits[i][3] = (char)('0' + i % 10);
            cache.len[i] = (unsigned char)(i >= 1000 ? 4 : i >= 100 ? 3 : i >= 10 ? 2 : 1);
        }
        g_int_cache = &cache;
    }
    return *g_int_cache;
}

// Decimal text of u at out (terminated); returns its length.
int u64_text(uint64_t u, char *out)
{
    // The first copy is four bytes whatever the length, so out needs room for four bytes even when
    // the text is "7", and for 21 bytes to hold the largest 64-bit value.
    const IntCache &c = int_cache();
    if (u < 10000) {
        int l = c.len[u];
        memcpy(out, c.digits[u] + 4 - l, 4);
        out[l] = '\0';
        return l;
    }
    // Groups of four digits, lowest first.
    unsigned groups[5];
    // A 64-bit value has at most 20 digits, so at most four groups are stored and the top one
    // stays in u. For 100000005 the groups are 5 and 0 and u ends as 1, giving "1", "0000",
    // "0005".
    int n = 0;
    while (u >= 10000) {
        groups[n++] = (unsigned)(u % 10000);
        u /= 10000;
    }
    int l = c.len[u];
    memcpy(out, c.digits[u] + 4 - l, 4);
    char *p = out + l;
    while (n > 0) {
        memcpy(p, c.digits[groups[--n]], 4);
        p += 4;
    }
    *p = '\0';
    return (int)(p - out);
}

// Created once and kept. It lets strtod_l read '.' as the decimal point whatever locale the
// program has set.
locale_t c_locale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

bool c_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads an int at p as "%d" (width 0: any) would: white space skipped,
// optional sign, digits.  False when there is no digit or the value does
// not fit.
bool scan_int(const char *&p, int width, int *out)
{
    // White space is consumed from p itself and stays skipped even when the read fails; p moves
    // past the sign and digits only on success.
    while (c_space(*p))
        ++p;
    const char *q = p;
    int used = 0;
    bool neg = false;
    if (*q == '+' || *q == '-') {
        neg = *q == '-';
        ++q;
        ++used;
    }
    int64_t v = 0;
    int nd = 0;
    // The sign counts towards width, the white space before it does not. With width 4, "20240315"
    // gives 2024 and leaves p at "0315".
    while (*q >= '0' && *q <= '9' && (width == 0 || used < width)) {
        v = v * 10 + (*q - '0');
        // One more than INT_MAX is let through so that "-2147483648" can be negated below; the
        // range test then refuses the same digits without the sign. Stopping here also keeps v
        // from overflowing on long digit runs.
        if (v > (int64_t)INT_MAX + 1)
            return false;
        ++q;
        ++used;
        ++nd;
    }
    if (nd == 0)
        return false;
    if (neg)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    *out = (int)v;
    p = q;
    return true;
}

const char kMonths[12][4] = {"jan", "feb", "mar", "apr", "may", "jun",
                             "jul", "aug", "sep", "oct", "nov", "dec"};
const char kMonthsShown[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// strftime of fmt for tm into buf (cap bytes) with "%b" always English;
// "" when the result does not fit.
void format_tm(char *buf, size_t cap, const char *fmt, const struct tm &tm)
{
    // strftime takes month names from the current locale, so "%b" is replaced before it sees the
    // format: "%d %b %Y" becomes "%d Mar %Y" in March.
    std::string f;
    for (const char *p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 'b') {
            f += (tm.tm_mon >= 0 && tm.tm_mon < 12) ? kMonthsShown[tm.tm_mon] : "???";
            ++p;
        } else {
            f += *p;
        }
    }
    if (strftime(buf, cap, f.c_str(), &tm) == 0)
        buf[0] = '\0';
}

bool local_tm(int64_t t, struct tm *tm)
{
    time_t tt = (time_t)t;
    return localtime_r(&tt, tm) != nullptr;
}

// Returned by gen__str_cur_date, gen__str_conv_date and gen__str_conv_time, one buffer per
// function. The next call of the same function overwrites the text, so a caller that needs two
// dates at once has to copy the first.
char g_cur_date[20];
char g_conv_date[20];
char g_conv_time[20];

// For 15 March 2024 layout 1 gives "03/15/2024", layout 3 "15 Mar 2024" and layout 5 "20240315".
// Layout 6 and unknown layouts ignore four: the first leaves the form to the locale's "%x", the
// others write a four-digit year.
const char *date_format(int layout, bool four)
{
    switch (layout) {
    case 1: return four ? "%m/%d/%Y" : "%m/%d/%y";
    case 2: return four ? "%d/%m/%Y" : "%d/%m/%y";
    case 3: return four ? "%d %b %Y" : "%d %b %y";
    case 4: return four ? "%Y/%m/%d" : "%y/%m/%d";
    case 5: return four ? "%Y%m%d" : "%y%m%d";
    case 6: return "%x";
    default: return "%d/%m/%Y";
    }
}

// The leading [-]digits value of an all-"-0123456789" text as atoi reads
// it; false when it does not fit the range.
bool atoi_value(const char *s, int64_t lo, int64_t hi, int64_t *out)
{
    bool neg = false;
    if (*s == '-') {
        neg = true;
        ++s;
    }
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        // Tested after each digit, so v cannot overflow. hi + 1 still passes because in both
        // callers the magnitude of lo is one larger than hi; the last test refuses it when there
        // is no '-'.
        if (v > hi + 1)
            return false;
        ++s;
    }
    if (neg)
        v = -v;
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool all_int_bytes(const char *s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (!((*s >= '0' && *s <= '9') || *s == '-'))
            return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers from text
// ---------------------------------------------------------------------------

GEN_API int gen__str_get_double(const char *text, double *value_p, const char **rest_p)
{
    if (!GEN_PTR_OK(text) || !GEN_PTR_OK(value_p)) {
        if (GEN_PTR_OK(rest_p))
            *rest_p = GEN_PTR_OK(text) ? text : nullptr;
        return GEN_STR_FAILED;
    }
    // d is the divisor for the next decimal digit: "1.25" builds 1, then adds 2 / 10 and 5 / 100.
    // seen is set by a digit, a sign or a point; before that white space is skipped, after it
    // white space ends the number.
    double value = 0.0, d = 10.0;
    bool neg = false, seen = false, frac = false;
    const char *p = text;
    int st = 0;
    for (;; ++p) {
        char c = *p;
        if (c == '\0') {
            st = seen ? 0 : GEN_STR_FAILED;
            break;
        }
        if (gen__str_isdigit((unsigned char)c)) {
            seen = true;
            if (!frac) {
                value = value * 10.0 + (c - '0');
            } else {
                value += (c - '0') / d;
                d *= 10.0;
            }
        } else if (c == '.') {
            // A second point makes the whole read fail, while a later sign or a foreign byte just
            // ends the number: "1.2.3" fails, "1-2" gives 1 with the rest at "-2", and "1e5" gives
            // 1 with the rest at "e5".
            if (frac) {
                st = GEN_STR_FAILED;
                break;
            }
            seen = true;
            frac = true;
        } else if (c == '+' || c == '-') {
            if (seen) {
                st = 0;
                break;
            }
            neg = c == '-';
            seen = true;
        } else if (gen__str_isspace((unsigned char)c)) {
            if (seen) {
                st = 0;
                break;
            }
        } else {
            st = seen ? 0 : GEN_STR_FAILED;
            break;
        }
    }
    // Null tells the caller that the text was used up. The stop position is reported on failure
    // too, while value_p is written only on success.
    if (GEN_PTR_OK(rest_p))
        *rest_p = *p ? p : nullptr;
    if (st == 0)
        *value_p = neg ? -value : value;
    return st;
}

// Marks out the number by hand and converts a copy of just that stretch. This keeps strtod_l from
// taking other forms it knows, such as "inf" or hexadecimal: "0x10" gives 0 with the rest at
// "x10".
GEN_API int gen__str_get_double_adv(const char *text, double *value_p, const char **rest_p)
{
    if (!GEN_PTR_OK(text) || !GEN_PTR_OK(value_p)) {
        if (GEN_PTR_OK(rest_p))
            *rest_p = GEN_PTR_OK(text) ? text : nullptr;
        return GEN_STR_FAILED;
    }
    const char *p = text;
    while (c_space(*p))
        ++p;
    const char *start = p;
    if (*p == '+' || *p == '-')
        ++p;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers and "." is not.
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            ++p;
            ++digits;
        }
    }
    if (digits == 0) {
        if (GEN_PTR_OK(rest_p))
            *rest_p = text;
        return GEN_STR_FAILED;
    }
    // The exponent is taken only if a digit follows it. In "2e+x" p stays at the 'e', so the value
    // is 2 and the rest "e+x".
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                ++e;
            p = e;
        }
    }
    // Convert a copy of exactly the number's text.
    size_t n = (size_t)(p - start);
    char small[128];
    std::string big;
    const char *num;
    if (n < sizeof small) {
        memcpy(small, start, n);
        small[n] = '\0';
        num = small;
    } else {
        try {
            big.assign(start, n);
        } catch (...) {
            return GEN_STR_NOMEM;
        }
        num = big.c_str();
    }
    *value_p = strtod_l(num, nullptr, c_locale());
    if (GEN_PTR_OK(rest_p))
        *rest_p = *p ? p : nullptr;
    return 0;
}

// A text that is no integer, or lies beyond the int range, is not an error: the return is 0,
// *is_int_p is 0 and *i_p keeps its old value.
GEN_API int gen__str_get_int(const char *str, int *i_p, int *is_int_p)
{
    GEN_CHECK(GEN_PTR_OK(str) && GEN_PTR_OK(i_p) && GEN_PTR_OK(is_int_p), GEN_STR_INTERNAL);
    *is_int_p = 0;
    int64_t v;
    if (all_int_bytes(str) && atoi_value(str, INT_MIN, INT_MAX, &v)) {
        *i_p = (int)v;
        *is_int_p = 1;
    }
    return 0;
}

GEN_API int gen__str_get_long(const char *str, int32_t *l_p, int *is_long_p)
{
    GEN_CHECK(GEN_PTR_OK(str) && GEN_PTR_OK(l_p) && GEN_PTR_OK(is_long_p), GEN_STR_INTERNAL);
    *is_long_p = 0;
    int64_t v;
    if (all_int_bytes(str) && atoi_value(str, INT32_MIN, INT32_MAX, &v)) {
        *l_p = (int32_t)v;
        *is_long_p = 1;
    }
    return 0;
}

// The whole word has to pass gen__str_get_int, so "+5" and "12ab" fail here. rest_p goes to the
// word reader before the number is checked, so it may have moved even when the call fails.
GEN_API int gen__str_get_int_adv(const char *text, int *value_p, const char **rest_p)
{
    char word[20];
    int st = gen__str_get_string(text, word, 19, rest_p);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    int v = 0, is_int = 0;
    GEN_PASS(gen__str_get_int(word, &v, &is_int));
    GEN_CHECK(is_int, GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(value_p), GEN_STR_INTERNAL);
    *value_p = v;
    return 0;
}

// Looser than gen__str_get_int_adv: a '+' is accepted and other bytes may follow the digits, so
// "12ab" gives 12. A '-' wraps the value round the unsigned range, so "-1" becomes UINT_MAX.
GEN_API int gen__str_get_uint_adv(const char *text, unsigned int *value_p, const char **rest_p)
{
    char word[20];
    if (gen__str_get_string(text, word, 19, rest_p) != 0)
        return GEN_STR_INTERNAL;
    const char *p = word;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    uint64_t v = 0;
    int nd = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > UINT_MAX)
            return GEN_STR_INTERNAL;
        ++p;
        ++nd;
    }
    if (nd == 0 || !GEN_PTR_OK(value_p))
        return GEN_STR_INTERNAL;
    *value_p = neg ? (unsigned int)(0u - (unsigned int)v) : (unsigned int)v;
    return 0;
}

GEN_API int gen__str_check_num(const char *text, int allow_point)
{
    if (!GEN_PTR_OK(text) || !*text)
        return 0;
    int count = 0, points = 0;
    bool sign = false;
    for (int i = 0; text[i]; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            ++count;
        } else if ((c == '+' || c == '-') && i == 0) {
            sign = true;
            ++count;
        } else if (c == '.' && allow_point == 1 && points == 0) {
            ++points;
        } else {
            return 0;
        }
    }
    if (count < 1)
        return 0;
    // count covers digits and a leading sign, and short texts have rules of their own: "5", "12",
    // "1.2" and "-5" pass, while "5.", ".5", "+" and "-5." do not.
    if (count == 1)
        return !sign && !points;
    if (count == 2)
        return sign ? !points : 1;
    return 1;
}

// ---------------------------------------------------------------------------
// Numbers to text
// ---------------------------------------------------------------------------

GEN_API int gen__str_int2str(int v, char *out, int *len_p)
{
    if (!GEN_PTR_OK(out))
        return GEN_STR_INTERNAL;
    int l;
    if (v < 0) {
        // Negating as unsigned gives the magnitude of INT_MIN, which -v could not hold in an int.
        out[0] = '-';
        l = 1 + u64_text((uint64_t)(0u - (unsigned)v), out + 1);
    } else {
        l = u64_text((uint64_t)v, out);
    }
    if (GEN_PTR_OK(len_p))
        *len_p = l;
    return 0;
}

GEN_API int gen__str_int2str_abs(int v, char *out, int *len_p)
{
    if (!GEN_PTR_OK(out))
        return GEN_STR_INTERNAL;
    int l = u64_text(v < 0 ? (uint64_t)(0u - (unsigned)v) : (uint64_t)v, out);
    if (GEN_PTR_OK(len_p))
        *len_p = l;
    return 0;
}

// With decimals above 0 the value is rounded, then its integer part and scaled fraction are
// written as two integers. str is emptied first, so the refused cases leave "": NaN, infinity,
// decimals outside 0 to 18 and magnitudes from 2^63 up.
GEN_API int gen__str_double2str(double v, int decimals, int strip, char *str)
{
    GEN_CHECK(GEN_PTR_OK(str), GEN_STR_INTERNAL);
    str[0] = '\0';
    if (std::isnan(v) || std::isinf(v) || decimals < 0 || decimals > 18)
        return GEN_STR_INTERNAL;
    if (v == 0.0) {
        strcpy(str, "0");
        return 0;
    }
    const double limit = 9223372036854775807.0;  // rounds to 2^63
    // Without decimals the value is cut, not rounded: 2.9 gives "2". The sign is dropped when
    // nothing is left, so -0.9 gives "0".
    if (decimals == 0) {
        double a = std::trunc(std::fabs(v));
        if (a >= limit)
            return GEN_STR_INTERNAL;
        char *p = str;
        uint64_t i = (uint64_t)a;
        if (v < 0 && i != 0)
            *p++ = '-';
        u64_text(i, p);
        return 0;
    }
    double pw = 1.0;
    for (int k = 0; k < decimals; ++k)
        pw *= 10.0;
    // Half a unit of the last decimal, added away from zero. With 2 decimals 2.347 becomes 2.352,
    // which is then cut to 2.35.
    double half = 0.5 / pw;
    bool neg = v < 0;
    double w = neg ? v - half : v + half;
    double a = std::fabs(w);
    if (a >= limit)
        return GEN_STR_INTERNAL;
    uint64_t i = (uint64_t)std::trunc(a);
    // The small addition keeps a fraction stored slightly below its decimal value from losing a
    // unit when f * pw is cut. It can lift f to 1, and the unit is then carried into i.
    double f = a - (double)i + 1e-10;
    if (f >= 1.0) {
        f -= 1.0;
        i += 1;
    }
    uint64_t F = (uint64_t)(f * pw);
    char fd[24];
    int fl = u64_text(F, fd);
    char *p = str;
    if (neg)
        *p++ = '-';
    p += u64_text(i, p);
    *p++ = '.';
    // F has lost the fraction's leading zeros, so they are put back: 1.05 with 2 decimals has F =
    // 5 and fl = 1, and one '0' goes in front.
    for (int k = fl; k < decimals; ++k)
        *p++ = '0';
    memcpy(p, fd, (size_t)fl + 1);
    if (strip) {
        // The point stops the zeros from being removed further left: "10.00" becomes "10." and
        // then "10". Results without decimals have returned earlier, so their zeros are not
        // touched.
        size_t n = strlen(str);
        while (n > 1 && str[n - 1] == '0')
            str[--n] = '\0';
        if (n > 1 && str[n - 1] == '.')
            str[--n] = '\0';
    }
    return 0;
}

// Formats with the caller's format, or "%.6f" when none is given, then trims zeros. The result is
// copied without a limit, so out has to fit the whole trimmed text.
GEN_API int gen__str_put_double(double v, const char *format, char *out)
{
    if (!GEN_PTR_OK(out))
        return GEN_STR_INTERNAL;
    const char *fmt = GEN_PTR_OK(format) ? format : "%.6f";
    char small[512];
    std::string big;
    char *buf = small;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = snprintf(small, sizeof small, fmt, v);
    // snprintf returns the length the full text needs, so the first attempt sizes the second. A
    // negative return skips this block and is handled below it.
    if (n >= (int)sizeof small) {
        try {
            big.resize((size_t)n + 1);
        } catch (...) {
            return GEN_STR_NOMEM;
        }
        snprintf(big.data(), (size_t)n + 1, fmt, v);
        buf = big.data();
    }
#pragma GCC diagnostic pop
    if (n < 0) {
        out[0] = '\0';
        return GEN_STR_INTERNAL;
    }
    char *point = strchr(buf, '.');
    // "2.500000" ends as "2.5", and "3.000000" loses its point too and ends as "3". A text without
    // a point, such as "100", keeps its zeros.
    if (point) {
        char *e = buf + strlen(buf);
        while (e > point + 1 && e[-1] == '0')
            --e;
        if (e == point + 1)
            e = point;
        *e = '\0';
    }
    strcpy(out, buf);
    return 0;
}

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

GEN_API const char *gen__str_cur_date(int four_digit_year)
{
    // Local time as in "05Mar2024.1407", or "05Mar24.1407" with a two-digit year. The longer form
    // takes 15 of the buffer's 20 bytes.
    struct tm tm;
    g_cur_date[0] = '\0';
    if (local_tm((int64_t)time(nullptr), &tm))
        format_tm(g_cur_date, sizeof g_cur_date, four_digit_year ? "%d%b%Y.%H%M" : "%d%b%y.%H%M", tm);
    return g_cur_date;
}

GEN_API const char *gen__str_conv_date(int64_t t, int layout, int four_digit_year)
{
    g_conv_date[0] = '\0';
    if (t == 0)
        return g_conv_date;
    if (t == -6) {
        const char *today = gen__nls_nlst(GEN_KEY("gen_str", 1983, "today"));
        if (!today)
            return g_conv_date;
        size_t n = strlen(today);
        (void)GEN_ASSERT(n < sizeof(g_conv_date));
        gen__str_ncpy(g_conv_date, today, (int)sizeof(g_conv_date) - 1);
        return g_conv_date;
    }
    if (t < 0) {
        strcpy(g_conv_date, "??????");
        return g_conv_date;
    }
    struct tm tm;
    if (local_tm(t, &tm))
        format_tm(g_conv_date, sizeof g_conv_date, date_format(layout, four_digit_year != 0), tm);
    return g_conv_date;
}

GEN_API const char *gen__str_conv_time(int64_t t, int layout)
{
    // Layouts 1 and 3 use the 12-hour clock. Unlike in gen__str_conv_date no value is special: 0
    // is formatted as the local time of the epoch.
    const char *fmt;
    switch (layout) {
    case 1: fmt = "%I:%M %p"; break;
    case 3: fmt = "%I:%M:%S %p"; break;
    case 4: fmt = "%H:%M:%S"; break;
    case 5: fmt = "%H%M%S"; break;
    case 6: fmt = "%X"; break;
    default: fmt = "%H:%M"; break;
    }
    g_conv_time[0] = '\0';
    struct tm tm;
    if (local_tm(t, &tm))
        format_tm(g_conv_time, sizeof g_conv_time, fmt, tm);
    return g_conv_time;
}

// Special texts are settled first: empty gives 0, "today" -6 and a leading '?' -1. Others are
// split by layout into day, month and year, checked, and turned into a local time by mktime.
// Layouts outside 1 to 5 are refused, so the text of layout 6 cannot be read back.
GEN_API int gen__str_date2time_t(const char *date_str, int layout, int64_t *tvalue_p)
{
    GEN_CHECK(GEN_PTR_OK(date_str) && GEN_PTR_OK(tvalue_p), GEN_STR_INTERNAL);
    if (date_str[0] == '\0') {
        *tvalue_p = 0;
        return 0;
    }
    const char *today = gen__nls_nlst(GEN_KEY("gen_str", 2046, "today"));
    if (today && gen__str_cmp_nc(date_str, today) == 0) {
        *tvalue_p = -6;
        return 0;
    }
    if (date_str[0] == '?') {
        *tvalue_p = -1;
        return 0;
    }
    const int quiet = GEN_REPORT_NO_SOUND | GEN_REPORT_NO_ECHO;
    int date_format = layout;
    int day = 0, month = 0, year = 0;
    int status = 0;  // conversions made
    const char *p = date_str;
    if (layout == 1 || layout == 2 || layout == 4) {
        int v[3] = {0, 0, 0};
        while (status < 3) {
            // One byte is skipped between numbers, whatever it is. In "12-25-2024" this also keeps
            // the '-' from being read as the sign of 25.
            if (status > 0) {
                if (*p == '\0')
                    break;
                ++p;  // any single byte
            }
            if (!scan_int(p, 0, &v[status]))
                break;
            ++status;
        }
        if (layout == 1) {
            month = v[0]; day = v[1]; year = v[2];
        } else if (layout == 2) {
            day = v[0]; month = v[1]; year = v[2];
        } else {
            year = v[0]; month = v[1]; day = v[2];
        }
    } else if (layout == 3) {
        char word[32] = "";
        if (scan_int(p, 0, &day)) {
            ++status;
            while (c_space(*p))
                ++p;
            size_t n = 0;
            while (*p && !c_space(*p)) {
                if (n < sizeof(word) - 1)
                    word[n++] = *p;
                ++p;
            }
            word[n] = '\0';
            if (n > 0) {
                ++status;
                if (scan_int(p, 0, &year))
                    ++status;
            }
        }
        // The name is checked before the conversion count, so an unknown month gets its own
        // message even if the year is missing. Three letters decide, so "March" works like "Mar".
        if (status >= 2) {
            char lc[32];
            gen__str_cpy_lc(lc, word);
            month = 0;
            for (int m = 0; m < 12; ++m)
                if (strncmp(lc, kMonths[m], 3) == 0) {
                    month = m + 1;
                    break;
                }
            if (month == 0) {
                gen__err_ext(GEN_STR_INTERNAL, GEN_KEY("gen_str", 2093, "Unrecognized month: %s"),
                             word);
                return GEN_STR_INTERNAL;
            }
        }
    } else if (layout == 5) {
        // There are no separators, so the widths do the cutting: "20240315" gives 2024, 3 and 15.
        if (scan_int(p, 4, &year)) {
            ++status;
            if (scan_int(p, 2, &month)) {
                ++status;
                if (scan_int(p, 2, &day))
                    ++status;
            }
        }
    } else {
        gen__log_report_check("date_format != date_format", GEN_FILE, __LINE__);
        (void)date_format;
        return GEN_STR_INTERNAL;
    }
    if (!GEN_ASSERT_EX(status == 3, quiet))
        return GEN_STR_INTERNAL;
    if (!GEN_ASSERT_EX(day > 0 && day <= 31, quiet))
        return GEN_STR_INTERNAL;
    if (!GEN_ASSERT_EX(month > 0 && month <= 12, quiet))
        return GEN_STR_INTERNAL;
    if (!GEN_ASSERT_EX(year >= 0, quiet))
        return GEN_STR_INTERNAL;
    // tm_year counts from 1900: 24 becomes 124 (2024), 85 stays (1985), and 2024 is reduced to
    // 124.
    if (year < 69)
        year += 100;
    if (year > 1900)
        year -= 1900;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year;
    // Midnight is taken as standard time. Where daylight saving is in force that day, the local
    // clock usually shows 01:00 instead, still on the same date, so the comparison below holds.
    tm.tm_isdst = 0;
    errno = 0;
    // mktime normalises tm in place, so its fields can be held against those asked for: 31 April
    // comes back as 1 May and is refused.
    time_t t = mktime(&tm);
    // A day the month does not have moves to the next month; a date
    // before 1970 has no time value here.
    if (t == (time_t)-1 || t < 0 || tm.tm_mday != day || tm.tm_mon != month - 1 ||
        tm.tm_year != year) {
        gen__err_ext(GEN_STR_INTERNAL, GEN_KEY("gen_str", 2123, "Cannot convert date: %s"), date_str);
        return GEN_STR_INTERNAL;
    }
    *tvalue_p = (int64_t)t;
    return 0;
}

// ---------------------------------------------------------------------------
// Image text: the standard sizes and stroke widths
// ---------------------------------------------------------------------------

namespace {

// Matches kImgWidth cell by cell; the column gives the weight. A size can appear in several rows,
// as 0.35 does in the first three.
const double kImgSize[7][4] = {
    {0.35, 0.7, 1.05, 1.4},
    {0.175, 0.35, 0.525, 0.7},
    {0.0875, 0.175, 0.2625, 0.35},
    {0.04375, 0.0875, 0.13125, 0.175},
    {0.021875, 0.04375, 0.065626, 0.0875},
    {0.0109375, 0.021875, 0.032813, 0.04375},
    {0.00546875, 0.0109375, 0.0164065, 0.021875},
};
// Size 0.0109375 is paired with width 3 in row 5 and with width 1 in row 6, which is why
// gen__str_img_text has special cases for it.
const double kImgWidth[7][4] = {
    {48, 96, 128, 192}, {24, 48, 64, 96}, {12, 24, 32, 48}, {6, 12, 16, 24},
    {3, 6, 8, 12},      {3, 3, 4, 6},     {1, 1, 2, 3},
};
// The sizes of kImgSize once each, in falling order, which the search loop relies on. The literals
// have to equal the table's, because first_cell compares exactly.
const double kSizeList[16] = {1.4,      1.05,     0.7,      0.525,     0.35,      0.2625,
                              0.175,    0.13125,  0.0875,   0.065626,  0.04375,   0.032813,
                              0.021875, 0.0164065, 0.0109375, 0.00546875};
const double kWidthList[15] = {192, 128, 96, 64, 48, 32, 24, 16, 12, 8, 6, 4, 3, 2, 1};

bool size_close(double a, double b)
{
    return std::fabs(a - b) < std::fmin(a, b) / 10.0;
}

bool width_close(double a, double b)
{
    return std::fabs(a - b) < 0.1;
}

// First cell (row by row, column by column) holding value in table.
bool first_cell(const double (&table)[7][4], double value, int *row, int *col)
{
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 4; ++c)
            if (table[r][c] == value) {
                *row = r;
                *col = c;
                return true;
            }
    return false;
}

}  // namespace

// Snaps a size and a stroke width to a standard pair. Mode 0 needs both sizes and the width to fit
// already, modes 1 and 2 start from x or y, mode 3 from the width. A return of 0 with *is_ok at 0
// means that nothing fitted, and the sizes are unchanged.
GEN_API int gen__str_img_text(double *xsize_p, double *ysize_p, double *width_p, int mode,
                              int *size_row_p, int *weight_p, int *is_ok)
{
    GEN_CHECK(GEN_PTR_OK(xsize_p) && GEN_PTR_OK(ysize_p) && GEN_PTR_OK(width_p) && GEN_PTR_OK(is_ok),
              GEN_STR_INTERNAL);
    *is_ok = 0;
    if (mode < 0 || mode > 3) {
        gen__log_report_check("0", GEN_FILE, __LINE__);
        return GEN_STR_INTERNAL;
    }
    const double x = *xsize_p, y = *ysize_p, w = *width_p;
    int row = 0, col = 0;
    double size = 0, width = 0;
    if (mode == 0) {
        if (!size_close(x, y))
            return 0;
        int i = 0;
        while (i < 16 && !size_close(x, kSizeList[i]))
            ++i;
        if (i == 16 || !first_cell(kImgSize, kSizeList[i], &row, &col) ||
            !width_close(kImgWidth[row][col], w))
            return 0;
        size = kSizeList[i];
        width = kImgWidth[row][col];
    } else if (mode == 1 || mode == 2) {
        const double s = mode == 1 ? x : y;
        int i = 0;
        while (i < 16 && !(s > kSizeList[i] + std::fmin(kSizeList[i], s) / 10.0))
            ++i;
        if (i == 0) {
            size = kSizeList[0];
        } else if (i == 16) {
            size = kSizeList[15];
        } else {
            const double up = kSizeList[i - 1] - s, down = s - kSizeList[i];
            // Near ties go to the larger size: 0.61 is 0.09 below 0.7 and 0.085 above 0.525, and
            // the margin of 0.0085 lets 0.7 win.
            size = up <= down + std::fmin(down, up) / 10.0 ? kSizeList[i - 1] : kSizeList[i];
        }
        if (size_close(size, 0.0109375) && width_close(w, 1)) {
            row = 6;
            col = 1;
        } else {
            first_cell(kImgSize, size, &row, &col);
        }
        width = kImgWidth[row][col];
    } else {
        int i = 0;
        while (i < 15 && !(w > kWidthList[i] + 0.1))
            ++i;
        if (i == 0) {
            width = kWidthList[0];
        } else if (i == 15) {
            width = kWidthList[14];
        } else {
            const double up = kWidthList[i - 1] - w, down = w - kWidthList[i];
            // A width of 20 is 4 away from both 24 and 16 and goes to 24. first_cell finds that in
            // row 1, column 0, so the size becomes 0.175.
            width = up <= down + 0.1 ? kWidthList[i - 1] : kWidthList[i];
        }
        // Widths 3 and 1 each belong to 0.0109375 and to one other size, and first_cell would find
        // the other one. A caller already near 0.0109375 is kept there.
        const bool tiny = size_close(x, 0.0109375) || size_close(y, 0.0109375);
        if (tiny && width_close(width, 3)) {
            row = 5;
            col = 0;
        } else if (tiny && width_close(width, 1)) {
            row = 6;
            col = 1;
        } else {
            first_cell(kImgWidth, width, &row, &col);
        }
        size = kImgSize[row][col];
    }
    *xsize_p = size;
    *ysize_p = size;
    *width_p = width;
    if (GEN_PTR_OK(size_row_p))
        *size_row_p = row;
    if (GEN_PTR_OK(weight_p))
        *weight_p = col + 1;
    *is_ok = 1;
    return 0;
}
