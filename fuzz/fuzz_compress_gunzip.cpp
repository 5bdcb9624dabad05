// Feeds arbitrary bytes to the compressed-buffer reader and its header
// parse.  The first byte picks the output capacity, so that both "fits"
// and "does not fit" paths are reached; the output area is exactly that
// large, so any write past it is caught by the sanitizer.
#include <gen.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gen__log_enable(0);    // the reports of bad input would flood the output
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static const int32_t caps[] = {0, 1, 100, 1000, 65536, 200000, 1 << 20};
    const int32_t cap = caps[data[0] % (sizeof(caps) / sizeof(caps[0]))];
    std::vector<uint8_t> in(data + 1, data + size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);    // exactly cap bytes, never null
    const uint32_t unset = 0xFFFFFFFFu;
    uint32_t len = unset;
    const int st = gen__compress_gunzip_buffer(in.empty() ? nullptr : in.data(),
                                               (int32_t)in.size(), cap,
                                               out.get(), &len);
    if (st == 0 && len > (uint32_t)cap)
        __builtin_trap();
    // Damage found after data decoded still reports how much did; that
    // never exceeds the area either.
    if (st != 0 && len != unset && len > (uint32_t)cap)
        __builtin_trap();
    if (in.size() >= 79) {
        unsigned char flag = 0;
        uint32_t orig = 0;
        (void)gen__compress_test_buffer(in.data(), &flag, &orig);
    }
    return 0;
}
