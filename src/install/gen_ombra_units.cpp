// Installation environment: unit names, kinds, measuring systems, and
// conversion between the systems and into the internal length unit.
//
// The arithmetic is written in the order the results are defined by, one
// operation at a time; the library is built with -ffp-contract=off, so no
// step is fused into another and every host computes the same last bit.
#include "gen/gen_ombra.h"
#include "gen/gen_str.h"
#include "install/gen_ombra_internal.h"

#include <cmath>
#include <cstdint>

namespace {

// Translates unit codes to and from names, converts values between inch-based and metric units,
// and scales lengths to 32-bit pixel counts. One table of code and name rows serves the lookups in
// both directions, and its row order decides which name or code wins. The value conversions go
// through convert(), which changes the value and the code together; some entry points run it on a
// dummy 0.0 just to learn the resulting code. Nothing here is modified after start-up, so calls
// share no mutable state.
struct Unit {
    int code;
    const char *name;
};

// Searched in this order; several rows may share a code or a name.
constexpr Unit kUnits[] = {
    {0, "\" "}, {0, "in"}, {0, "Inch"}, {0, "i"},
    {1, "mm"}, {1, "MM"}, {1, "m"},
    {5, "CM"},
    {2, "ml"}, {2, "Mil"},
    {4, "Mil/10"},
    {3, "mu"}, {3, "my"}, {3, "Micron"},
    {6, "Pixel"},
    {10, "in^2"}, {11, "mm^2"}, {12, "ml^2"}, {13, "mu^2"}, {14, "ft^2"}, {15, "cm^2"},
    {20, "oz"}, {21, "gr"}, {22, "lb"}, {23, "kg"}, {24, "cr"},
    {30, "oz/ft^2"}, {31, "mu"},
    {40, "F"}, {41, "C"}, {42, "K"},
    {50, "Ohm"}, {51, "nano_ohm"}, {52, "V"}, {53, "Amp"}, {54, "W"}, {55, "J"}, {56, "HZ"},
    {57, "F"}, {58, "H"},
    {70, "Sec"}, {71, "Min"}, {72, "Hour"},
    {75, "Deg"}, {76, "Rad"}, {77, "Grad"},
};
constexpr int kUnitCount = sizeof(kUnits) / sizeof(kUnits[0]);
static_assert(kUnitCount == 46, "the unit table has 46 rows");

constexpr double kMmPerInch = 25.4;
constexpr double kGramPerOunce = 28.3495231;
// At 25.4 mm per inch this is 400000 pixels per mm, so INT32_MAX is reached a little above 211
// inches.
constexpr double kPixelsPerInch = 1.016e7;

// The first match at or after row first wins. An unknown code gives an empty string, not null;
// names are string literals, so the caller must not free them.
const char *name_from(int code, int first)
{
    for (int i = first; i < kUnitCount; ++i)
        if (kUnits[i].code == code)
            return kUnits[i].name;
    return "";
}

// Below 50 the parity of the code carries the system: 2 (Mil) gives 0 and 3 (mu) gives 1. A new
// code in that range must be numbered accordingly, or convert() will treat it as belonging to the
// other system.
int system_of(int code)
{
    if (code == -1 || code == 6)
        return -1;
    if (code >= 50)
        return 50;
    return code & 1;
}

// Converts v from *code towards the system of target (see the header).
double convert(double v, int *code, int target)
{
    const int c = *code;
    if (c == -1 || target == -1)
        return v;
    const int ts = system_of(target);
    // Value and code stay untouched when the systems already agree, when the target has no inch or
    // metric side, or when the source is not convertible.
    if (system_of(c) == ts || ts == 50 || c >= 43)
        return v;
    // Each case leads to one fixed partner, whatever the exact target: code 0 with target 3 ends
    // in mm (1), not in mu.
    switch (c) {
    case 0: v = v * kMmPerInch; *code = 1; break;
    case 1: v = v / kMmPerInch; *code = 0; break;
    case 2: v = v * kMmPerInch; *code = 3; break;
    case 3: v = v / kMmPerInch; *code = 2; break;
    // Tenths become whole mils first: 10 of code 4 are 1 mil, then 25.4 mu.
    case 4: v = v / 10; v = v * kMmPerInch; *code = 3; break;
    case 5: v = v * 10; v = v / kMmPerInch; *code = 0; break;
    // The factor is applied twice because this is an area; a single multiplication by 645.16 could
    // round differently.
    case 10: v = v * kMmPerInch; v = v * kMmPerInch; *code = 11; break;
    case 11: v = v / kMmPerInch; v = v / kMmPerInch; *code = 10; break;
    case 12: v = v * kMmPerInch; v = v * kMmPerInch; *code = 13; break;
    case 13: v = v / kMmPerInch; v = v / kMmPerInch; *code = 12; break;
    case 14:
        // 1 ft^2 is 144 in^2, then 92903.04 mm^2, then 929.0304 cm^2.
        v = v * 144; v = v * kMmPerInch; v = v * kMmPerInch; v = v / 100; *code = 15;
        break;
    case 15:
        v = v * 100; v = v / kMmPerInch; v = v / kMmPerInch; v = v / 144; *code = 14;
        break;
    case 20: v = v * kGramPerOunce; *code = 21; break;
    case 21: v = v / kGramPerOunce; *code = 20; break;
    case 22: v = v * 16; v = v * kGramPerOunce; v = v / 1000; *code = 23; break;
    // 0.0625 is 1/16, turning ounces into pounds.
    case 23: v = v * 1000; v = v / kGramPerOunce; v = v * 0.0625; *code = 22; break;
    case 24: v = v / 5; v = v / kGramPerOunce; *code = 20; break;
    // This pair depends on gen_ombra_cu_density(), so a round trip restores the value only while
    // that result stays the same.
    case 30: v = v * gen_ombra_cu_density(); v = v * kMmPerInch; *code = 31; break;
    case 31: v = v / gen_ombra_cu_density(); v = v / kMmPerInch; *code = 30; break;
    // The factor is 5/9: 212 F becomes 180, then 100 C.
    case 40: v = v - 32; v = v * 0.5555555555555556; *code = 41; break;
    case 41: v = v * 1.8; v = v + 32; *code = 40; break;
    // Kelvin is even, so it counts as imperial and goes to Fahrenheit.
    case 42: v = v - 273.15; v = v * 1.8; v = v + 32; *code = 40; break;
    default: break;
    }
    return v;
}

// Codes without a case, pixels (6) among them, are only rounded. One mil gives 0.001 inch and so
// 10160 pixels.
int32_t to_pixels(double v, int code)
{
    switch (code) {
    case 0: v = v * kPixelsPerInch; break;
    case 1: v = v / kMmPerInch; v = v * kPixelsPerInch; break;
    case 2: v = v / 1000; v = v * kPixelsPerInch; break;
    case 3: v = v / 1000; v = v / kMmPerInch; v = v * kPixelsPerInch; break;
    case 4: v = v / 10000; v = v * kPixelsPerInch; break;
    case 5: v = v * 10; v = v / kMmPerInch; v = v * kPixelsPerInch; break;
    default: break;
    }
    // Half away from zero by "+0.5, then truncate", held to the 32-bit
    // range; NaN gives 0.
    if (v >= 0) {
        v = v + 0.5;
        // Casting an out-of-range double to int32_t is undefined, so the bound is tested before
        // the cast.
        return v < 2147483648.0 ? (int32_t)v : INT32_MAX;
    }
    if (v < 0) {
        v = v - 0.5;
        // The bound lies one below INT32_MIN because truncation goes towards zero: -2147483648.5
        // still becomes INT32_MIN.
        return v > -2147483649.0 ? (int32_t)v : INT32_MIN;
    }
    return 0;
}

}  // namespace

