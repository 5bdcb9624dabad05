// Feeds arbitrary text to the Base64 and hexadecimal decoders.  The first
// byte picks the length handed to the Base64 decoder (shorter than, equal to
// or longer than the text, which stops at its terminator), and the hex
// output area is exactly as large as the decoder asks, so writes past either
// area are caught by the sanitizer.  Every buffer the decoder hands back is
// released, so a leak shows.
#include <gen.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);    // the reports of bad input would flood the output
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);  // may hold NULs
    const int n = (int)strlen(text.c_str());

    // Base64: len a multiple of 4 around the text's length.
    static const int deltas[] = {0, -4, 4, -8, 8};
    int len = (n / 4) * 4 + deltas[data[0] % 5];
    if (len < 0)
        len = 0;
    std::string padded = text;
    padded.resize((size_t)len + text.size() + 1, '\0');   // len may run past the terminator
    char *out = nullptr;
    int out_len = -1;
    if (gen__str_decode64(padded.c_str(), &out, len, &out_len) == 0) {
        if (out_len < 0 || out_len > len + 5)
            __builtin_trap();
        GEN_FREE(out);
    }

    // Hexadecimal: the smallest area the decoder accepts, and one too small.
    const int need = n / 2 + 3;
    std::unique_ptr<char[]> hex(new char[need]);
    gen__str_from_hex(text.c_str(), hex.get(), need);
    gen__str_from_hex(text.c_str(), hex.get(), need - 1);

    // And back: encode what was given and decode it again.
    char *enc = nullptr;
    if (n > 0 && gen__str_encode64(text.c_str(), &enc, n) == 0) {
        char *dec = nullptr;
        int dec_len = 0;
        if (gen__str_decode64(enc, &dec, (int)strlen(enc), &dec_len) != 0 || dec_len != n ||
            memcmp(dec, text.c_str(), (size_t)n) != 0)
            __builtin_trap();
        GEN_FREE(dec);
        GEN_FREE(enc);
    }
    return 0;
}
