// The running instrument's processor use: the simulator process with its
// real-time audio driver and the default performance selected, idle and with
// 16 notes held, as a share of one core over 10 s, and the share of its
// blocks that came late. The baseline is the same simulator without audio,
// measured in the same run; "vs_baseline" is the difference to it.
#include "PlayTestSupport.h"

#include "../support/WaitFor.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

/** mode 0: no audio; 1: real-time audio, idle; 2: real-time audio, 16 notes held. */
void BM_SimulatorProcessorShare(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    double share = 0.0;
    for (auto _ : state)
    {
        PlaySupport::Session session({mode == 0 ? "--audio=none" : "--audio=realtime"});
        InstrumentTest::SimulatorProcess& simulator = session.process;
        std::string why;
        if (!session.ready(why) || !selectDefaultPerformance(session.client, mode != 0))
        {
            state.SkipWithError(("the default performance does not sound: " + why).c_str());
            return;
        }
        if (mode == 2)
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
        if (mode != 0)
        {
            const double blocks = static_cast<double>(simulator.audioBlocks());
            state.counters["blocks"] = blocks;
            state.counters["late_share"] = blocks > 0 ? static_cast<double>(simulator.lateAudioBlocks()) / blocks : 1.0;
        }
    }
    state.counters["core_share"] = share;
    static double baseline = 0.0;
    if (mode == 0)
        baseline = share;
    else
        state.counters["vs_baseline"] = share - baseline;
}
BENCHMARK(BM_SimulatorProcessorShare)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
