/*
 * Groups four voices into one vector, so that the voice models and the modulation sources can
 * treat them as lanes of four-wide values. Most queries about channel, program or parameters are
 * passed on through the current patch, and while there is no patch they fall back to a neutral
 * answer. The vector also owns three raw memory blocks for voice-model state; the processor block
 * has to be allocated before a model processor is built in it, and the processor has to be
 * destroyed before that block goes. Changes that the processing must notice are marked with the
 * context's block counter.
 */
#include "Performance/Programs/SoundingVoiceVector.h"

#include "Bank/PCM/SampleResources.h"
#include "Bank/VoiceVariationSettings.h"
#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "Performance/Programs/Voice.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModelVectorProcessor.h"
#include "Thread/CycleCounter.h"

#include <new>

namespace Calypter
{

SoundingVoiceVector::SoundingVoiceVector(Context& owner, int32_t index)
    : context(owner), programResources(owner.get<ProgramResources>()), editResources(owner.get<EditResources>()),
      sampleResources(owner.get<SampleResources>()), vectorIndex(index)
{
    // Each lane's random generator starts from its own seed.
    seeds[0] = seedFromCycleCounter(seeds.data());
    // Each seed derives from the one before it in wrapping 32-bit arithmetic, so the lanes start
    // apart. A first seed of 1 gives ~5 = 4294967290 for lane 1 and 29 for lane 2.
    for (size_t i = 1; i < numLanes; ++i)
        seeds[i] = ~(5u * seeds[i - 1]);
    // The entry past the lanes belongs to the vector's own generator, which nextRandom() advances
    // and seedGenerator() overwrites when a voice starts.
    seeds[numLanes] = seedFromCycleCounter(seeds.data());

    // The number encodes the position: vector 3 holds voices 12 to 15. exchangeVoice() keeps this
    // true when voices move.
    for (int lane = 0; lane < numLanes; ++lane)
        voices[static_cast<size_t>(lane)] = std::make_unique<Voice>(*this, 4 * vectorIndex + lane);
    // The lists link nodes, not vectors, so each node needs the way back to its vector.
    for (ListNode& node : nodes)
        node.owner = this;
    const ProductCapabilities* product = context.get<ProductResources>().capabilities;
    ampLanes.extendedDamperCurve = product != nullptr && product->usesExtendedDamperCurve();
}

namespace
{

constexpr std::align_val_t modelBlockAlignment{16};

// The memory came from the aligned form of operator new, so it must go back through the aligned
// form of operator delete with the same alignment. Clearing the block afterwards makes a second
// release do nothing.
void releaseModelBlock(SoundingVoiceVector::ModelBlock& block)
{
    if (block.memory != nullptr)
        ::operator delete(block.memory, modelBlockAlignment);
    block = SoundingVoiceVector::ModelBlock();
}

// The old block is released first. If the allocation then throws, the block is left empty and does
// not point at freed memory. A largest need of 20 bytes gives a block of 32; a need of 0 still
// yields a pointer that is not null.
void allocateModelBlock(SoundingVoiceVector::ModelBlock& block, uint64_t largest)
{
    releaseModelBlock(block);
    const uint64_t size = SoundingVoiceVector::modelBlockSize(largest);
    block.memory = ::operator new(static_cast<std::size_t>(size), modelBlockAlignment);
    block.size = size;
}

// A null manager stands for the process-wide one.
const VoiceModelManager::SizeMaxima& sizesOf(const VoiceModelManager* models)
{
    return (models != nullptr ? models : VoiceModelManager::getInstance())->getSizeMaxima();
}

} // namespace

SoundingVoiceVector::~SoundingVoiceVector()
{
    // The processor was built inside processorSlot.block, so only its destructor is called,
    // without delete. This has to happen while the block still exists.
    if (processorSlot.processor != nullptr)
        processorSlot.processor->~VoiceModelVectorProcessor();
    releaseModelBlock(laneModelBlock);
    releaseModelBlock(headerModelBlock);
    releaseModelBlock(processorSlot.block);
}

// The three sizes a model reports per vector are, in order, the lane, header
// and processor block sizes.
void SoundingVoiceVector::allocateLaneModelBlock(const VoiceModelManager* models)
{
    allocateModelBlock(laneModelBlock, sizesOf(models).patchState);
}

void SoundingVoiceVector::allocateHeaderModelBlock(const VoiceModelManager* models)
{
    allocateModelBlock(headerModelBlock, sizesOf(models).second);
}

// Afterwards the slot has no processor, since the old one lived in the block being replaced.
// createModelProcessor() must run again before the vector has one.
void SoundingVoiceVector::allocateProcessorModelBlock(const VoiceModelManager* models)
{
    if (processorSlot.processor != nullptr)
    {
        processorSlot.processor->~VoiceModelVectorProcessor();
        processorSlot.processor = nullptr;
    }
    allocateModelBlock(processorSlot.block, sizesOf(models).third);
}

void SoundingVoiceVector::createModelProcessor()
{
    // Without a patch the processor of model 0 is built.
    const int32_t index = patch != nullptr ? patch->getVoiceModel().getIndex() : 0;
    // The lookup can throw for an index out of range. It comes before the old processor is
    // destroyed, so a failure leaves the slot as it was.
    VoiceModelBase& model = VoiceModelManager::getInstance()->getVoiceModel(index);
    if (processorSlot.processor != nullptr)
    {
        processorSlot.processor->~VoiceModelVectorProcessor();
        // Cleared before the new processor is built, so that a throwing constructor cannot leave a
        // pointer to a destroyed object, which the destructor would then destroy again.
        processorSlot.processor = nullptr;
    }
    VoiceModelVectorProcessor* processor =
        ProgramVoiceModel::createVectorProcessorOf(model, *this, processorSlot.block.memory);
    processorSlot.modelIndex = index;
    processorSlot.processor = processor;
    if (processor != nullptr)
    {
        processorSlot.updateFlag = true;
        // One less than the change stamp can never equal it, so the new processor sees the vector
        // as changed. With a change stamp of 0 the subtraction wraps and is stored as -1, the same
        // as the slot's initial value.
        processorSlot.lastProcessedStamp = static_cast<int32_t>(changeStamp - 1);
    }
}

// The patch, its modulation state and its amplitude source are replaced together, and null clears
// all three, so the vector never mixes the data of two patches.
void SoundingVoiceVector::setPatch(ProgramPatchBase* owner)
{
    setPatchState(owner, owner != nullptr ? &owner->getModulationState() : nullptr,
                  owner != nullptr ? &owner->getAmplitudeSource() : nullptr);
}

// The outputs are written only when a voice is found; on false they keep what the caller put
// there.
bool SoundingVoiceVector::findHandOverLane(int lane, VoiceVectorView*& previous, int& previousLane) const
{
    const Voice* voice = getVoice(lane).findHandOverVoice();
    if (voice == nullptr)
        return false;
    previous = &voice->getVector();
    previousLane = voice->getLane();
    return true;
}

int32_t SoundingVoiceVector::getTempoClockIndex() const
{
    const Program* program = patch != nullptr ? patch->getProgram() : nullptr;
    const SoundingDataView* data = program != nullptr ? program->getSoundingData() : nullptr;
    // Only slot index 1 selects clock 1. Any other slot, or a missing patch, program or sounding
    // data, gives clock 0.
    return data != nullptr && data->getPerformanceSlotIndex() == 1 ? 1 : 0;
}

// One amount serves the whole vector, so only element 0 of the modulated values is used. A master
// of 50 percent and an LFO amount of 0.5 give 50 x 0.01 x 0.5 = 0.25.
float SoundingVoiceVector::getLfoVariationAmount() const
{
    VoiceVariationSettings* settings = patch != nullptr ? patch->getVoiceVariationSettings() : nullptr;
    if (settings == nullptr)
        return 0.0f;
    const int32_t master = ModulationDataReads::modulatedInts(settings->getMaster(), this)[0];
    return static_cast<float>(master) * 0.01f * ModulationDataReads::modulatedValues(settings->getLfo(), this)[0];
}

float SoundingVoiceVector::getPitchLfoFrequencyMacro() const
{
    return Program::pitchLfoFrequencyMacroOf(patch != nullptr ? patch->getProgram() : nullptr, getValueSetSelector());
}

bool SoundingVoiceVector::mayRestartSyncedModulators() const
{
    return patch == nullptr || patch->mayRestartSyncedModulators();
}

const VoiceParameterBlock* SoundingVoiceVector::getVoiceParameters() const
{
    return patch != nullptr ? patch->getVoiceParameters(*this) : nullptr;
}

// Tells only whether the note names a patch to take over from. It can be true while
// findHandOverLane() finds no suitable voice.
bool SoundingVoiceVector::laneHasHandOverReference(int lane) const
{
    return voices[static_cast<size_t>(lane & 3)]->getHandOverPatch() != nullptr;
}

// The channel is looked up through the patch on every call and not cached, so the answers follow
// setPatch() at once. The result can be null, and each caller has to check it.
const ModulationSourceData* SoundingVoiceVector::trackChannel() const
{
    return patch != nullptr ? patch->getChannelData() : nullptr;
}

const ChannelValues* SoundingVoiceVector::getChannelValues() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getChannelValues() : nullptr;
}

