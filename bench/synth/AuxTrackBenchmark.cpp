// One block's work of five sounding aux tracks with three bypass effects
// each (the sounding data's step, the rack's step and the output step into
// the mixer channel record), against the same arithmetic inline on plain
// structs in the same run. Goal: at most 2.5x the baseline.
#include "../../tests/support/EngineOptions.h"
#include "../../tests/support/TestProductBase.h"
#include "Object/EditResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Performance.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Tracks/AuxTrack.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "SubRate/Mixer/PanGains.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

using namespace Calypter;

namespace
{

constexpr int numTracks = 5;
constexpr int numEffects = 3;

class BenchProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
};

/** A performance in slot 0 whose five aux tracks sound. */
struct SoundingAuxTracks
{
    SoundingAuxTracks()
    {
        TrackList& tracks = performance->getTrackList();
        tracks.createChildren(-1, numTracks, Object::ChangedInternallyDirect);
        performance->activateInSlot(0);
        for (int i = 0; i < numTracks; ++i)
        {
            DynamicTrack& track = *tracks.getSignal(i);
            track.getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeAux)), Object::ChangedInternallyDirect);
            auto& aux = dynamic_cast<AuxTrack&>(*track.getTrack());
            aux.getEffectRack().getInsertEffects().createChildren(-1, numEffects, Object::ChangedInternallyDirect);
            track.processBlock();
        }
        context.get<EditResources>().editTransactionFifoSet->drainAll();
        for (int i = 0; i < numTracks; ++i)
        {
            // The engine walks the list's array it read once per block.
            sounding[static_cast<size_t>(i)] = tracks.getSignal(i);
            if (!sounding[static_cast<size_t>(i)]->isActive()
                || sounding[static_cast<size_t>(i)]->getCurrentSoundingData() == nullptr)
                throw std::runtime_error("an aux track does not sound");
        }
        for (int block = 0; block < 8; ++block)
            runBlock();
    }
    ~SoundingAuxTracks()
    {
        performance->deactivateFromSlot();
        Context::WriteLock exclusive(context);
        performance.reset();
    }
    void runBlock()
    {
        context.incrementBlockCounter();
        for (DynamicTrack* track : sounding)
            track->processBlock();
    }

    BenchProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    std::unique_ptr<Performance> performance = std::make_unique<Performance>("Performance", context);
    std::array<DynamicTrack*, numTracks> sounding{};
};

/** The plain form of one sounding aux track. */
struct PlainSlot
{
    int32_t state = 2;
    uint8_t processor = 0;
};
struct PlainTrack
{
    // The sounding data: activation, sound-transition state and level.
    int32_t activation = 2;
    int32_t transition = 1;
    int32_t level = 1 << 30;
    int32_t step = 0;
    ChannelValuesBase channel;
    // The rack.
    std::array<PlainSlot, numEffects> slots{};
    bool eqOn = false;
    // The output.
    int32_t volumeTenths = 0;
    int32_t panValue = 0;
    bool muted = false;
    float outputGain = 0.0f;
    MixerChannelAudioRateParams record;
};

/** The subject's run: one block of the sounding tracks. */
class AuxTrackBlockRun
{
public:
    [[gnu::always_inline]] void operator()()
    {
        set.runBlock();
        benchmark::ClobberMemory();
    }

private:
    SoundingAuxTracks set;
};

/** The baseline's run: the same block's arithmetic on the plain tracks. */
class PlainAuxTrackRun
{
public:
    PlainAuxTrackRun()
    {
        for (int t = 0; t < numTracks; ++t)
            for (int s = 0; s < numEffects; ++s)
                tracks[static_cast<size_t>(t)].slots[static_cast<size_t>(s)].processor =
                    static_cast<uint8_t>(t * numEffects + s);
    }

    [[gnu::always_inline]] void operator()()
    {
        ++frame;
        benchmark::DoNotOptimize(frame);
        for (PlainTrack& track : tracks)
        {
            // Data: a pending activation, then the transition level.
            if (track.activation == 1)
                track.activation = 2;
            if (track.transition != 0)
                track.level = std::clamp(track.level + track.step, 0, 1 << 30);
            track.channel.advanceBlock();
            // Rack: the processing slots and the EQ.
            MixerChannelAudioRateParams& record = track.record;
            if (track.activation == 2 || track.activation == 3)
            {
                for (int s = 0; s < numEffects; ++s)
                {
                    const PlainSlot& slot = track.slots[static_cast<size_t>(s)];
                    record.rack.slotIndices[static_cast<size_t>(s)] =
                        slot.state == 2 || slot.state == 3 ? slot.processor : 255;
                }
                record.rack.slotIndices[3] = 255;
                record.rack.eqParams.enabled = track.eqOn ? 1 : 0;
            }
            // Output: destination, gain and pan, the empty sends, the level.
            record.outputDestination = MixerSignal{MixerSignal::KindOutput, 0, 0};
            const float gain = track.muted ? 0.0f
                                           : (track.volumeTenths <= -850
                                                  ? 0.0f
                                                  : std::exp(static_cast<float>(track.volumeTenths) * 0.011512927f));
            track.outputGain = gain;
            record.outputGains = computePanGains(static_cast<float>(track.panValue) / 100.0f, gain);
            for (MixerChannelAudioRateParams::Send& send : record.sends)
                send = MixerChannelAudioRateParams::Send();
            const float level = static_cast<float>(track.level);
            record.level = level * level / 1152921504606846976.0f;
        }
        benchmark::DoNotOptimize(tracks.data());
        benchmark::ClobberMemory();
    }

private:
    std::array<PlainTrack, numTracks> tracks{};
    uint32_t frame = 0;
};

} // namespace

static void BM_AuxTrackBlockSteps(benchmark::State& state)
{
    AuxTrackBlockRun run;
    for (auto _ : state)
        run();
}
BENCHMARK(BM_AuxTrackBlockSteps);

static void BM_PlainAuxTrackArithmetic(benchmark::State& state)
{
    PlainAuxTrackRun run;
    for (auto _ : state)
        run();
}
BENCHMARK(BM_PlainAuxTrackArithmetic);

// Both in turn in one benchmark: the ratio of their medians.
static void BM_AuxTrackBlockStepsOverPlainArithmetic(benchmark::State& state)
{
    AuxTrackBlockRun subject;
    PlainAuxTrackRun baseline;
    ZarvBench::measureRatio(state, subject, baseline);
}
BENCHMARK(BM_AuxTrackBlockStepsOverPlainArithmetic);

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"aux_tracks", "BM_AuxTrackBlockStepsOverPlainArithmetic", "", "<=", 2.5},
                                   });
}
