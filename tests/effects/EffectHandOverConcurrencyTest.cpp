// The hand-over of effect-slot records from the sub-rate side to the audio
// side: the reader always sees a whole record, and a slot's DSP runs while
// its effect's frames are computed on another thread.
#include "EffectsTestSupport.h"

#include "SubRate/Fx/EffectBaseAudioRateParams.h"
#include "SubRate/Fx/EffectRackProcessing.h"
#include "SubRate/Fx/EffectSlotParams.h"
#include "Utility/TripleBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace Calypter;
using namespace EffectsTest;

// One thread publishes 20000 records while the other reads without pause. The reader may skip
// records, but it must not see an older one after a newer one, nor a mixture of two.
TEST(EffectHandOver, TheReaderSeesWholeRecordsInOrder)
{
    constexpr int32_t frames = 20000;
    TripleBuffer<EffectSlotParams> handover;
    EffectSlotParams record;
    record.setAlgorithm(0);
    // Gives the reader a complete record with stamp 0 to find before the first publish.
    handover.resetTo(record);

    std::thread writer([&] {
        for (int32_t i = 1; i <= frames; ++i)
        {
            // Every field follows from i, so a torn record gives itself away: stamp 5 belongs with
            // counter 15, on, wet gain 5 and dry gain -5.
            record.frameStamp = i;
            record.changeCounter = 3 * i;
            record.on = (i & 1) != 0;
            record.audioRateParams->wetGain = static_cast<float>(i);
            record.audioRateParams->dryGainQ31 = -i;
            handover.publish(record);
        }
    });
    int32_t last = 0;
    int32_t seen = 0;
    // Ends only when the last stamp is seen, so a lost final record would keep the loop running.
    while (last < frames)
    {
        const EffectSlotParams& read = handover.read();
        ASSERT_GE(read.frameStamp, last) << "never an older record";
        last = read.frameStamp;
        ASSERT_EQ(read.changeCounter, 3 * last);
        ASSERT_EQ(read.on, (last & 1) != 0);
        ASSERT_NE(read.audioRateParams, nullptr);
        // The block pointer must lead into the record being read; a plainly copied pointer would
        // still lead to the writer's block.
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(read.audioRateParams), read.blockStorage);
        // The starting record has the gains that setAlgorithm() left, not ones derived from a
        // stamp.
        if (last > 0)
        {
            ASSERT_EQ(read.audioRateParams->wetGain, static_cast<float>(last));
            ASSERT_EQ(read.audioRateParams->dryGainQ31, -last);
        }
        ++seen;
    }
    writer.join();
    EXPECT_EQ(last, frames) << "the newest record arrives";
    EXPECT_GT(seen, 0);
}

TEST(EffectHandOver, ASlotRunsWhileItsEffectIsSwitchedOnAnotherThread)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    f.setType(0, costlyType());
    f.group.activate(0);
    const uint8_t slot = f.effect(0).getProcessorSlot();
    // 255 means that the effect holds no slot.
    ASSERT_NE(slot, 255);

    std::atomic<bool> done{false};
    std::atomic<int> audioBlocks{0};
    std::thread audio([&] {
        std::array<float, 128> input{};
        std::array<float, 128> output{};
        input.fill(0.5f);
        while (!done.load())
        {
            processEffectSlot(&f.context, &f.slots(), &slot, input.data(), output.data());
            audioBlocks.fetch_add(1);
        }
    });
    for (int frame = 0; frame < 3000; ++frame)
    {
        // Frame 0 asks for off, 250 for on, 500 for off. Frame 2750 leaves the effect on, hence
        // the separate switch-off after the loop.
        if (frame % 250 == 0)
            f.switchEffect(0, (frame / 250) % 2 == 1);
        f.block();
    }
    // The audio side ends on the record's off and acknowledges it.
    f.switchEffect(0, false);
    // The audio thread must still be running here, since the effect becomes inactive only after
    // the slot has acknowledged the off; setting done earlier could leave this loop waiting
    // forever.
    while (f.effect(0).getEnablement().getActivationState() != DelayedActivationBase::Inactive)
        f.block();
    done.store(true);
    audio.join();
    EXPECT_GT(audioBlocks.load(), 0);
    EXPECT_EQ(f.group.getTotalCost().fixedMixer, 0) << "the cost went back once the slot faded out";
}