const SoundingTrackData* SoundingVoiceVector::getSoundingTrackData() const
{
    const Program* program = patch != nullptr ? patch->getProgram() : nullptr;
    return program != nullptr ? program->getTrackData() : nullptr;
}

const PerformanceSoundServices* SoundingVoiceVector::getOwner() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getOwner() : nullptr;
}

int32_t SoundingVoiceVector::getProgramVoiceCount() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getProgramVoiceCount() : 0;
}

// Without a channel the base class answers, so both its return value and what it does with value
// apply.
bool SoundingVoiceVector::getControllerValue(int32_t number, float& value) const
{
    const ModulationSourceData* channel = trackChannel();
    if (channel != nullptr)
        return channel->getControllerValue(number, value);
    return VoiceVectorView::getControllerValue(number, value);
}

float SoundingVoiceVector::getControllerRestValue(int32_t number, bool bipolar) const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getControllerRestValue(number, bipolar)
                              : VoiceVectorView::getControllerRestValue(number, bipolar);
}

float SoundingVoiceVector::getPitchBendValue() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getPitchBendValue() : 0.0f;
}

float SoundingVoiceVector::getChannelPressureValue() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getChannelPressureValue() : 0.0f;
}

bool SoundingVoiceVector::getGateFlag(int32_t which) const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr && channel->getGateFlag(which);
}

