// MD5 throughput of Calypter::Md5 against OpenSSL's MD5 on one 256 MiB buffer.
// Prints the median throughput ratio of three repetitions; goal: at least OpenSSL's.

#include "Utility/Md5.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

// 256 * 2^20 = 268435456 bytes, a multiple of 8, which the eight-byte copies in buffer() rely on.
constexpr std::size_t bufferBytes = 256u << 20;

// The static local is filled on the first call only, from a fixed seed, so both benchmarks hash
// the same bytes.
const std::vector<std::uint8_t>& buffer()
{
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(bufferBytes);
        std::mt19937_64 random(12345);
        // The last copy starts at size - 8 and ends exactly at the buffer's end; a size that is no
        // multiple of 8 would write past it.
        for (std::size_t i = 0; i < bytes.size(); i += 8)
        {
            const std::uint64_t v = random();
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8, bytes.data() + i);
        }
        return bytes;
    }();
    return data;
}

void BM_Md5_Calypter(benchmark::State& state)
{
    const auto& data = buffer();
    std::uint8_t digest[16];
    for (auto _ : state)
    {
        // A fresh object for each pass, so each digest covers the buffer exactly once.
        Calypter::Md5 md5;
        md5.update(data.data(), data.size());
        md5.finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    // Ten iterations already make 2684354560 bytes, more than 32 bits hold, hence the 64-bit
    // product.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
    state.SetLabel(Calypter::Md5::toHexString(digest));
}

void BM_Md5_OpenSSL(benchmark::State& state)
{
    const auto& data = buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Created once outside the timed loop; EVP_DigestInit_ex resets it for each pass, so its
    // allocation is not measured.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md5 = EVP_md5();
    for (auto _ : state)
    {
        EVP_DigestInit_ex(ctx, md5, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
    state.SetLabel(Calypter::Md5::toHexString(digest));
}

BENCHMARK(BM_Md5_Calypter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    // Generates the data before any benchmark starts; later calls only return the finished buffer.
    buffer();
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"md5", "BM_Md5_Calypter", "BM_Md5_OpenSSL", ">=", 1.0},
                                   });
}
