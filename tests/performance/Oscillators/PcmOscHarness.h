#pragma once

#include "../../support/EngineOptions.h"
#include "../VoiceTestBank.h"
#include "Object/EditResources.h"

#include "../../support/TestProductBase.h"
#include "../../support/WaitFor.h"

#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Performance/Programs/Voice.h"

#include <array>
#include <memory>
#include <string>

namespace VoiceTest
{

/** The multisamples of the harness bank (collection 1), by index. */
enum HarnessMultiSample : uint32_t
{
    /** One zone 0..127, root 69: a one-shot sample of 64 frames, all cached,
        named start points at frames 32 and 48. */
    wholeZone = 0,
    /** Zones 0..59 and 61..127: key 60 lies in the gap. */
    gapped = 1,
    /** A sample one frame longer than its cached start. */
    longer = 2,
    /** A reverse sample. */
    reversed = 3,
    /** Fixed pitch, root 60. */
    fixedPitch = 4,
    /** A looped sample of 4000 frames with 64 cached. */
    looped = 5,
    /** An encoded stereo sample (channel gains 0.5 and 0.25, decoder
        states), key-zone levels +10 % and -20 %. */
    stereo = 6,
    numHarnessMultiSamples
};

class HarnessProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<Calypter::ServerObject> createProductSettings(Calypter::Context&) override { return nullptr; }
    void engineInitialised(Calypter::Context&) override {}
};

/** A PCM oscillator in a context over a bank written into a temporary root,
    with one voice vector, its oscillator state and render block, and the
    vector's pitch block. The calling thread has an edit ring of its own. */
class PcmOscHarness
{
public:
    HarnessProduct product;
    TestSupport::TempFolder folder{"voice-osc"};
    Calypter::EngineContext context{TestSupport::sampleMemoryOptions(8)};
    Root tree{context};
    Calypter::PcmOsc* osc = nullptr;
    std::unique_ptr<Calypter::SoundingVoiceVector> vector;
    Calypter::PcmOscVectorState state;
    Calypter::PcmOscRenderParams render;
    std::array<float, 8> pitch{};
    Calypter::SampleBankBase* bank = nullptr;
    Calypter::SampleBankBase* userBank = nullptr;

    PcmOscHarness()
    {
        context.get<Calypter::EditResources>().editTransactionFifoSet->registerThreadFifo();
        vector = std::make_unique<Calypter::SoundingVoiceVector>(context, 0);
        osc = new Calypter::PcmOsc();
        tree.appendChild(osc);
        state.pitchLink = pitch.data();

        Meta::Bank description;
        description.collectionIndex = 1;
        description.bankName = "Harness";
        Meta::Sample whole = monoSample(0, 64, {0}, 64);
        whole.startType7 = 32;
        whole.startType8 = 48;
        Meta::Sample longer = monoSample(1000, 65, {0}, 64);
        Meta::Sample reversed = monoSample(2000, 64, {0}, 64);
        reversed.reverse = true;
        Meta::Sample looped = monoSample(3000, 4000, {0}, 64);
        looped.oneShot = false;
        looped.loopStart = 1000;
        Meta::Sample stereo = monoSample(12000, 64, {}, 0);
        stereo.data.channels = 2;
        stereo.data.hasChannelInfo = true;
        stereo.data.channelInfo = {{{3, 4}, 0.5f}, {{5, 6}, 0.25f}};
        stereo.data.startCaches = {{0, 12000, 12000 + 64 * 4 - 1}};
        stereo.withStartStates = true;
        stereo.startStates.type0 = {{7 << 16, 9 << 16}, {11 << 16, 13 << 16}};
        description.samples = {whole, longer, reversed, looped, stereo};
        const auto multi = [](const std::string& name, std::vector<Meta::KeyZone> zones, uint8_t offsets = 0) {
            Meta::MultiSample m;
            m.name = name;
            m.keyZones = std::move(zones);
            m.typeCode = offsets;
            return m;
        };
        Meta::KeyZone stereoZone = keyZone(4, 0, 127);
        stereoZone.levels = {10.0f, -20.0f};
        Meta::KeyZone fixed = keyZone(0, 0, 127, 60);
        fixed.fixedPitch = true;
        description.multiSamples = {multi("Whole", {keyZone(0, 0, 127)}, 2),
                                    multi("Gapped", {keyZone(0, 0, 59), keyZone(0, 61, 127)}),
                                    multi("Longer", {keyZone(1, 0, 127)}),
                                    multi("Reversed", {keyZone(2, 0, 127)}),
                                    multi("Fixed", {fixed}),
                                    multi("Looped", {keyZone(3, 0, 127)}),
                                    multi("Stereo", {stereoZone})};
        bank = installBank(context, folder.path, description, 0, 16000);
        Meta::Bank user = description;
        user.bankName = "User Harness";
        userBank = installBank(context, folder.path, user, 2, 16000);
        for (Calypter::SampleBankBase* each : {bank, userBank})
            if (each != nullptr)
                for (int32_t i = 0; i < each->getNumSamples(); ++i)
                    loadStartCaches(*each->getSample(i));
        useMultiSample(wholeZone);
    }

    /** The lanes stop; their give-backs reach the engine's edit thread before the bank goes. */
    ~PcmOscHarness()
    {
        for (int lane = 0; lane < 4; ++lane)
            osc->stopVoice(*vector, state, render, lane);
        waitForEditJobs();
        vector.reset();
    }

    /** The calling thread's edit ring, which the engine's edit thread drains. */
    Calypter::EditTransactionFifo& ring()
    {
        return *context.get<Calypter::EditResources>().editTransactionFifoSet->getThisThreadFifo();
    }
    /** Waits until the edit thread has taken every job of this thread's ring. */
    bool waitForEditJobs()
    {
        return TestSupport::waitFor([this] { return ring().getNumEntries() == 0; });
    }

    /** One layer playing the multisample (of the user bank when user). */
    void useMultiSample(uint32_t index, bool user = false)
    {
        Calypter::DynamicMultiSampleSetVelocityZoneList& layers = osc->getMultiSampleSet().getLayers();
        layers.resize(1);
        zone().getMultiSampleParameter().setValue(Calypter::ParameterValue(multiSampleUuid(user ? 2 : 0, 1, index)),
                                                  Calypter::Object::ChangedInternallyDirect);
    }

    Calypter::MultiSampleSetVelocityZone& zone()
    {
        return *dynamic_cast<Calypter::MultiSampleSetVelocityZone*>(osc->getMultiSampleSet().getZone(0));
    }

    Calypter::Voice& voice(int lane) { return vector->getVoice(lane); }

    /** Starts the lane at the note (velocity 100), its lane active. */
    bool start(int lane, int32_t note, float notePitch)
    {
        vector->setLaneNote(lane, note, 100);
        vector->setLaneActive(lane, true);
        state.velocity[static_cast<size_t>(lane)] = 100;
        state.zoneIndex[static_cast<size_t>(lane)] = 0;
        pitch[static_cast<size_t>(lane)] = notePitch;
        return osc->startVoice(voice(lane), state, render, notePitch, 1.0f);
    }
    bool start(int lane, int32_t note) { return start(lane, note, static_cast<float>(note)); }
};

} // namespace VoiceTest
