// Fuzzes the encrypted-buffer reader, gen__crypt_decrypt_buffer.
//
// First byte odd: the rest is handed to the reader as an encrypted buffer,
// with an output capacity of its own length and of a third of it.
// First byte even: bytes 1-4 choose a method, a damage offset and a damage
// value; the rest is encrypted, the buffer damaged at that offset (or left
// alone), and decrypted: this reaches the block fields behind the ciphers.
// Every area is an exact-size allocation, so a stray access is seen.
#include <gen.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);  // the reports of damaged input are expected
    return 0;
}

static void decrypt_copy(const uint8_t *data, size_t size, size_t cap)
{
    std::unique_ptr<uint8_t[]> in(new uint8_t[size ? size : 1]);
    memcpy(in.get(), data, size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[cap ? cap : 1]);
    uint32_t len = 0;
    if (gen__crypt_decrypt_buffer(0, in.get(), (int32_t)size, (int32_t)cap, out.get(), &len) == 0 && len > cap)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    srand((unsigned)size);  // the library's random bytes, reproducible per input
    if (data[0] & 1) {
        decrypt_copy(data + 1, size - 1, size - 1);
        decrypt_copy(data + 1, size - 1, (size - 1) / 3);
        return 0;
    }
    if (size < 5)
        return 0;
    const uint32_t method = (data[1] & 7u) | (data[1] & 0x10 ? 0x100u : 0u) | (data[1] & 0x20 ? 0x1000u : 0u);
    const size_t where = (size_t)data[2] << 8 | data[3];
    const uint8_t damage = data[4];
    const uint8_t *plain = data + 5;
    const int32_t plain_length = (int32_t)(size - 5);
    int32_t cap = 0;
    if (gen__crypt_encrypt_max_len(method, plain_length, &cap) != 0)
        abort();
    std::unique_ptr<uint8_t[]> enc(new uint8_t[(size_t)cap]);
    uint32_t n = 0;
    if (gen__crypt_encrypt_buffer(method, plain_length ? plain : nullptr, plain_length, cap, enc.get(), &n) != 0)
        abort();
    if (n > (uint32_t)cap)
        abort();
    if (damage == 0) {
        // Undamaged: must read back exactly.
        std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
        uint32_t len = 0;
        int st = gen__crypt_decrypt_buffer(0, enc.get(), (int32_t)n, (int32_t)size, out.get(), &len);
        if (plain_length > 0 && (st != 0 || len != (uint32_t)plain_length || memcmp(out.get(), plain, len) != 0))
            abort();
        return 0;
    }
    if (where < n)
        enc[where] ^= damage;
    const size_t cut = where >= n && where - n < n ? where - n : n;  // sometimes truncate instead
    decrypt_copy(enc.get(), cut, (size_t)plain_length + 16);
    return 0;
}
