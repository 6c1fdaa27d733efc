#include "SimulatorVoiceModel.h"

#include "SimulatorWaveSequence.h"

#include "Engine/StreamingBuffer.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/Modulation/VoiceParameterBlock.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/PatchEntry.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchWithModulators.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Programs/VoicePitchFeed.h"
#include "Performance/Scales/ScaleAndKeyList.h"
#include "Performance/Shared/PerformanceServices.h"
#include "SubRate/Components/Modulator/DynamicVoiceModulator.h"
#include "SubRate/Components/Modulator/VoiceModulatorList.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/VoiceAmp/VoiceAmp.h"
#include "SubRate/Midi/MidiControllers.h"
#include "SubRate/Modulation/BuiltInTuneLfoModulation.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModulators.h"
#include "Utility/ObjectUuid.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace Calypter
{
namespace Testing
{
namespace
{

/** The joystick's Y axis: up sends controller 1, down controller 2. */
constexpr int32_t joystickPlusY = MidiController::modulation;
constexpr int32_t joystickMinusY = 2;

/** A voice part whose modulations read the voice modulators' scope (and
    the patch's and program's above it), as the parts of an instrument's
    voice type do. */
template <class Part>
class VoicePart final : public Part
{
public:
    template <class... Args>
    explicit VoicePart(ProgramPatchBase& owner, Args&&... args) : Part(std::forward<Args>(args)...), owner(owner)
    {
    }
    ModulationContext* getModulationScope() override { return owner.getVoiceModulators(); }

private:
    ProgramPatchBase& owner;
};

/** A patch of the simulator's model. */
class SimulatorPatch : public ProgramPatchWithModulators
{
public:
    SimulatorPatch(VoiceModelBase& model, Program* program)
        : ProgramPatchWithModulators(model, program), osc(*this, "Oscillator"),
          pitchMod(*this, getVoiceModulators(), PitchModBase::defaultMaximumPitch, true),
          amp(*this, getVoiceModulators(), "Amp", 100.0f, true),
          amplitudeSource("Amp Envelope Source", getVoiceModulators(), -1)
    {
        NoteVoices& voices = getNoteVoices();
        voices.voices = 1;
        voices.cost = 10;
        setPerVectorBaseCost(100);
        setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
        // A mono program moves its sounding voice to the new key.
        setRetriggerMode(1);
        for (ServerObject* member : members())
            appendChild(member);
        DynamicMultiSampleSetVelocityZoneList& layers = osc.getMultiSampleSet().getLayers();
        layers.resize(2);
        setLayer(0, 1, 63, SimulatorVoiceModel::lowLayerMultiSample);
        setLayer(1, 64, 127, SimulatorVoiceModel::highLayerMultiSample);
        // The voice modulators: an LFO (the source of "Tune LFO Modulation"), an envelope and a vector envelope.
        VoiceModulatorList& modulators = getVoiceModulators()->getModulatorList();
        if (modulators.createChildren(-1, 3, ChangedInternallyDirect) == 3)
        {
            modulators.getSlot(0)->getTypeParameter().setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
            modulators.getSlot(1)->getTypeParameter().setValue(ParameterValue(int32_t(3)), ChangedInternallyDirect);
            modulators.getSlot(2)->getTypeParameter().setValue(ParameterValue(int32_t(10)), ChangedInternallyDirect);
            // The amplifier's envelope opens at once and holds the full level while the key is down.
            if (ServerObject* envelope = modulators.getSlot(1)->getModulator())
                for (const auto& [name, value] :
                     {std::pair<const char*, int32_t>{"Attack Time", 0}, {"Sustain Level", 100}})
                    if (auto* parameter =
                            dynamic_cast<ServerObject*>(envelope->getChild(envelope->indexOfChildByName(name))))
                        parameter->setValue(ParameterValue(value), ChangedInternallyDirect);
        }
        // The envelope is the amplifier's envelope input.
        amplitudeSource.setValue(ParameterValue(envelopeSourceId), ChangedInternallyDirect);
        if (BuiltInTuneLfoModulation* tuneLfo = pitchMod.getTuneLfoModulation())
            tuneLfo->getSourceSelector().setValue(ParameterValue(VoiceModulators::firstSourceId),
                                                  ChangedInternallyDirect);
        registerParameters();
    }

    ~SimulatorPatch() override
    {
        for (ServerObject* member : members())
            if (const int index = indexOfChild(member); index >= 0)
                removeChildren(index, 1, false);
    }

    PcmOsc& getOscillator() { return osc; }

    float computePitchOffset(const MidiMessage& /*message*/, int32_t /*extra*/) const override
    {
        return static_cast<const SimulatorVoiceModel&>(getVoiceModel()).getEnginePitchOffset();
    }

    /** The vector X and Y controls of every voice of the patch: the track's joystick. */
    const VoiceParameterBlock* getVoiceParameters(const SoundingVoiceVector& /*vector*/) const override
    {
        return &vectorControls;
    }

    /** The patch's step of the block, before any of its voices run;
        nothing while none sounds. */
    void processBlock() override
    {
        if (hasVectors())
            readJoystick();
    }

    /** Joining a program on the edit side: the layers look their
        multisamples up in the context's banks and keep their starts cached. */
    void setProgram(Program* owner) override
    {
        ProgramPatchWithModulators::setProgram(owner);
        if (owner != nullptr && getContext() != nullptr)
            lookUpSamples(true);
    }

    /** A live patch's layers load their start caches for its performance:
        a layer that takes another multisample holds its starts at once. */
    PoolObject::LoadStatusListener* getStartCacheLoadListener() const override
    {
        const Program* program = getProgram();
        PerformanceServices* performance = program != nullptr ? program->getPerformanceServices() : nullptr;
        return performance != nullptr ? &performance->getLoadStatusListener() : nullptr;
    }

    void sampleBanksClosing() override { lookUpSamples(false); }
    void sampleBanksChanged(SampleMemoryPool*, bool) override { lookUpSamples(true); }

    /** A note the wave sequence of its velocity plays takes two voices, its
        sequence's two oscillator slots. */
    void startVoices(const MidiMessage& message, PatchEntry& entry, NoteRecordPool* records) override
    {
        // The new voices' vector envelopes start from the joystick as it is now.
        readJoystick();
        const int32_t before = entry.count;
        ProgramPatchWithModulators::startVoices(message, entry, records);
        if (entry.count == before || getNoteWaveSequencer(message) == nullptr)
            return;
        if (VoiceNoteRecord* second = records->takeFromTemplate(this, message))
            entry.append(*second);
    }

    WaveSequencerBase* getNoteWaveSequencer(const MidiMessage& message) const override
    {
        // The voice side reads the set; only the edit side changes it.
        auto& self = const_cast<SimulatorPatch&>(*this);
        return SimulatorWaveSequence::sequencerFor(self.osc.getMultiSampleSet(), message.velocity());
    }

    void getWaveSequenceTargets(const Voice& voice, WaveSequenceSlotTargets& targets) const override
    {
        SimulatorVectorProcessor* processor = processorOf(voice.getVector());
        if (processor == nullptr)
            return;
        auto& self = const_cast<SimulatorPatch&>(*this);
        targets.waveBlock = processor->waveBlock.data();
        targets.pitchBlock = processor->pitchBlock.data();
        targets.oscillator = &self.osc;
        targets.oscillatorState = &processor->osc;
        targets.render = &processor->render;
        targets.pitchMod = &self.pitchMod;
        targets.pitchInputs = &processor->pitchInputs;
        targets.pitchLanes = &processor->pitch;
    }

    void voiceReleased(Voice& voice) override { SimulatorWaveSequence::releaseNote(voice); }

    /** A retriggered voice starts its sample again; a legato one plays on
        and moves its pitch to the new key (the other key of the pair: its
        trigger note). */
    void voiceStarted(Voice& voice, bool legato) override
    {
        SimulatorVectorProcessor* processor = processorOf(voice.getVector());
        if (processor == nullptr)
            return;
        if (!legato)
        {
            stopLane(voice);
            processor->startLane(voice.getLane());
            return;
        }
        SoundingVoiceVector& vector = voice.getVector();
        const int lane = voice.getLane();
        VoicePitchFeed::startLane(voice, processor->pitchInputs);
        pitchMod.changeKey(&vector, processor->pitchInputs, processor->pitch, lane, vector.getLaneNote(lane),
                           vector.getLaneValues().triggerNotes[static_cast<size_t>(lane & 3)]);
    }

    /** The voice's pitch, amplifier and sample from its lane's note and velocity. */
    void startLane(Voice& voice, SimulatorVectorProcessor* processor)
    {
        SoundingVoiceVector& vector = voice.getVector();
        const int lane = voice.getLane();
        const size_t i = static_cast<size_t>(lane);
        const int32_t velocity = vector.getLaneVelocity(lane);
        VoicePitchFeed::startLane(voice, processor->pitchInputs);
        processor->pitchInputs.activeLanes |= 1u << lane;
        // The key pitch's scale tuning and random pitch (Random 3 of the voice, within the program's range).
        fillScaleOffsets(vector, processor->scaleOffsets);
        processor->pitchInputs.scaleOffsets = processor->scaleOffsets.data();
        processor->pitchInputs.randomPitch[i] = vector.getModulationBlock().random[2][i];
        const Program* program = getProgram();
        processor->pitchInputs.randomPitchRange = program != nullptr ? program->getRandomPitchRange() * 1000.0f : 0.0f;
        pitchMod.startNote(&vector, processor->pitchInputs, processor->pitch, lane);
        const VoiceNoteRecord* note = voice.getNoteRecord();
        processor->spreadSign[i] = note != nullptr ? static_cast<float>(note->unisonSpreadSign) : 0.0f;
        processor->ampInputs.velocity[i] = velocity;
        amp.startLane(&vector, processor->ampInputs, processor->amp, lane);

        PcmOscVectorState& state = processor->osc;
        state.velocity[i] = static_cast<int8_t>(velocity);
        const int layer = SimulatorWaveSequence::layerFor(osc.getMultiSampleSet(), velocity);
        state.zoneIndex[i] = static_cast<uint8_t>(std::max(layer, 0));
        processor->position[i] = 0;
        SimulatorWaveSequence::startSlot(*processor, lane);
        processor->render.drivenBySequence[i] = 0;
        const uint32_t bit = 1u << lane;
        // A wave sequence's start answers false and may still play its first step.
        if (layer >= 0
            && (osc.startVoice(voice, state, processor->render, processor->pitch.pitch[i], 1.0f)
                || processor->render.dataPointer[i] != nullptr))
            processor->playing |= bit;
        else
        {
            osc.silenceVoice(voice, state, processor->render);
            processor->playing &= ~bit;
        }
        processor->startedAt[i] = state.startTime[i];
    }

    void voiceStopped(Voice& voice) override { stopLane(voice); }
    void voiceEnded(Voice& voice) override { stopLane(voice); }

    void processVoices(int thread) override
    {
        LinkedList<SoundingVoiceVector>& vectors = getThreadVectors(thread);
        for (SoundingVoiceVector* vector = vectors.head(); vector != nullptr; vector = vectors.next(*vector))
            if (SimulatorVectorProcessor* processor = processorOf(*vector))
                processBlock(*vector, *processor);
    }

    bool hasVoiceEnded(const Voice& voice) const override
    {
        const SimulatorVectorProcessor* processor = processorOf(voice.getVector());
        return processor == nullptr || processor->hasEnded(voice.getLane());
    }

    /** The patch's level factor times the amplifier's gain of the voice. */
    float getVoiceOutputGain(const Voice& voice) const override
    {
        const SimulatorVectorProcessor* processor = processorOf(voice.getVector());
        const auto lane = static_cast<size_t>(voice.getLane() & 3);
        float gain = processor != nullptr ? processor->ampGain[lane] : 1.0f;
        if (processor != nullptr)
            gain *= SimulatorWaveSequence::slotGain(*processor, lane);
        return ProgramPatchBase::getVoiceOutputGain(voice) * gain;
    }

private:
    std::array<ServerObject*, 4> members() { return {&osc, &pitchMod, &amp, &getOutput()}; }

    void setLayer(int index, int32_t bottom, int32_t top, uint32_t multiSample)
    {
        auto* zone = dynamic_cast<MultiSampleSetVelocityZone*>(osc.getMultiSampleSet().getZone(index));
        if (zone == nullptr)
            return;
        zone->getVelocityZone().getBottom().setValue(ParameterValue(bottom), ChangedInternallyDirect);
        zone->getVelocityZone().getTop().setValue(ParameterValue(top), ChangedInternallyDirect);
        zone->getMultiSampleParameter().setValue(ParameterValue(SimulatorVoiceModel::multiSampleUuid(multiSample)),
                                                 ChangedInternallyDirect);
    }

    /** The oscillator gives its hold on the layers' start caches back and,
        forced, has every layer look its multisample up again (none while its
        bank closes; a live patch's layer holds what it finds); with acquire
        the oscillator then holds, once, the starts of the layers that keep
        them cached. Edit side. */
    void lookUpSamples(bool acquire)
    {
        SimulatorWaveSequence::lookUpSteps(osc.getMultiSampleSet(), acquire);
        osc.releaseSampleStarts();
        osc.acquireSampleStarts(nullptr, true);
        if (!acquire)
            return;
        osc.releaseSampleStarts();
        osc.acquireSampleStarts(nullptr, false);
    }

    /** The tuning of each note in the scale that applies to the vector's
        voices: the performance's when it uses its own, else the program's. */
    void fillScaleOffsets(const SoundingVoiceVector& vector, std::array<float, 128>& offsets) const
    {
        Program* program = getProgram();
        if (program == nullptr)
        {
            offsets.fill(0.0f);
            return;
        }
        const PerformanceServices* performance = program->getPerformanceServices();
        for (size_t note = 0; note < offsets.size(); ++note)
        {
            const int key = static_cast<int>(note);
            if (performance == nullptr || !performance->getOwnScaleOffset(&vector, key, offsets[note]))
                offsets[note] = ScaleAndKeyList::getModulatedScaleOffset(program->getScaleList(),
                                                                         program->getScaleParameter(), &vector, key);
        }
    }

    void stopLane(Voice& voice)
    {
        SimulatorVectorProcessor* processor = processorOf(voice.getVector());
        if (processor == nullptr)
            return;
        const int lane = voice.getLane();
        osc.stopVoice(voice.getVector(), processor->osc, processor->render, lane);
        processor->playing &= ~(1u << lane);
        processor->pitchInputs.activeLanes &= ~(1u << lane);
    }

    bool hasVectors()
    {
        for (int thread = 0; thread < numSynthesisThreads; ++thread)
            if (!getThreadVectors(thread).empty())
                return true;
        return false;
    }

    /** The vector controls from the track's joystick, 0..127 with 64 at
        rest: X from "JS X/Pitch Bend", Y up from "CC 1: JS +Y" and down from
        "CC 2: JS -Y". At a note's start and in the patch's block step, never
        while a voice pass runs. */
    void readJoystick()
    {
        const ModulationSourceData* channel = getChannelData();
        if (channel == nullptr)
            return;
        const double bend = channel->getPitchBendValue();
        float up = 0.0f;
        float down = 0.0f;
        channel->getControllerValue(joystickPlusY, up);
        channel->getControllerValue(joystickMinusY, down);
        const double centre = VoiceParameterBlock::controlCentre;
        vectorControls.controls[VoiceParameterBlock::vectorXControl] =
            centre + bend * (bend >= 0.0 ? centre - 1.0 : centre);
        vectorControls.controls[VoiceParameterBlock::vectorYControl] =
            centre + (up * (centre - 1.0) - down * centre) / 127.0;
    }

    /** One block of the vector: pitch, play positions, oscillator service, gains. */
    void processBlock(SoundingVoiceVector& vector, SimulatorVectorProcessor& processor)
    {
        uint32_t active = 0;
        for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
            if (vector.isLaneActive(lane))
            {
                active |= 1u << lane;
                // A released voice fades out, a damped one faster.
                const int32_t state = vector.getVoice(lane).getState();
                if (state == Voice::stateReleasing)
                    VoiceAmp::startFade(processor.amp, SimulatorVoiceModel::releaseFadeVelocity, lane);
                else if (state == Voice::stateDamped)
                    VoiceAmp::startFade(processor.amp, SimulatorVoiceModel::dampFadeVelocity, lane);
            }
        processor.pitchInputs.activeLanes = active;
        VoicePitchFeed::updateBlock(vector, processor.pitchInputs);
        SimulatorWaveSequence::takePitchLaneOffsets(vector, processor);
        pitchMod.updatePitch(&vector, processor.pitchInputs, processor.pitch, active);

        // The renderer's part: each playing lane moves on by its increment.
        PcmOsc::PlayPositions positions{};
        PcmOscRenderParams& render = processor.render;
        for (size_t i = 0; i < 4; ++i)
        {
            // A lane its sequence restarted plays the new step from its start; one it left silent waits.
            if (render.drivenBySequence[i] != 0 && (active & (1u << i)) != 0)
            {
                if (processor.osc.startTime[i] != processor.startedAt[i])
                {
                    processor.startedAt[i] = processor.osc.startTime[i];
                    processor.position[i] = 0;
                }
                if (render.dataPointer[i] != nullptr)
                    processor.playing |= 1u << i;
                else
                    processor.playing &= ~(1u << i);
            }
            if ((processor.playing & (1u << i)) != 0)
                processor.position[i] += static_cast<int64_t>(render.increment[i]) * SimulatorVoiceModel::blockFrames;
            positions[i] = processor.position[i] >> 26;
        }
        const uint32_t playing = processor.playing & active;
        const uint32_t alive = osc.serviceVoices(vector, processor.osc, render, positions, playing);
        for (size_t i = 0; i < 4; ++i)
            if (const StreamingBuffer* stream = render.stream[i];
                stream != nullptr && (alive & (1u << i)) != 0 && positions[i] > render.framesAvailable[i]
                && stream->getFilledBytes() == 0 && stream->hasMoreToRead())
                static_cast<SimulatorVoiceModel&>(getVoiceModel()).countStreamUnderrun();
        const uint32_t ranOut = playing & ~alive;
        processor.finished |= ranOut;
        processor.playing &= alive | ~playing;
        // A one-shot voice whose sample ran out is cut: the pool frees it in its next block.
        for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
            if ((ranOut & (1u << lane)) != 0 && vector.getVoice(lane).getState() == Voice::stateSounding)
                vector.getVoice(lane).cut();

        // The amplifier's gain: its envelope input, the fades, the level, velocity and modulations.
        const ModulationSource* envelope = amplitudeSource.getCachedSource();
        processor.envelope =
            envelope != nullptr ? envelope->getValue(&vector, amplitudeSource.getOutputIndex()) : fourFloats(1.0f);
        processor.amp.envelope = &processor.envelope;
        processor.ampInputs.sampleTime = vector.getContext().getBlockCounter() * SimulatorVoiceModel::blockFrames;
        amp.updateFade(&vector, processor.ampInputs, processor.amp, false);
        processor.ampGain = amp.computeGain(&vector, processor.ampInputs, processor.amp, true, FourFloats{});
        // The pan gains: each voice's own random pan (Random 4), the unison stack's spread, a solo of the program.
        PanOutput::VoiceInputs inputs;
        inputs.voiceGain = processor.ampGain;
        inputs.randomPan = vector.getModulationBlock().random[3];
        const Program* program = getProgram();
        inputs.spreadAmount = program != nullptr ? program->getUnisonSnapshot().stereoSpread : 0.0f;
        inputs.spreadSign = processor.spreadSign;
        const bool soloActive = program != nullptr && program->isPatchSoloed();
        getOutput().computeVoiceGains(&vector, inputs, processor.output, 0, active, soloActive, active);
    }

    /** The vector's processor when this model built it. */
    SimulatorVectorProcessor* processorOf(const SoundingVoiceVector& vector) const
    {
        const SoundingVoiceVector::ProcessorSlot& slot = vector.getProcessorSlot();
        if (slot.processor == nullptr || slot.modelIndex != getVoiceModel().getIndex())
            return nullptr;
        return static_cast<SimulatorVectorProcessor*>(slot.processor);
    }

    VoicePart<PcmOsc> osc;
    VoicePart<VoicePitchMod> pitchMod;
    VoicePart<VoiceAmp> amp;
    /** The voice modulator whose output is the amplifier's envelope input: the envelope's first output. */
    static constexpr int32_t envelopeSourceId =
        VoiceModulators::firstSourceId + ModulationSourceSelector::outputsPerSource;
    ModulationSourceSelector amplitudeSource;
    VoiceParameterBlock vectorControls;
};

} // namespace

Poco::UUID SimulatorVoiceModel::typeUuid()
{
    static const Poco::UUID uuid("5f0c2a9e-4d1b-4b7e-9a63-2c8e71d0b5a4");
    return uuid;
}

Poco::UUID SimulatorVoiceModel::multiSampleUuid(uint32_t index)
{
    return uuidFromByteArray(builtInUuidBytes(0, 2, sampleCollection, index));
}

void SimulatorVoiceModel::registerIn(VoiceModelManager& models)
{
    if (models.findVoiceModelByUuid(typeUuid()).getUuid() != typeUuid())
        models.addVoiceModel(std::make_unique<SimulatorVoiceModel>());
}

SimulatorVoiceModel::SimulatorVoiceModel() : ProgramVoiceModel(modelType, typeUuid()) {}

VoiceModelBase::StateSizes SimulatorVoiceModel::getStateSizes() const
{
    StateSizes sizes;
    sizes.third = sizeof(SimulatorVectorProcessor);
    return sizes;
}

ProgramPatchBase* SimulatorVoiceModel::createPatch(Program* program)
{
    return new SimulatorPatch(*this, program);
}

VoiceModelVectorProcessor* SimulatorVoiceModel::createVectorProcessor(SoundingVoiceVector& vector, void* block)
{
    return block != nullptr ? new (block) SimulatorVectorProcessor(vector) : nullptr;
}

SimulatorVectorProcessor::SimulatorVectorProcessor(SoundingVoiceVector& vector) : vector(vector)
{
    osc.pitchLink = pitch.pitchBlock();
    pitchInputs.activeLanes = 0;
    // A fade reaches its floor in each block; a lane is finished the block after its fade reached 0.
    amp.fadeRate = 1.0f;
    amp.endTimeOffset = 0;
}

void SimulatorVectorProcessor::startLane(int lane)
{
    const size_t i = static_cast<size_t>(lane & 3);
    const uint32_t bit = 1u << (lane & 3);
    position[i] = 0;
    playing &= ~bit;
    finished &= ~bit;
    Voice& voice = vector.getVoice(lane);
    if (auto* patch = dynamic_cast<SimulatorPatch*>(voice.getPatch()))
        patch->startLane(voice, this);
}

bool SimulatorVectorProcessor::hasEnded(int lane) const
{
    return (finished & (1u << (lane & 3))) != 0 || VoiceAmp::isLaneFinished(ampInputs, amp, lane);
}

} // namespace Testing
} // namespace Calypter
