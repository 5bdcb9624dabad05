// Fuzzes crypt_decrypt_string (and crypt_encrypt_string on the same bytes
// as a text): any length, exact-size areas; results are checked and freed.
#include <gen.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    std::unique_ptr<char[]> in(new char[size ? size : 1]);
    memcpy(in.get(), data, size);
    char *text = nullptr;
    int n = crypt_decrypt_string(in.get(), (int)size, &text);
    if (size == 0 || size % 8 != 0) {
        if (n != -1 || text)
            abort();
    } else if (n < 0 || (size_t)n > size || !text || text[n] != '\0' || strlen(text) != (size_t)n) {
        abort();
    }
    free(text);

    // As a text: encrypt and decrypt back to the bytes before the first zero.
    std::unique_ptr<char[]> plain(new char[size + 1]);
    memcpy(plain.get(), data, size);
    plain[size] = '\0';
    size_t len = strlen(plain.get());
    char *cipher = nullptr;
    n = crypt_encrypt_string(plain.get(), &cipher);
    if (len == 0) {
        if (n != -1 || cipher)
            abort();
        return 0;
    }
    if (n != (int)((len + 7) / 8 * 8))
        abort();
    char *back = nullptr;
    if (crypt_decrypt_string(cipher, n, &back) != (int)len || memcmp(back, plain.get(), len) != 0)
        abort();
    free(cipher);
    free(back);
    return 0;
}
