#pragma once

#include "../support/AllocationCounter.h"
#include "../support/EngineOptions.h"
#include "../support/WaitFor.h"
#include "SubRate/Mixer/MixerResources.h"

#include "../support/SlotPerformances.h"
#include "../support/TestProductBase.h"
#include "Context/Context.h"
#include "Engine/AudioThread.h"
#include "Engine/ContextManager.h"
#include "Engine/EngineContext.h"
#include "Engine/SystemCost.h"
#include "Object/ServerObject.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Product/ProductBase.h"
#include "SubRate/Mixer/MixerDsp.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace AudioTest
{

using TestSupport::waitFor;

/** What the tracks of one test saw, shared by them: calls per synthesis
    thread and phase, and the order faults found. Lock-free; allocates nothing. */
struct PhaseBoard
{
    static constexpr int numThreads = 3;
    std::array<std::atomic<int>, numThreads> phase1Calls{};
    std::array<std::atomic<int>, numThreads> phase2Calls{};
    std::array<std::atomic<int>, numThreads> phase3Calls{};
    std::atomic<int> mixCalls{0};
    /** A phase-2 call that came before every thread had ended phase 1 of its block. */
    std::atomic<int> phase2TooEarly{0};
    /** A phase-3 call before every thread had ended phase 2. */
    std::atomic<int> phase3TooEarly{0};
    std::atomic<int> numTracks{0};
    /** Calls from threads that are not audio threads of the context (multi-threaded runs). */
    std::atomic<int> notOnAudioThread{0};
    /** Watch the allocations of the threads that render (see AllocationCounter). */
    std::atomic<bool> watchAllocations{false};
};

/** A track that records its block work on the board and writes its number
    into the mixer's outputs when it mixes. */
class RecordingTrack : public Calypter::DynamicTrack
{
public:
    RecordingTrack(Calypter::Context& owner, PhaseBoard& phases, int trackNumber)
        : context(owner), board(phases), number(trackNumber)
    {
    }

    void processBlock() override
    {
        watch();
        ++prepared;
        if (Calypter::AudioThread* thread = Calypter::AudioThread::getCurrent())
            preparedOnList.store(thread->getWorkListIndex());
        else
            preparedOnList.store(-1);
        if (checkAudioThread && !Calypter::ContextManager::getInstance().isAudioThread())
            ++board.notOnAudioThread;
    }

    void renderPatchesBeforeVoices(int thread) override
    {
        watch();
        ++board.phase1Calls[static_cast<size_t>(thread)];
    }

    void renderVoices(int thread) override
    {
        watch();
        // Every thread's phase 1 of this block has ended: all tracks had theirs.
        const int expected = static_cast<int>(context.getBlockCounter() + 1) * board.numTracks.load();
        for (auto& calls : board.phase1Calls)
            if (calls.load() < expected)
                ++board.phase2TooEarly;
        ++board.phase2Calls[static_cast<size_t>(thread)];
    }

    void renderPatchesAfterVoices(int thread) override
    {
        watch();
        const int expected = static_cast<int>(context.getBlockCounter() + 1) * board.numTracks.load();
        for (auto& calls : board.phase2Calls)
            if (calls.load() < expected)
                ++board.phase3TooEarly;
        ++board.phase3Calls[static_cast<size_t>(thread)];
    }

    void mix() override
    {
        watch();
        ++board.mixCalls;
        if (Calypter::MixerDsp* mixer = context.get<Calypter::MixerResources>().mixerDsp)
        {
            mixer->getOutputLeft()[number] = static_cast<float>(number);
            mixer->getOutputRight()[number] = -static_cast<float>(number);
        }
    }

    std::atomic<int> prepared{0};
    std::atomic<int> preparedOnList{-2};
    bool checkAudioThread = false;

private:
    void watch()
    {
        if (board.watchAllocations.load())
            TestSupport::AllocationCounter::watchThisThread();
    }

    Calypter::Context& context;
    PhaseBoard& board;
    const int number;
};

/** Observes the voice pool calls of the cost books. */
class VoicePoolDouble : public Calypter::SystemCost::VoicePoolAccess
{
public:
    void stealCost(int32_t cycles) override { costSteals.push_back(cycles); }
    void stealForLoad(int32_t cycles) override { loadSteals.push_back(cycles); }
    int32_t queuedStartCost() override { return queuedCost; }
    int32_t takeStolenVoiceCount() override
    {
        ++countTakes;
        const int32_t taken = stolen;
        stolen = 0;
        return taken;
    }

    std::vector<int32_t> costSteals;
    std::vector<int32_t> loadSteals;
    int32_t queuedCost = 0;
    int32_t stolen = 0;
    int countTakes = 0;
};

/** A product whose block step counts blocks and can watch the callback
    thread's allocations. */
class AudioTestProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<Calypter::ServerObject> createProductSettings(Calypter::Context&) override { return nullptr; }
    void engineInitialised(Calypter::Context&) override {}
    void processBlock(Calypter::Context&, Calypter::ProductEngineData*) override
    {
        if (watchAllocations.load())
            TestSupport::AllocationCounter::watchThisThread();
        ++blocks;
    }

    std::atomic<int> blocks{0};
    std::atomic<bool> watchAllocations{false};
};

/** Options of a context on a 1000 MHz processor of four cores whose synthesis
    runs on several audio threads when multiThreaded. */
inline Calypter::EngineContext::Options audioThreadOptions(bool multiThreaded)
{
    Calypter::EngineContext::Options options = TestSupport::clockedOptions(4);
    options.multiThreadedAudio = multiThreaded;
    return options;
}

/** A context whose one performance plays numTracks recording tracks, and a
    driver for the test to make; the driver goes first. */
template <class Product, class Driver>
struct DriverFixture
{
    DriverFixture(bool multiThreaded, int numTracks) : context(audioThreadOptions(multiThreaded))
    {
        std::vector<Calypter::DynamicTrack*> slot;
        for (int i = 1; i <= numTracks; ++i)
        {
            tracks.push_back(std::make_unique<RecordingTrack>(context, board, i));
            slot.push_back(tracks.back().get());
        }
        board.numTracks = numTracks;
        performances.play(slot);
    }
    ~DriverFixture() { driver.reset(); }

    Product product;
    Calypter::EngineContext context;
    PhaseBoard board;
    std::vector<std::unique_ptr<RecordingTrack>> tracks;
    TestSupport::SlotPerformances performances{context};
    std::unique_ptr<Driver> driver;
};

} // namespace AudioTest