int32_t SoundingVoiceVector::getHeldNoteCount() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getHeldNoteCount() : 0;
}

bool SoundingVoiceVector::getNoteToggle() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr && channel->getNoteToggle();
}

int32_t SoundingVoiceVector::getPerformanceHeldNoteCount() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getPerformanceHeldNoteCount() : 0;
}

int32_t SoundingVoiceVector::getPerformanceVoiceCount() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getPerformanceVoiceCount() : 0;
}

float SoundingVoiceVector::getTempoValue() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getTempoValue() : 0.0f;
}

int32_t SoundingVoiceVector::getAftertouchSource() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getAftertouchSource() : VoiceVectorView::getAftertouchSource();
}

const PerformanceModulationOutputs* SoundingVoiceVector::getPerformanceOutputs() const
{
    const ModulationSourceData* channel = trackChannel();
    return channel != nullptr ? channel->getPerformanceOutputs() : nullptr;
}

// Counts by voice state and not by the active flags: a voice queued by Voice::start() is counted
// although its lane becomes active only in beginSounding().
int SoundingVoiceVector::countSoundingLanes() const
{
    int count = 0;
    for (const auto& voice : voices)
        if (!voice->isFree())
            ++count;
    return count;
}

void SoundingVoiceVector::setLaneActive(int lane, bool active)
{
    // Active is stored as -1, which has all bits set, so the entry can serve as a lane mask in
    // four-wide arithmetic. The index wraps at four: lane 5 addresses lane 1.
    laneActive[static_cast<size_t>(lane & 3)] = active ? -1 : 0;
}

// The note is kept as integer and as float; both must be written together or readers of the two
// forms would disagree.
void SoundingVoiceVector::setLaneNote(int lane, int32_t note, int32_t velocity)
{
    const size_t index = static_cast<size_t>(lane & 3);
    modulationBlock.noteNumbers[index] = note;
    modulationBlock.noteNumbersFloat[index] = static_cast<float>(note);
    modulationBlock.velocities[index] = velocity;
}

void SoundingVoiceVector::getLaneValueSet(FourFloats& out) const
{
    // The value sets come with the patch's data.
    out = fourFloats(1.0f);
}

float SoundingVoiceVector::getLanePressure(int lane) const
{
    if (!isLaneActive(lane) || patch == nullptr)
        return 0.0f;
    // The key pressures come with the channel values of the patch's track.
    return 0.0f;
}

