// Feeds arbitrary text to the number and date readers: the first byte picks
// the date layout; each reader must stop inside the text, never write into
// it, and a date it accepts must read back from its own text.
#include <gen.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int layout = 1 + data[0] % 5;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();
    const std::string copy = text;
    const char *begin = text.c_str(), *end = begin + text.size();

    double d = 0;
    const char *rest = nullptr;
    gen__str_get_double(begin, &d, &rest);
    if (rest && (rest < begin || rest > end))
        __builtin_trap();
    rest = nullptr;
    gen__str_get_double_adv(begin, &d, &rest);
    if (rest && (rest < begin || rest > end))
        __builtin_trap();
    int i = 0, is_int = 0;
    gen__str_get_int(begin, &i, &is_int);
    unsigned int u = 0;
    rest = nullptr;
    gen__str_get_uint_adv(begin, &u, &rest);
    if (rest && (rest < begin || rest > end))
        __builtin_trap();
    (void)gen__str_check_num(begin, 1);

    int64_t t = 0;
    if (gen__str_date2time_t(begin, layout, &t) == 0 && t > 0) {
        const char *shown = gen__str_conv_date(t, layout, 1);
        int64_t again = 0;
        if (shown[0] && (gen__str_date2time_t(shown, layout, &again) != 0 || again != t))
            __builtin_trap();
    }
    char out[40];
    if (gen__str_double2str(d, data[0] % 19, data[0] & 1, out) == 0 && strlen(out) >= sizeof out)
        __builtin_trap();
    if (text != copy)
        __builtin_trap();   // no reader writes into the caller's text
    return 0;
}
