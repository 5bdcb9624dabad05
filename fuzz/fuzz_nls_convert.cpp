// Feeds arbitrary bytes to the EUC-JP / Shift_JIS conversions: whatever the
// input, no byte past its end is read and the result is terminated; a text
// made only of Japanese characters, half-width katakana and ASCII comes
// back unchanged from the round trip.
#include <gen.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);
    gen__nls_set_lang(1);
    gen__nls_set_encoding(2);
    return 0;
}

// Keeps from data only whole EUC-JP characters (JIS X 0208 rows, half-width
// katakana) and ASCII other than NUL.
static std::string valid_euc(const uint8_t *data, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if (c >= 0x01 && c < 0x80) {
            out += (char)c;
        } else if (c >= 0xA1 && c <= 0xFE && i + 1 < size && data[i + 1] >= 0xA1 && data[i + 1] <= 0xFE) {
            out += (char)c;
            out += (char)data[++i];
        } else if (c == 0x8E && i + 1 < size && data[i + 1] >= 0xA1 && data[i + 1] <= 0xDF) {
            out += (char)c;
            out += (char)data[++i];
        }
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // up to the first NUL, as the library reads it
    char *a = nullptr, *b = nullptr;
    if (gen__nls_global2native(text.c_str(), &a) != 0 || gen__nls_native2global(text.c_str(), &b) != 0)
        __builtin_trap();
    if (strlen(a) > text.size() || strlen(b) > 2 * text.size())
        __builtin_trap();
    gen__mem_free(a, 1, __FILE__, __LINE__);
    gen__mem_free(b, 1, __FILE__, __LINE__);

    std::string euc = valid_euc(data, size);
    char *sjis = nullptr, *back = nullptr;
    if (gen__nls_global2native(euc.c_str(), &sjis) != 0 || gen__nls_native2global(sjis, &back) != 0)
        __builtin_trap();
    if (euc != back)
        __builtin_trap();
    gen__mem_free(sjis, 1, __FILE__, __LINE__);
    gen__mem_free(back, 1, __FILE__, __LINE__);
    return 0;
}