extern "C" {

GEN_API const char *gen__ombra_get_units_str(int code)
{
    return name_from(code, 0);
}

GEN_API const char *gen__ombra_get_units_str_in(int code, int flag)
{
    // Starting at row 1 skips the inch sign, so code 0 reads "in" when flag is 0; other codes are
    // unaffected.
    return name_from(code, flag ? 0 : 1);
}

GEN_API const char *gen__ombra_get_Units_str(int code)
{
    // Prefers the first name with a capital initial: code 3 gives "Micron" rather than "mu", while
    // code 10 has none and falls back to "in^2".
    for (const Unit &u : kUnits)
        if (u.code == code && u.name[0] >= 'A' && u.name[0] <= 'Z')
            return u.name;
    return name_from(code, 0);
}

GEN_API int gen__ombra_get_str_units_def(const char *name, int def)
{
    if (!GEN_PTR_OK(name))
        return def;
    // Names shared by two codes resolve to the earlier row: "mu" gives 3, not 31, and "F" gives
    // 40, not 57.
    for (const Unit &u : kUnits)
        if (gen__str_cmp_nc(u.name, name) == 0)
            return u.code;
    return def;
}

GEN_API int gen__ombra_get_str_units(const char *name)
{
    // An unknown name gives 0, the same as inch; callers that must tell them apart can pass their
    // own default to the _def variant.
    return gen__ombra_get_str_units_def(name, 0);
}

GEN_API int gen__ombra_get_unit_type(int code)
{
    switch (code) {
    case 0: case 1: case 2: case 3: case 6: return 1;
    case 10: case 11: case 12: case 13: case 14: case 15: return 2;
    case 20: case 21: case 22: case 23: case 24: return 3;
    case 30: case 31: return 4;
    case 40: case 41: case 42: return 5;
    case 50: case 51: return 6;
    case 52: return 7;
    case 53: return 8;
    case 54: return 9;
    case 55: return 10;
    case 56: return 11;
    case 57: return 12;
    case 58: return 13;
    case 70: case 71: case 72: return 14;
    case 75: case 76: case 77: return 15;
    default: return 0;
    }
}

GEN_API int gen__ombra_units2system(int code)
{
    return system_of(code);
}

GEN_API void gen__ombra_units_convert_d(double *value, int *code, int target)
{
    if (!GEN_PTR_OK(code))
        return;
    // A missing value is allowed: *code still advances, as if 0.0 were converted.
    const bool have = GEN_PTR_OK(value);
    double v = convert(have ? *value : 0.0, code, target);
    if (have)
        *value = v;
}

GEN_API void gen__ombra_units_convert(float *value, int *code, int target)
{
    if (!GEN_PTR_OK(code))
        return;
    const bool have = GEN_PTR_OK(value);
    const double in = have ? (double)*value : 0.0;
    const double out = convert(in, code, target);
    // The arithmetic runs in double and is rounded to float once, here. *code may change even when
    // nothing is stored, as with 0 inch becoming 0 mm.
    if (have && out != in)
        *value = (float)out;
}

GEN_API void gen__ombra_units_convert_2(float *value, int code, int target)
{
    // code is a by-value copy, so the caller does not see the unit the value ended up in.
    gen__ombra_units_convert(value, &code, target);
}

GEN_API void gen__ombra_units_convert_f(float *value, int code, int target)
{
    // Works in the reverse direction: the dry run finds the unit that code turns into under
    // target, and the value is then taken from that unit back. With code 0 and target 1, 25.4 is
    // read as mm and becomes 1 inch.
    int there = code;
    convert(0.0, &there, target);
    gen__ombra_units_convert(value, &there, code);
}

GEN_API const char *gen__ombra_cur_units_str(int code, int target)
{
    convert(0.0, &code, target);
    return name_from(code, 0);
}

GEN_API int gen__ombra_get_num_digits(int code, int target)
{
    // The digits belong to the unit after conversion: code 2 with target 1 becomes 3 and gives 4,
    // not 5.
    convert(0.0, &code, target);
    switch (code) {
    case 2: case 21: case 30: case 31: return 5;
    case 3: case 10: case 40: case 41: case 42: case 50: case 51: return 4;
    case 11: return 3;
    case 12: case 24: return 2;
    case 13: return 1;
    default: return 6;
    }
}

GEN_API int32_t gen__ombra_units_convert_to_pixels(double value, int code)
{
    return to_pixels(value, code);
}

GEN_API int gen__ombra_get_app_units(void)
{
    return 0;
}

}  // extern "C"