void SoundingVoiceVector::getLanePressures(FourFloats& out) const
{
    for (int lane = 0; lane < numLanes; ++lane)
        out[static_cast<size_t>(lane)] = getLanePressure(lane);
}

int32_t SoundingVoiceVector::getLaneByte(const uint8_t* keyPressures, int lane) const
{
    if (keyPressures == nullptr || !isLaneActive(lane))
        return 0;
    const int32_t note = getLaneNote(lane);
    // The table has 128 entries, so a note outside 0 to 127 must not be used as an index and reads
    // as 0.
    return note >= 0 && note < 128 ? keyPressures[note] : 0;
}

void SoundingVoiceVector::resetLanePressure(int lane)
{
    pressures.reset(lane, getLanePressure(lane));
}

void SoundingVoiceVector::updateLanePressures()
{
    bool anyActive = false;
    for (int lane = 0; lane < numLanes; ++lane)
        anyActive = anyActive || isLaneActive(lane);
    // An idle vector leaves its smoothing state untouched.
    if (!anyActive)
        return;
    FourFloats now;
    getLanePressures(now);
    pressures.update(now);
}

} // namespace Calypter

namespace Calypter
{

// The stamp has block resolution: several changes within one block leave the same value.
void SoundingVoiceVector::stampChanged()
{
    changeStamp = context.getBlockCounter();
}

// Each voice takes over the number of its new place, so a number still equals 4 x vector index +
// lane. Exchanging lane 1 of vector 0 with lane 2 of vector 3 turns voice 1 into voice 14 and
// voice 14 into voice 1.
void SoundingVoiceVector::exchangeVoice(int lane, SoundingVoiceVector& other, int otherLane)
{
    std::unique_ptr<Voice>& mine = voices[static_cast<size_t>(lane & 3)];
    std::unique_ptr<Voice>& theirs = other.voices[static_cast<size_t>(otherLane & 3)];
    // Both numbers are read before either voice is rebound, since rebinding changes them.
    const int32_t myNumber = mine->getVoiceIndex();
    const int32_t theirNumber = theirs->getVoiceIndex();
    mine->rebind(other, theirNumber);
    theirs->rebind(*this, myNumber);
    std::swap(mine, theirs);
    // Saved first, because the next call overwrites this lane's flag. The flags have to travel
    // with the voices.
    const bool myActive = isLaneActive(lane);
    setLaneActive(lane, other.isLaneActive(otherLane));
    other.setLaneActive(otherLane, myActive);
}

// Replaces the values of all four lanes at once, so it may run only when no lane is active or
// waiting to start. Voice::free() checks this before calling.
void SoundingVoiceVector::resetLaneValues()
{
    modulationBlock = VoiceModulationBlock();
    laneValues = LaneValues();
}

bool SoundingVoiceVector::hasActiveLane() const
{
    for (int lane = 0; lane < numLanes; ++lane)
        if (isLaneActive(lane))
            return true;
    return false;
}

uint8_t SoundingVoiceVector::getLaneIdentityKey(int lane) const
{
    return getVoice(lane).getIdentityKey();
}

bool SoundingVoiceVector::laneHasNote(int lane) const
{
    return getVoice(lane).getNoteRecord() != nullptr;
}

// A released key is not enough: while the program or the patch holds the note, the lane still
// counts as not released. A lane without a note record answers false.
bool SoundingVoiceVector::isLaneNoteReleased(int lane) const
{
    const Voice& voice = getVoice(lane);
    const VoiceNoteRecord* record = voice.getNoteRecord();
    return record != nullptr && record->keyState == VoiceNoteRecord::keyReleased && !voice.isHeld();
}

// The master is taken as stored, without modulation, whereas getLfoVariationAmount() uses its
// modulated value. The envelope amount is modulated for each lane: a master of 50 and a lane
// amount of 0.4 give 0.2.
FourFloats SoundingVoiceVector::getEnvelopeVariation() const
{
    VoiceVariationSettings* settings = patch != nullptr ? patch->getVoiceVariationSettings() : nullptr;
    if (settings == nullptr)
        return FourFloats{};
    const float master = static_cast<float>(settings->getMaster().getStoredValue()) * 0.01f;
    FourFloats amount = ModulationDataReads::modulatedValues(settings->getEnvelope(), this);
    for (float& lane : amount)
        lane *= master;
    return amount;
}

} // namespace Calypter
