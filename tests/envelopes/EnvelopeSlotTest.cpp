#include "ModulatorTestSupport.h"
#include "Performance/Voice.h"
#include "Performance/VoiceNoteRecord.h"
#include "SubRate/Components/Modulator/EG/AdsrEG.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using namespace ModulatorTest;

TEST(EnvelopeSlotTest, AVoiceSlotRunsItsAdsrFromNoteOnToNoteOff)
{
    Context context;
    Owner<VoiceModulatorList> voiceModulators(&context, 714, "Voice");
    VoiceModulatorList& list = voiceModulators.getModulatorList();
    list.createChildren(-1, 1, Object::ChangedInternallyDirect);
    DynamicVoiceModulator& slot = *list.getSlot(0);
    setType(slot, 3);
    EXPECT_EQ(slot.getNameParameter().getValue().toString(), "Voice ADSR 1");
    auto* adsr = dynamic_cast<AdsrEG*>(slot.getModulator());
    ASSERT_NE(adsr, nullptr);
    EXPECT_TRUE(adsr->getTrigger().hasNoteOnParameter());
    voiceModulators.select(714);

    auto voices = std::make_unique<SoundingVoiceVector>(context, 0);
    VoiceNoteRecord record;
    voices->getVoice(1).setNoteRecord(&record);
    voices->setLaneActive(1, true);
    slot.startVoice(*voices, 1);
    SoundingVoiceVector* groups[] = {voices.get()};
    float peak = 0.0f;
    for (int block = 0; block < 60; ++block)
    {
        slot.processVoices(groups, 1);
        peak = std::max(peak, slot.getValueAndDelta(voices.get(), 0).value[1]);
    }
    EXPECT_FLOAT_EQ(peak, 1.0f);
    EXPECT_FLOAT_EQ(slot.getValueAndDelta(voices.get(), 0).value[1], 0.5f) << "at the sustain level";

    slot.releaseVoice(*voices, 1);
    for (int block = 0; block < 60; ++block)
        slot.processVoices(groups, 1);
    EXPECT_EQ(slot.getValueAndDelta(voices.get(), 0).value[1], 0.0f) << "released to 0";
    voices->setLaneActive(1, false);
    voices->getVoice(1).setNoteRecord(nullptr);
}
