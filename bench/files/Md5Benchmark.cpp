// MD5 throughput of Calypter::Md5 against OpenSSL's MD5 on one 256 MiB buffer.
// Prints both throughputs (best repetition of each) and their ratio.

#include "Utility/Md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr std::size_t bufferBytes = 256u << 20;

const std::vector<std::uint8_t>& buffer()
{
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(bufferBytes);
        std::mt19937_64 random(12345);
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
        Calypter::Md5 md5;
        md5.update(data.data(), data.size());
        md5.finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
    state.SetLabel(Calypter::Md5::toHexString(digest));
}

void BM_Md5_OpenSSL(benchmark::State& state)
{
    const auto& data = buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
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

// Keeps the best throughput of every benchmark while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.real_accumulated_time <= 0)
                continue;
            const double bytesPerSecond =
                static_cast<double>(run.iterations) * bufferBytes / run.real_accumulated_time;
            double& best = bestBytesPerSecond[run.run_name.function_name];
            best = std::max(best, bytesPerSecond);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> bestBytesPerSecond;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    buffer();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.bestBytesPerSecond["BM_Md5_Calypter"];
    const double openssl = reporter.bestBytesPerSecond["BM_Md5_OpenSSL"];
    if (ours > 0 && openssl > 0)
    {
        std::printf("\nMD5 throughput on %zu MiB: Calypter %.1f MB/s, OpenSSL %.1f MB/s, ratio %.3f (goal >= 0.9)\n",
                    bufferBytes >> 20, ours / 1e6, openssl / 1e6, ours / openssl);
    }
    return 0;
}
