// Encrypted buffers against OpenSSL's Blowfish in ECB mode over the same
// 64 MiB with one key.  Part of the format_bench program (registrations
// only; main is the program's own).
//
//   build/<dir>/format_bench --benchmark_filter='Crypt|Blowfish'
//
// Corpora: the program's 64 MiB CAM-like text and binary records
// (format_corpus.h).  The library's rows include
// everything a call does: three key schedules plus one per block, the block
// headers and their random bytes, the padding.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <gen.h>

#include <benchmark/benchmark.h>
#include "format_corpus.h"
#include <openssl/blowfish.h>

#include <vector>

namespace {

const std::vector<unsigned char> &crypt_corpus(bool text)
{
    return text ? format_corpus::cam_text() : format_corpus::cam_binary();
}

// Arguments: method word, corpus (1 text, 0 binary).
void BM_CryptEncryptBuffer(benchmark::State &state)
{
    const uint32_t method = (uint32_t)state.range(0);
    const auto &in = crypt_corpus(state.range(1) != 0);
    int32_t cap = 0;
    gen__crypt_encrypt_max_len(method, (int32_t)in.size(), &cap);
    std::vector<uint8_t> out((size_t)cap);
    for (auto _ : state) {
        uint32_t n = 0;
        if (gen__crypt_encrypt_buffer(method, in.data(), (int32_t)in.size(), cap, out.data(), &n) != 0)
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void BM_CryptDecryptBuffer(benchmark::State &state)
{
    const uint32_t method = (uint32_t)state.range(0);
    const auto &in = crypt_corpus(state.range(1) != 0);
    int32_t cap = 0;
    gen__crypt_encrypt_max_len(method, (int32_t)in.size(), &cap);
    std::vector<uint8_t> enc((size_t)cap), out(in.size());
    uint32_t n = 0;
    if (gen__crypt_encrypt_buffer(method, in.data(), (int32_t)in.size(), cap, enc.data(), &n) != 0) {
        state.SkipWithError("encryption failed");
        return;
    }
    for (auto _ : state) {
        uint32_t m = 0;
        if (gen__crypt_decrypt_buffer(0, enc.data(), (int32_t)n, (int32_t)out.size(), out.data(), &m) != 0)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// The reference: OpenSSL's Blowfish ECB, one key for the whole buffer.
void BM_BlowfishEcbOpenSSL(benchmark::State &state)
{
    const int mode = state.range(0) ? BF_ENCRYPT : BF_DECRYPT;
    const auto &in = crypt_corpus(state.range(1) != 0);
    std::vector<uint8_t> out(in.size());
    const unsigned char key[] = "a Blowfish key of 32 bytes......";
    for (auto _ : state) {
        BF_KEY bk;
        BF_set_key(&bk, 32, key);
        for (size_t i = 0; i + 8 <= in.size(); i += 8)
            BF_ecb_encrypt(in.data() + i, out.data() + i, &bk, mode);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// Line blocks and random-size blocks on text, random-size blocks on binary
// records, and the text form.
void crypt_cases(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"method", "text"})
        ->Args({0x0000, 1})
        ->Args({0x1000, 1})
        ->Args({0x1000, 0})
        ->Args({0x0100, 1})
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CryptEncryptBuffer)->Apply(crypt_cases);
BENCHMARK(BM_CryptDecryptBuffer)->Apply(crypt_cases);
BENCHMARK(BM_BlowfishEcbOpenSSL)
    ->ArgNames({"encrypt", "text"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
