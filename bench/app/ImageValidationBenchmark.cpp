// Validation of a 512 MiB update image as zarv_validate_image does it (the
// file read into memory, the updater's checks and checksums following the
// read), against
// reading the same file and computing OpenSSL's MD5 over it on one thread, in
// one run. Four images are generated in a temporary folder: the payload
// stored or deflated, in one file or spread over eight (as real images hold
// firmware, root file system and scripts). The measurements alternate in
// rounds so that a change of the machine's load falls on both; the summary
// gives the medians, their ratio and the peak resident memory of a validation
// against the image size.
//
//   bench_image_validation [--rounds=N] [--payload-mib=N] [--kinds=K,...] [Google Benchmark options]
//
// --payload-mib sets the payload of each image (512 MiB unless given);
// --kinds makes only the images named (for example deflated/8).

#include "UpdateImageFile.h"
#include "UpdateImageValidator.h"
#include "UpdaterInstallComponentBase.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>

namespace
{

juce::int64 payloadBytes = juce::int64(512) << 20;
constexpr int readBytes = 1 << 20;

class SilentProgress : public Calypter::ProgressUpdater
{
public:
    void setProgress(float) override {}
};

std::string hexOf(const unsigned char* digest, unsigned int length)
{
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i)
    {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

/** Peak resident memory in bytes since the last reset (VmHWM); -1 when the
    system does not tell. */
juce::int64 peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

/** Starts a new peak at the present resident size. */
bool resetPeakResident()
{
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return clearRefs.good();
}

/** The kinds of image: payload stored or deflated, in one file or eight. */
std::vector<std::string> kinds = {"stored/1", "stored/8", "deflated/1", "deflated/8"};

/** The images of one run, removed at exit. */
class Images
{
public:
    Images()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("zarv-bench-image", "", false);
        folder.createDirectory();
        for (const auto& kind : kinds)
        {
            const bool deflated = kind.rfind("deflated", 0) == 0;
            const int files = std::stoi(kind.substr(kind.find('/') + 1));
            byKind[kind] = make(juce::String(kind).replace("/", "-") + ".zip", deflated ? 1 : 0, deflated, files);
        }
    }

    ~Images() { folder.deleteRecursively(); }

    juce::File folder;
    std::map<std::string, juce::File> byKind;

private:
    /** Writes a payload of payloadBytes in the given number of files (random
        bytes, or bytes of 4 bits of entropy each when compressible) with its
        install.info and version info into a zip. */
    juce::File make(const juce::String& name, int compressionLevel, bool compressible, int files)
    {
        const juce::String versionInfo =
            "<SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.3.0\" architecture=\"cm3\"/>";
        juce::String installInfo = "VERSION 1.3.0\nTIME_EST 5 Minutes\n";
        juce::ZipFile::Builder builder;
        builder.addEntry(new juce::MemoryInputStream(versionInfo.toRawUTF8(), versionInfo.getNumBytesAsUTF8(), true), 0,
                         ".versioninfo.xml", juce::Time::getCurrentTime());
        std::vector<juce::File> payloads;
        std::uint64_t x = 0x9e3779b97f4a7c15ull;
        for (int file = 0; file < files; ++file)
        {
            const auto payloadName = "payload" + juce::String(file) + ".bin";
            const auto payload = folder.getChildFile(payloadName);
            EVP_MD_CTX* md5 = EVP_MD_CTX_new();
            EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
            {
                juce::FileOutputStream out(payload);
                std::vector<std::uint64_t> chunk(readBytes / 8);
                for (juce::int64 done = 0; done < payloadBytes / files; done += readBytes)
                {
                    for (auto& word : chunk)
                    {
                        x ^= x << 13;
                        x ^= x >> 7;
                        x ^= x << 17;
                        word = compressible ? (x & 0x0f0f0f0f0f0f0f0full) | 0x4040404040404040ull : x;
                    }
                    EVP_DigestUpdate(md5, chunk.data(), readBytes);
                    out.write(chunk.data(), readBytes);
                }
            }
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(md5, digest, &length);
            EVP_MD_CTX_free(md5);
            installInfo += payloadName + " " + juce::String(hexOf(digest, length)) + "\n";
            payloads.push_back(payload);
        }
        builder.addEntry(new juce::MemoryInputStream(installInfo.toRawUTF8(), installInfo.getNumBytesAsUTF8(), true),
                         0, "install.info", juce::Time::getCurrentTime());
        for (const auto& payload : payloads)
            builder.addFile(payload, compressionLevel, payload.getFileName());
        const auto zip = folder.getChildFile(name);
        {
            juce::FileOutputStream out(zip);
            builder.writeToStream(out, nullptr);
        }
        for (const auto& payload : payloads)
            payload.deleteFile();
        return zip;
    }
};

Images* images = nullptr;

const juce::File& imageOf(const std::string& kind)
{
    return images->byKind.at(kind);
}

/** What every benchmark keeps: its times and its peaks per image. */
std::map<std::string, std::vector<double>> seconds;
std::map<std::string, juce::int64> peakBytes;

void record(benchmark::State& state, const std::string& key, double elapsed, juce::int64 peak)
{
    seconds[key].push_back(elapsed);
    peakBytes[key] = std::max(peakBytes[key], peak);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1048576.0;
}

void readAndMd5(benchmark::State& state, const std::string& kind)
{
    const auto& file = imageOf(kind);
    std::vector<char> buffer(readBytes);
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    for (auto _ : state)
    {
        resetPeakResident();
        const auto start = juce::Time::getHighResolutionTicks();
        juce::FileInputStream in(file);
        EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
        for (;;)
        {
            const int n = in.read(buffer.data(), readBytes);
            if (n <= 0)
                break;
            EVP_DigestUpdate(md5, buffer.data(), static_cast<size_t>(n));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(md5, digest, &length);
        benchmark::DoNotOptimize(digest);
        const double elapsed =
            juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - start);
        state.SetIterationTime(elapsed);
        record(state, "read+md5/" + kind, elapsed, peakResidentBytes());
    }
    EVP_MD_CTX_free(md5);
    state.SetBytesProcessed(state.iterations() * file.getSize());
}

void validate(benchmark::State& state, const std::string& kind)
{
    using Calypter::Common::UpdateImageValidator;
    using Calypter::Common::UpdaterInstallComponentBase;
    const auto& file = imageOf(kind);
    for (auto _ : state)
    {
        resetPeakResident();
        const auto start = juce::Time::getHighResolutionTicks();
        juce::String failure;
        bool read = false;
        {
            // Checked while it is read, as zarv_validate_image does.
            juce::MemoryBlock image;
            Calypter::Common::UpdateImageFile imageFile(file);
            if (imageFile.startReading(image))
            {
                const auto input = imageFile.createArrivingStream();
                juce::ZipFile zip(*input);
                SilentProgress progress;
                failure = UpdaterInstallComponentBase::UpdaterThread::validateArchive(
                    zip,
                    [&](juce::ZipFile& archive)
                    {
                        UpdateImageValidator validator(archive, progress, &image, &imageFile);
                        return validator.validate("Zarv morphline 61", "cm3");
                    });
            }
            read = imageFile.finishReading();
        }
        if (!read)
        {
            state.SkipWithError("the image could not be read");
            break;
        }
        const double elapsed =
            juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - start);
        if (failure.isNotEmpty())
        {
            state.SkipWithError(failure.toRawUTF8());
            break;
        }
        state.SetIterationTime(elapsed);
        record(state, "validate/" + kind, elapsed, peakResidentBytes());
    }
    state.SetBytesProcessed(state.iterations() * file.getSize());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (arg.rfind("--payload-mib=", 0) == 0)
            // Whole mebibytes in each of up to eight files.
            payloadBytes = juce::int64(std::max(1, std::atoi(argv[i] + 14) / 8) * 8) << 20;
        else if (arg.rfind("--kinds=", 0) == 0)
        {
            std::vector<std::string> chosen;
            for (const auto& kind : kinds)
                if (("," + arg.substr(8) + ",").find("," + kind + ",") != std::string::npos)
                    chosen.push_back(kind);
            kinds = chosen;
        }
        else
            continue;
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        --i;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::printf("Generating the images...\n");
    std::fflush(stdout);
    Images generated;
    images = &generated;
    if (! resetPeakResident() || peakResidentBytes() < 0)
        std::printf("This system does not report peak resident memory per run; peaks are not meaningful.\n");

