// The engine's per-block walks over a performance's tracks and their sends,
// and a track's mixer-channel write, each against the same work on plain
// data measured in the same run. Goals: both at most 2x their baseline.
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"
#include "SubRate/Mixer/PanGains.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Calypter;

namespace
{

// Times two engine jobs against plain-data twins: reading the volume and routing of a
// performance's track sends, and writing mixer-channel records for one track. The two engine
// benchmarks share one lazily built performance, while each baseline builds its own data from the
// same numbers before its timed loop. The counts here size both sides, so a change to them keeps
// the pairs comparable. In main, each engine benchmark is paired by name with its baseline and a
// limit on their ratio.
constexpr int numTracks = 5;
constexpr int numSends = 4;

/** A performance with five tracks of four sends each. */
struct Walked
{
    // Send s gets volume -10 * s and routing s & 1, so the four sends hold 0, -10, -20, -30 and 0,
    // 1, 0, 1. Both baselines repeat these formulas by hand and have to change along with them.
    Walked()
    {
        performance->getTrackList().createChildren(-1, numTracks, Object::ChangedInternallyDirect);
        for (int t = 0; t < numTracks; ++t)
        {
            Track& track = *performance->getTrackList().getSignal(t)->getTrack();
            track.getSends().createChildren(-1, numSends, Object::ChangedInternallyDirect);
            for (int s = 0; s < numSends; ++s)
            {
                track.getSends().getSend(s)->getVolume().setValue(ParameterValue(int32_t(-10 * s)), 2);
                track.getSends().getSend(s)->getRouting().setValue(ParameterValue(int32_t(s & 1)), 2);
            }
        }
    }
    ~Walked()
    {
        // The performance is destroyed here, not by the member's own destructor, because that
        // would run after this body, when the lock has already been released.
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    // Declared before the performance, whose constructor takes it; members are destroyed in
    // reverse, so the context also outlives it.
    EngineContext context;
    std::unique_ptr<Performance> performance = std::make_unique<Performance>("Performance", context);
};

Walked& walked()
{
    // Built on the first call and kept until the program exits. Both callers fetch it before their
    // timed loop, so construction isn't measured.
    static Walked instance;
    return instance;
}

struct PlainSend
{
    int volume;
    int routing;
};
struct PlainTrack
{
    // Borrowed pointers; the benchmark's storage vector owns the sends.
    std::vector<PlainSend*> sends;
};

} // namespace

static void BM_TrackAndSendWalk(benchmark::State& state)
{
    TrackList& tracks = walked().performance->getTrackList();
    for (auto _ : state)
    {
        int sum = 0;
        // Read on every pass, so the cost of asking for the count is part of the measured walk.
        const int count = tracks.getNumEngineSignals();
        for (int t = 0; t < count; ++t)
        {
            const SendList& sends = tracks.getEngineSignal(t)->getTrack()->getSends();
            const int numEngineSends = sends.getNumEngineSends();
            for (int s = 0; s < numEngineSends; ++s)
            {
                TrackSend* send = sends.getEngineSend(s);
                sum += send->getVolume().getStoredValue() + send->getRouting().getStoredValue();
            }
        }
        // Makes the sum count as used, otherwise the compiler could drop the reads.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TrackAndSendWalk);

// Baseline: the same reads through plain vectors of pointers.
static void BM_PlainVectorWalk(benchmark::State& state)
{
    // Each send and track is its own heap object, so the baseline also follows a pointer per
    // element. Growing these vectors moves only the owning pointers, which keeps the raw pointers
    // valid.
    std::vector<std::unique_ptr<PlainSend>> storage;
    std::vector<std::unique_ptr<PlainTrack>> trackStorage;
    std::vector<PlainTrack*> tracks;
    for (int t = 0; t < numTracks; ++t)
    {
        trackStorage.push_back(std::make_unique<PlainTrack>());
        for (int s = 0; s < numSends; ++s)
        {
            storage.push_back(std::make_unique<PlainSend>(PlainSend{-10 * s, s & 1}));
            trackStorage.back()->sends.push_back(storage.back().get());
        }
        tracks.push_back(trackStorage.back().get());
    }
    for (auto _ : state)
    {
        // Each track adds -60 for volumes and 2 for routings, so five tracks give -290.
        int sum = 0;
        for (const PlainTrack* track : tracks)
            for (const PlainSend* send : track->sends)
                sum += send->volume + send->routing;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainVectorWalk);

static void BM_UpdateMixerChannels(benchmark::State& state)
{
    Track& track = *walked().performance->getTrackList().getSignal(0)->getTrack();
    MixerChannelAudioRateParams records[2];
    Track::ChannelWrite current;
    Track::ChannelWrite previous;
    // Half of 1 << 30, the full level in the baseline, so the two writes use different fades.
    previous.fadeLevel = 1 << 29;
    for (auto _ : state)
    {
        track.writeMixerChannel(current, records[0]);
        track.writeMixerChannel(previous, records[1]);
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpdateMixerChannels);

// Baseline: the same gain maths inline on plain floats fed the same values.
static void BM_InlineGainMaths(benchmark::State& state)
{
    MixerChannelAudioRateParams records[2];
    // Squared and divided by 2^60 below, these give levels of 1.0 and 0.25.
    const int32_t fadeLevels[2] = {1 << 30, 1 << 29};
    float volumes[numSends];
    bool preFader[numSends];
    for (int s = 0; s < numSends; ++s)
    {
        volumes[s] = -10.0f * static_cast<float>(s);
        preFader[s] = (s & 1) != 0;
    }
    float outputVolume = 0.0f;
    float pan = 0.0f;
    // Hides the two zeros from the optimizer, which could otherwise work out the output gain and
    // pan gains at compile time.
    benchmark::DoNotOptimize(outputVolume);
    benchmark::DoNotOptimize(pan);
    for (auto _ : state)
    {
        for (int r = 0; r < 2; ++r)
        {
            MixerChannelAudioRateParams& record = records[r];
            // Volumes count tenths of a decibel: -10 gives 10^(-0.05), about 0.891.
            const float gain = std::pow(10.0f, outputVolume / 200.0f);
            const auto o = computePanGains(pan, gain);
            record.outputDestination = MixerSignal{4, 0, 0};
            record.outputGains = o;
            for (int s = 0; s < numSends; ++s)
            {
                const auto g = computePanGains(0.0f, std::pow(10.0f, volumes[s] / 200.0f));
                record.sends[static_cast<size_t>(s)].destination = MixerSignal{};
                // A pre-fader send keeps its own gains. The others get the 2x2 product of output
                // gains and send gains, stored row by row, so the output volume and pan act on
                // them too.
                record.sends[static_cast<size_t>(s)].gains =
                    preFader[s] ? g
                                : MixerChannelAudioRateParams::GainMatrix{o[0] * g[0] + o[1] * g[2], o[0] * g[1] + o[1] * g[3],
                                                                          o[2] * g[0] + o[3] * g[2], o[2] * g[1] + o[3] * g[3]};
            }
            const float level = static_cast<float>(fadeLevels[r]);
            record.level = level * level / 1152921504606846976.0f;
        }
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InlineGainMaths);

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"track_walk", "BM_TrackAndSendWalk", "BM_PlainVectorWalk", "<=", 2},
                                       {"mixer_channel_write", "BM_UpdateMixerChannels", "BM_InlineGainMaths", "<=", 2},
                                   });
}
