// The running instrument's processor use: the simulator process with its
// real-time audio driver and the default performance selected, idle and with
// 16 notes held, as a share of one core over 10 s, and the share of its
// blocks that came late. The baseline is the same simulator without audio,
// measured in the same run; "vs_baseline" is the difference to it.
//
// Then the idle simulator on busy cores, three times: every core the process
// may use runs a thread of the lowest priority (SCHED_IDLE) that streams
// through a buffer larger than the core's caches. The simulator so finds its
// caches and the memory contended and its cores never idle, as on a machine
// that builds, but loses no processor time to the load, which does not
// depend on what else the machine runs. Its goal: at most 3 % of a core.
#include "BenchGoal.h"
#include "PlayTestSupport.h"

#include "../support/WaitFor.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr double measuredSeconds = 10.0;

/** User and system time of the process, in seconds. */
double processorSeconds(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/** Selects the default performance: it sounds with audio, and without it
    is at least the current one. */
bool selectDefaultPerformance(Calypter::VKMClient& client, bool audio)
{
    if (audio)
        return PlaySupport::selectPerformance(client, 0);
    return PlaySupport::setValue(client, "|Current Performance|Select", 0)
           && TestSupport::waitFor([&] { return PlaySupport::idOf(client, PlaySupport::currentPerformance) != 0; },
                                   PlaySupport::waitMs);
}

/** One thread of the lowest priority per core the process may use, each
    streaming through a buffer of its own larger than a core's caches. */
class BusyCores
{
public:
    static constexpr size_t bufferBytes = size_t(32) << 20;

    BusyCores()
    {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 2;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] { run(); });
    }
    ~BusyCores()
    {
        stop.store(true);
        for (auto& thread : threads)
            thread.join();
    }

private:
    void run()
    {
        sched_param lowest{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
        std::vector<uint64_t> buffer(bufferBytes / sizeof(uint64_t), 1);
        uint64_t sum = 0;
        while (!stop.load(std::memory_order_relaxed))
            for (size_t i = 0; i < buffer.size(); i += 8) // a cache line each
            {
                buffer[i] += sum;
                sum += buffer[i];
            }
        benchmark::DoNotOptimize(sum);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

/** The processor share of the simulator over measuredSeconds, with its
    blocks' counters; false after an error reported to state. */
bool measureShare(benchmark::State& state, bool audio, bool notes, double& share)
{
    PlaySupport::Session session({audio ? "--audio=realtime" : "--audio=none"});
    InstrumentTest::SimulatorProcess& simulator = session.process;
    std::string why;
    if (!session.ready(why) || !selectDefaultPerformance(session.client, audio))
    {
        state.SkipWithError(("the default performance does not sound: " + why).c_str());
        return false;
    }
    if (notes)
        for (int note = 48; note < 64; ++note)
            PlaySupport::noteOn(session.client, 1, note);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const double before = processorSeconds(simulator.processId());
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(measuredSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    share = (processorSeconds(simulator.processId()) - before) / wall;
    state.SetIterationTime(wall);

    session.stop();
    if (audio)
    {
        const double blocks = static_cast<double>(simulator.audioBlocks());
        state.counters["blocks"] = blocks;
        state.counters["late_share"] = blocks > 0 ? static_cast<double>(simulator.lateAudioBlocks()) / blocks : 1.0;
    }
    return true;
}

/** mode 0: no audio; 1: real-time audio, idle; 2: real-time audio, 16 notes held. */
void BM_SimulatorProcessorShare(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    double share = 0.0;
    for (auto _ : state)
        if (!measureShare(state, mode != 0, mode == 2, share))
            return;
    state.counters["core_share"] = share;
    static double baseline = 0.0;
    if (mode == 0)
        baseline = share;
    else
        state.counters["vs_baseline"] = share - baseline;
}
BENCHMARK(BM_SimulatorProcessorShare)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

/** The idle simulator (real-time audio) while BusyCores runs; "ratio" is its
    share in percent of a core. */
void BM_SimulatorIdleOnBusyCores(benchmark::State& state)
{
    BusyCores load;
    double share = 0.0;
    for (auto _ : state)
        if (!measureShare(state, true, false, share))
            return;
    state.counters["core_share"] = share;
    state.counters["ratio"] = share * 100.0;
}
BENCHMARK(BM_SimulatorIdleOnBusyCores)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // One run of each share; the goal's case repeats by itself.
    std::vector<char*> args(argv, argv + argc);
    static char once[] = "--benchmark_repetitions=1";
    args.insert(args.begin() + 1, once);
    return ZarvBench::runWithGoals(
        static_cast<int>(args.size()), args.data(),
        {{"simulator_idle_busy_cores_percent", "BM_SimulatorIdleOnBusyCores", "", "<=", 3.0}});
}