    for (int round = 1; round <= rounds; ++round)
    {
        for (const auto& kind : kinds)
        {
            const auto suffix = kind + "/round:" + std::to_string(round);
            benchmark::RegisterBenchmark(("ReadMd5/" + suffix).c_str(), readAndMd5, kind)
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Validate/" + suffix).c_str(), validate, kind)
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    cpu_set_t cores;
    const int coreCount = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
    std::string sizes;
    for (const auto& kind : kinds)
    {
        char size[64];
        std::snprintf(size, sizeof size, "%s%s %.1f MiB", sizes.empty() ? "" : ", ", kind.c_str(),
                      static_cast<double>(imageOf(kind).getSize()) / 1048576.0);
        sizes += size;
    }
    std::printf("\nMedians of %d rounds, on %d cores (image sizes: %s):\n", rounds, coreCount, sizes.c_str());
    // The goals of the validation time against one thread's read and MD5;
    // none for one deflated file, whose inflating alone takes longer.
    const std::map<std::string, double> timeGoals = {{"stored/1", 1.3}, {"stored/8", 1.0}, {"deflated/8", 2.0}};
    for (const auto& kind : kinds)
    {
        const double baseline = median(seconds["read+md5/" + kind]);
        const double ours = median(seconds["validate/" + kind]);
        if (baseline <= 0 || ours <= 0)
            continue;
        const double imageBytes = static_cast<double>(imageOf(kind).getSize());
        const double peak = static_cast<double>(peakBytes["validate/" + kind]);
        std::printf("  %-10s validation %.3f s, read + OpenSSL MD5 %.3f s, ratio %.2f; "
                    "peak RSS %.1f MiB = %.2f x image\n",
                    kind.c_str(), ours, baseline, ours / baseline, peak / 1048576.0, peak / imageBytes);
        const auto goal = timeGoals.find(kind);
        if (goal != timeGoals.end())
            ZarvBench::reportGoal(("image_validation/" + kind).c_str(), ours / baseline, "<=", goal->second);
        else
            ZarvBench::reportRatio(("image_validation/" + kind).c_str(), ours / baseline);
        ZarvBench::reportGoal(("image_validation/" + kind + "/peak_memory").c_str(), peak / imageBytes, "<=", 1.2);
    }
    return 0;
}
