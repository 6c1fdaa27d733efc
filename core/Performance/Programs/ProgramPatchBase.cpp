/*
 * Common ground of a program's patches: it turns a MIDI message into voice records, hands out
 * per-patch voice indices, packs sounding voices into fewer vectors and takes the patch through
 * activation. Notes enter at startNote, which applies zone gain, transposition and soft pedal and
 * then has startVoices fill the caller's entry from the record pool. Activation starts in
 * requestActivation, which reserves cost and a patch slot; advanceBlock finishes delayed
 * activations and deactivations block by block and then runs the modulators and processBlock. The
 * cost state and slot index are shared by these paths, so they change under the sound transition
 * lock.
 */
#include "Performance/Programs/ProgramPatchBase.h"

#include "Bank/ProgramDescriptorInstances.h"
#include "Bank/VoiceVariationSettings.h"
#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/PatchEntry.h"
#include "Performance/Notes/VoiceNoteListener.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Programs/PatchSlotPool.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramVoiceControl.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Shared/PerformanceServices.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Midi/MidiControllers.h"
#include "SubRate/Midi/MidiNotes.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModulators.h"
#include "Utility/PearsonHash.h"

#include <algorithm>

namespace Calypter
{
namespace
{
// A limit outside 1 to maxVoiceIndices falls back to maxVoiceIndices, so an index handed out by
// allocateVoiceIndex stays inside the bit words.
int32_t capacityFromLimits()
{
    const int32_t limit = SynthLimits::getMaxNumVoices();
    return limit >= 1 && limit <= ProgramPatchBase::maxVoiceIndices ? limit : ProgramPatchBase::maxVoiceIndices;
}
} // namespace

// Gain 1/sqrt(n) for n voices, which keeps the summed power of unrelated voices level: 4 voices
// give 0.5, 16 give 0.25. Entry 0 is 1 so that a count of zero does not silence the note.
const std::array<float, 17> ProgramPatchBase::voiceCountGains = {
    1.0f,      1.0f,     0.707107f, 0.57735f,  0.5f,      0.447214f, 0.408248f, 0.377964f, 0.353553f,
    0.333333f, 0.316228f, 0.301511f, 0.288675f, 0.27735f, 0.267261f, 0.258199f, 0.25f};

// Without a model or program the patch counts as Active at once, with no cost reserved and no
// activation request.
ProgramPatchBase::ProgramPatchBase()
    : ServerObject(std::string()), output("Output", false), voiceIndexCapacity(capacityFromLimits())
{
    setState(Active);
}

// The fixed cost and the need for a patch slot are read from the model here; the program is kept
// as a plain pointer and may be null, which the methods below check for.
ProgramPatchBase::ProgramPatchBase(VoiceModelBase& model, Program* owner, int option)
    : ServerObject(std::string()), voiceModel(&model), program(owner), output("Output", option != 0),
      voiceIndexCapacity(capacityFromLimits())
{
    setFixedSynthesisCost(model.getFixedCost());
    slotBound = model.usesPatchSlots();
}

// Null is accepted: the patch then needs no slot, and getVoiceModel answers with the manager's
// model 0.
void ProgramPatchBase::setVoiceModel(VoiceModelBase* model)
{
    voiceModel = model;
    slotBound = model != nullptr && model->usesPatchSlots();
}

// Adds the fixed cost of the modulators in the published slots to the patch's own, whatever the
// activation state; getCost, in contrast, reports only a committed cost. Slots without a modulator
// add nothing.
CostRecord ProgramPatchBase::getCostRecord() const
{
    CostRecord record;
    record.fixedSynthesis = fixedSynthesisCost;
    if (CommonModulatorList* modulators = const_cast<ProgramPatchBase*>(this)->getPatchModulators())
        for (int i = 0; i < modulators->getNumPublishedSlots(); ++i)
            if (const ModulatorBase* modulator = modulators->getPublishedSlot(i)->getModulator())
                record.fixedSynthesis += modulator->getFixedCost();
    return record;
}

ProgramPatchBase::~ProgramPatchBase()
{
    // Children such as the two zones are members of this object, so the list must let go of them
    // without destroying them (false).
    removeChildren(0, getNumChildren(), false);
}

int32_t ProgramPatchBase::getCostOfVoices(int32_t n) const
{
    return n * voiceCost;
}

VoiceModelBase& ProgramPatchBase::getVoiceModel() const
{
    // The fallback lets callers use the returned reference without a null check, even on a patch
    // made without a model.
    if (voiceModel != nullptr)
        return *voiceModel;
    return VoiceModelManager::getInstance()->getVoiceModel(0);
}

int ProgramPatchBase::getNumChannels() const
{
    return getVoiceModel().getNumChannels();
}

const ModulationSource& ProgramPatchBase::getAmplitudeSource() const
{
    return getModulationSourceOff();
}

// A voice that is not sounding does not count as quiet: the answer is true only for one that
// sounds at level zero or below.
bool ProgramPatchBase::isVoiceQuiet(const Voice& voice) const
{
    return voice.isSounding() && voice.getLevel() <= 0.0f;
}

// Either of the two flags is enough; a patch without flags reports nothing pending.
bool ProgramPatchBase::isSoundTransitionPending() const
{
    return transitionFlags != nullptr && ((*transitionFlags)[0].load() || (*transitionFlags)[1].load());
}

// --- Settings ------------------------------------------------------------------------

void ProgramPatchBase::registerParameters()
{
    // A second call would add the same children twice. The flag also tells getZoneGain that the
    // zones are initialized and may be read.
    if (registered)
        return;
    registered = true;
    addParameter(&transposeParameter, "Transpose", &NamedDescriptors::patchTranspose(), ParameterValue(int32_t(0)), 1);
    addParameter(&damperControl, "Damper Control", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)),
                 1);
    // The optional parameters become children only where the patch supports them, so the number
    // and positions of the children differ between patch kinds.
    if (supportsHalfDamper())
        addParameter(&halfDamper, "Enable Half-Damper", &NamedDescriptors::boolNonModulatable(),
                     ParameterValue(int32_t(getHalfDamperDefault() ? 1 : 0)), 1);
    if (supportsTriggerOnKeyOff())
        addParameter(&triggerOnKeyOff, "Trigger on Key Off", &NamedDescriptors::boolNonModulatable(),
                     ParameterValue(int32_t(0)), 1);
    addParameter(&delay, "Delay", &NamedDescriptors::patchDelayTime(), ParameterValue(int32_t(0)), 1);
    keyZone.initialize("Bottom Key", "Top Key", &NamedDescriptors::nonModulatableStandardMidiKey(), "Bottom Fade Range",
                       "Top Fade Range", "Bottom Fade Start", "Top Fade Start", "Bottom Curve Type", "Top Curve Type",
                       &NamedDescriptors::patchKeyFadeRange(), 0, nullptr);
    velocityZone.initialize("Bottom Velocity", "Top Velocity", &NamedDescriptors::nonModulatableVelocity(),
                            "Bottom Fade Range", "Top Fade Range", "Bottom Fade Start", "Top Fade Start",
                            "Bottom Curve Type", "Top Curve Type", &NamedDescriptors::patchVelocityFadeRange(), 0,
                            nullptr);
    appendChild(&keyZone);
    appendChild(&velocityZone);
    if (hasVoiceVariation())
    {
        voiceVariation = std::make_unique<VoiceVariationSettings>();
        appendChild(voiceVariation.get());
    }
    updateParameterEnablement();
}

// Keeps "Damper Control" and "Trigger on Key Off" apart: with the key-off trigger on, the delay
// and the damper switch are disabled; with the damper switch on, the key-off trigger is.
void ProgramPatchBase::updateParameterEnablement()
{
    const bool keyOff = supportsTriggerOnKeyOff() && triggerOnKeyOff.isOn();
    delay.setEnabled(!keyOff);
    damperControl.setEnabled(!keyOff);
    triggerOnKeyOff.setEnabled(!damperControl.isOn());
}

// The base class handles the change first. After that the stored transpose is passed on to
// setTranspose, the two switches refresh what is enabled, and a changed key-off trigger
// quick-releases the voices already started.
void ProgramPatchBase::onParameterChanged(ServerObject* child)
{
    ServerObject::onParameterChanged(child);
    if (child == &transposeParameter)
        setTranspose(transposeParameter.getStoredValue());
    if (child == &damperControl || child == &triggerOnKeyOff)
        updateParameterEnablement();
    if (child == &triggerOnKeyOff)
        quickRelease();
}

// The voice control and the activation state are looked up when the job runs, not when it is
// queued, so a patch that went inactive in between is left alone. The job captures this, so the
// patch must exist until it has run.
void ProgramPatchBase::quickRelease()
{
    runOnEngineSide([this] {
        ProgramVoiceControl* control = program != nullptr ? program->getVoiceControl() : nullptr;
        if (control != nullptr && isActivated())
            control->quickReleaseTimbre(timbreIndex);
    });
}

// --- Notes ---------------------------------------------------------------------------

void ProgramPatchBase::getCost(CostRecord& out) const
{
    // Only a committed fixed cost counts; voices are booked by the voice pool.
    if (costState == 2)
        out.fixedSynthesis += fixedSynthesisCost;
}

// Sum in semitones of the program's octave, the program's transpose and the patch's own: octave 1,
// transpose -2 and own 3 give 12 - 2 + 3 = 13. Without a program only the patch's own value
// counts.
int32_t ProgramPatchBase::getTransposeSemitones() const
{
    const int32_t own = getTranspose();
    if (program == nullptr)
        return own;
    return program->getOctave() * 12 + program->getTransposeSemitones() + own;
}

// Multiplies the voice count gain, the patch's key and velocity zones and the track's zones.
// startNote passes the message as it came in, so zones are judged by the untransposed key and the
// velocity before the soft pedal. A result of zero keeps the patch from playing the note.
float ProgramPatchBase::getZoneGain(const MidiMessage& message, int32_t numVoices) const
{
    // A message without a note counts as key 0.
    const int32_t key = std::max(message.noteNumber(), 0);
    const int32_t velocity = message.velocity();
    // More than 16 voices get the gain of 16, which also keeps the index inside the table.
    float gain = voiceCountGains[static_cast<size_t>(std::clamp(numVoices, 0, 16))];
    if (registered)
        gain *= keyZone.getWeight(key) * velocityZone.getWeight(velocity);
    if (program != nullptr)
        gain *= program->getTrackZoneGain(key, velocity);
    return gain;
}

// Lowers the velocity while the soft pedal is down, unless the patch deals with the pedal itself
// or there are no channel values.
int32_t ProgramPatchBase::softPedalVelocity(const ChannelValuesBase* channelValues, int32_t velocity) const
{
    if (channelValues == nullptr || handlesSoftPedal(channelValues))
        return velocity;
    const uint32_t pedal = channelValues->getController(MidiController::soft).value;
    if (pedal < MidiController::switchOnValue)
        return velocity;
    // The drop grows with the pedal: at 64 it is (448 - 441) >> 6 = 0 plus 8, so velocity 100
    // becomes 92; at 127 it is 448 >> 6 = 7 plus 8, giving 85. The subtraction is unsigned and
    // would wrap below a pedal of 63, so it depends on the check above.
    const int32_t drop = static_cast<int32_t>((7u * pedal - 441u) >> 6) + 8;
    // The floor of 1 matters because MIDI reads a note-on with velocity 0 as a note-off.
    return std::max(1, velocity - drop);
}

// Adds this patch's records for a message to entry, which may already hold some. The entry learns
// its patch before the early returns, so it names the patch even when an empty message, a channel
// the model does not have or a zone gain of zero adds no record.
void ProgramPatchBase::startNote(const MidiMessage& message, int32_t numVoices, PatchEntry& entry,
                                 const ChannelValuesBase* channelValues, NoteRecordPool* records)
{
    entry.patch = this;
    if (message.getSize() < 1)
        return;
    const uint8_t status = message.getData()[0];
    const int channel = message.channel();
    if (channel >= getNumChannels())
        return;
    const float gain = getZoneGain(message, numVoices);
    if (gain <= 0.0f)
        return;

    // Transposition and pedal are applied to a local copy, since the message is shared with the
    // caller. Unused bytes stay 0 and anything past three bytes is dropped.
    uint8_t bytes[3] = {status, 0, 0};
    const int32_t size = std::min<int32_t>(message.getSize(), 3);
    for (int32_t i = 1; i < size; ++i)
        bytes[i] = message.getData()[i];
    const uint8_t kind = MidiStatus::kindOf(status);
    const bool noteMessage = kind == MidiStatus::noteOff || kind == MidiStatus::noteOn;
    // The sum is formed as int before clamping, so key 5 with transpose -12 becomes the lowest
    // note instead of wrapping round in a byte. Messages other than notes keep their data bytes.
    if (noteMessage && size >= 2)
        bytes[1] =
            static_cast<uint8_t>(std::clamp(bytes[1] + getTransposeSemitones(), MidiNote::lowest, MidiNote::highest));
    if (noteMessage && size >= 3)
    {
        const int32_t velocity = softPedalVelocity(channelValues, message.velocity());
        bytes[2] = static_cast<uint8_t>(std::min(velocity, MidiData::maxValue));
    }
    const MidiMessage copy(bytes, size);
    // Records from this position on belong to this call; the earlier ones keep their level and
    // vector EG.
    const int32_t before = entry.count;
    startVoices(copy, entry, records);
    attachWaveSequencerState(copy, entry, before);
    const Program* owner = getProgram();
    PerformanceServices* performance = owner != nullptr ? owner->getPerformanceServices() : nullptr;
    // Null without a performance or when none is chosen; the records then get their level but no
    // link.
    VoiceNoteListener* vectorEG = performance != nullptr ? performance->chooseVectorEG(*this) : nullptr;
    int32_t index = 0;
    for (VoiceNoteRecord* record = entry.head; record != nullptr; record = record->nextInEntry, ++index)
        if (index >= before)
        {
            record->level = gain;
            if (vectorEG != nullptr)
                vectorEG->linkNote(*record);
        }
}

// Returns -1 without a program or performance, which attachWaveSequencerState takes as having no
// block to ask for.
int32_t ProgramPatchBase::getPerformanceSlot() const
{
    const Program* owner = getProgram();
    const PerformanceServices* performance = owner != nullptr ? owner->getPerformanceServices() : nullptr;
    return performance != nullptr ? performance->getSlotIndex() : -1;
}

// Gives the records just added a sequencer block from the performance's pool. It does nothing when
// startVoices added none, when the first new record already has a state, or when the patch has no
// sequencer for this note.
void ProgramPatchBase::attachWaveSequencerState(const MidiMessage& message, PatchEntry& entry, int32_t firstNew)
{
    VoiceNoteRecord* first = entry.head;
    for (int32_t i = 0; i < firstNew && first != nullptr; ++i)
        first = first->nextInEntry;
    if (first == nullptr || first->waveSequencerState != nullptr)
        return;
    WaveSequencerBase* sequencer = getNoteWaveSequencer(message);
    const Program* owner = getProgram();
    PerformanceServices* performance = owner != nullptr ? owner->getPerformanceServices() : nullptr;
    WaveSequenceBlockLender* pool = performance != nullptr ? performance->getWaveSequenceBlocks() : nullptr;
    const int32_t slot = getPerformanceSlot();
    if (sequencer == nullptr || pool == nullptr || slot < 0)
        return;
    // No block (an empty pool on the audio side): the note plays without one.
    WaveSequencerSubRateParams* block = pool->acquireFor(slot, sequencer);
    if (block == nullptr)
        return;
    // The block takes the first two new records as users 0 and 1; later ones are not attached
    // here.
    block->attach(0, *first);
    if (first->nextInEntry != nullptr)
        block->attach(1, *first->nextInEntry);
}

float ProgramPatchBase::getVoiceOutputGain(const Voice& voice) const
{
    return levelFactor * vectorEGVolume(voice);
}

// Volume factor from the performance's vector EG: the weight of the output the track has selected,
// read for the voice's own lane. It stays 1 without a performance, without volume control or with
// a selection outside 0 to 3.
float ProgramPatchBase::vectorEGVolume(const Voice& voice) const
{
    const Program* owner = getProgram();
    PerformanceServices* performance = owner != nullptr ? owner->getPerformanceServices() : nullptr;
    if (performance == nullptr || !performance->getVectorEG().hasVolumeControl())
        return 1.0f;
    // owner cannot be null here, since performance was obtained through it.
    const ProgramTrack* track = owner->getTrack();
    const int32_t select = track != nullptr ? track->getVectorEGVolumeOutput() : ProgramTrack::vectorEGVolumeOff;
    if (select < 0 || select > 3)
        return 1.0f;
    const VoiceModulationBlock& state = voice.getVector().getModulationBlock();
    return state.vectorEgWeights[static_cast<size_t>(select)][static_cast<size_t>(voice.getLane())];
}

// Links a record to the vector EG it already carries; one without is left as it is.
void ProgramPatchBase::registerNoteVectorEG(VoiceNoteRecord& record)
{
    if (record.vectorEG != nullptr)
        record.vectorEG->linkNote(record);
}

// Takes one record per voice of the noteVoices template and appends it to entry. If the pool runs
// out midway, the entry ends up as it was before the call: with four voices wanted and the third
// missing, the first two go back.
void ProgramPatchBase::startVoices(const MidiMessage& message, PatchEntry& entry, NoteRecordPool* records)
{
    if (records == nullptr || noteVoices.voices <= 0)
        return;
    VoiceNoteRecord* first = nullptr;
    for (int32_t i = 0; i < noteVoices.voices; ++i)
    {
        VoiceNoteRecord* record = records->takeFromTemplate(this, message);
        if (record == nullptr)
        {
            // All or none: give back what this note took.
            for (VoiceNoteRecord* taken = first; taken != nullptr;)
            {
                // The link is read first because a returned record belongs to the pool, which may
                // reuse it.
                VoiceNoteRecord* next = taken->nextInEntry;
                records->giveBack(taken);
                taken = next;
            }
            // When even the first record was missing, nothing was appended and the entry needs no
            // repair.
            if (first != nullptr)
            {
                // Cut the entry back to before this note's records.
                VoiceNoteRecord* last = nullptr;
                int32_t count = 0;
                // The walk stops at first by comparing the pointer only, as that record has
                // already gone back. With two older records in the entry, last ends on the second
                // and count becomes 2.
                for (VoiceNoteRecord* r = entry.head; r != nullptr && r != first; r = r->nextInEntry)
                {
                    last = r;
                    ++count;
                }
                entry.tail = last;
                if (last != nullptr)
                    last->nextInEntry = nullptr;
                else
                    entry.head = nullptr;
                entry.count = count;
            }
            return;
        }
        record->cost = noteVoices.cost;
        record->soundingCost = noteVoices.soundingCost;
        record->streamCount = noteVoices.streams;
        record->ownCluster = noteVoices.ownCluster;
        entry.append(*record);
        if (first == nullptr)
            first = record;
    }
}

float ProgramPatchBase::getVoicePitch(const Voice& voice) const
{
    return static_cast<float>(voice.getNote());
}

// --- Voice indices -------------------------------------------------------------------

int32_t ProgramPatchBase::allocateVoiceIndex(Voice& voice)
{
    // Takes the lowest clear bit: index 70, for instance, is bit 6 of word 1. With every index in
    // use the result is -1, and the voice and the voiceIndexAssigned hook are still told.
    int32_t index = -1;
    for (int32_t i = 0; i < voiceIndexCapacity; ++i)
    {
        const uint64_t bit = uint64_t(1) << (i & 63);
        uint64_t& word = voiceIndexBits[static_cast<size_t>(i >> 6)];
        if ((word & bit) == 0)
        {
            word |= bit;
            ++numVoiceIndices;
            index = i;
            break;
        }
    }
    voice.setPatchVoiceIndex(index, getVoiceHashSeed());
    voiceIndexAssigned(voice);
    return index;
}

void ProgramPatchBase::releaseVoiceIndex(Voice& voice)
{
    const int32_t index = voice.getPatchVoiceIndex();
    if (index >= 0 && index < maxVoiceIndices)
    {
        const uint64_t bit = uint64_t(1) << (index & 63);
        uint64_t& word = voiceIndexBits[static_cast<size_t>(index >> 6)];
        // Counting down only for a set bit keeps the count right when deactivate has already
        // cleared the bits or the voice's index was freed before.
        if ((word & bit) != 0)
        {
            word &= ~bit;
            --numVoiceIndices;
        }
    }
    voice.clearPatchVoiceIndex();
}

// Hashes the low bytes of the instrument id, track index and timbre index, so the seed stays the
// same for the same place in the same instrument. A patch without a program counts as track 0.
uint8_t ProgramPatchBase::getVoiceHashSeed() const
{
    const uint8_t track = static_cast<uint8_t>(program != nullptr ? program->getTrackIndex() : 0);
    return PearsonHash::hash(cmtIdByte, track, static_cast<uint8_t>(timbreIndex));
}

// --- Compaction ----------------------------------------------------------------------

void ProgramPatchBase::compactVoiceVectors(PatchVoiceAccess& mover)
{
    // Moves voices out of the sparsest vectors into the fullest ones that still have room. With
    // four lanes and counts 1, 2 and 3, the single voice fills the third vector; that full vector
    // and the emptied one are not put back, and the list keeps the vector with 2.
    LinkedList<SoundingVoiceVector>& list = freeLaneVectors;
    // A single vector has no partner to move voices to, and a longer list than maxCompactedVectors
    // is left as it is.
    if (list.size() <= 1 || list.size() > maxCompactedVectors)
        return;

    // Sort by occupied lanes, fewest first; a vector goes before the first
    // one with an equal or greater count.
    int n = 0;
    int freeLanes = 0;
    while (SoundingVoiceVector* vector = list.head())
    {
        list.remove(*vector);
        const int used = vector->countSoundingLanes();
        if (used > 0)
            freeLanes += SoundingVoiceVector::numLanes - used;
        int at = 0;
        while (at < n && compactWork[static_cast<size_t>(at)]->countSoundingLanes() < used)
            ++at;
        // Shifts the fuller vectors up one place to make room at the insertion point.
        for (int i = n; i > at; --i)
            compactWork[static_cast<size_t>(i)] = compactWork[static_cast<size_t>(i - 1)];
        compactWork[static_cast<size_t>(at)] = vector;
        ++n;
    }

    const auto removeAt = [this, &n](int at) {
        for (int i = at; i + 1 < n; ++i)
            compactWork[static_cast<size_t>(i)] = compactWork[static_cast<size_t>(i + 1)];
        --n;
    };
    // Finds the fullest vector that still has voices below a given position; -1 means there is
    // none.
    const auto lastWithVoices = [this](int before) {
        for (int i = before - 1; i >= 0; --i)
            if (compactWork[static_cast<size_t>(i)]->countSoundingLanes() > 0)
                return i;
        return -1;
    };

    int destination = lastWithVoices(n);
    // Position 0 is where voices are taken from, so a destination there would be the source
    // itself.
    if (destination > 0)
    {
        while (n >= 2 && destination > 0)
        {
            SoundingVoiceVector* source = compactWork[0];
            const int used = source->countSoundingLanes();
            // A source is started only if the free lanes outside it can hold all its voices. With
            // four lanes and counts 2 and 3 there are 3 free lanes, 2 of them in the source; the 1
            // left cannot take 2 voices, so the loop ends.
            if (freeLanes - (SoundingVoiceVector::numLanes - used) < used)
                break;
            for (int lane = 0; lane < SoundingVoiceVector::numLanes && destination > 0; ++lane)
            {
                Voice& voice = source->getVoice(lane);
                if (voice.isFree())
                    continue;
                mover.moveVoiceToVector(*compactWork[static_cast<size_t>(destination)], voice);
                if (compactWork[static_cast<size_t>(destination)]->countSoundingLanes() == SoundingVoiceVector::numLanes)
                {
                    // A full vector leaves the work array at once and the next fullest takes over,
                    // so the destination can change in the middle of a source.
                    removeAt(destination);
                    destination = lastWithVoices(destination);
                }
            }
            // The source's free lanes and those its voices took leave the
            // count; a source that had no voices was never counted.
            if (used > 0)
                freeLanes -= SoundingVoiceVector::numLanes;
            // Dropping the source moves every later vector down one place, so the destination
            // index follows.
            removeAt(0);
            if (destination >= 0)
                --destination;
        }
    }

    for (int i = 0; i < n; ++i)
        list.append(*compactWork[static_cast<size_t>(i)]);
}

// Goes through the vectors of each thread list and gives back the voices that mayReleaseVoice lets
// go. The others keep their voice, but their lane is switched off.
void ProgramPatchBase::reclaimVoices(PatchVoiceAccess& pool)
{
    if (!isActivated())
        return;
    bool cleared = false;
    for (LinkedList<SoundingVoiceVector>& list : threadVectors)
        for (SoundingVoiceVector* vector = list.head(); vector != nullptr;)
        {
            // Read before the lanes are handled, because releasing voices may take the vector off
            // this list.
            SoundingVoiceVector* next = list.next(*vector);
            for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
            {
                Voice& voice = vector->getVoice(lane);
                if (voice.isFree())
                    continue;
                if (mayReleaseVoice(voice, false))
                    pool.releaseVoice(voice);
                else
                {
                    vector->setLaneActive(lane, false);
                    cleared = true;
                }
            }
            vector = next;
        }
    // Compaction waits until the walk is over, as it moves voices between vectors. It runs only if
    // a lane was switched off.
    if (cleared)
        compactVoiceVectors(pool);
}

// --- Activation ----------------------------------------------------------------------

Context* ProgramPatchBase::engineContextOf() const
{
    // Only an engine that keeps cost books books the patch's cost.
    Context* context = program != nullptr ? program->getContext() : nullptr;
    // With null the callers skip reserving, committing and releasing, while costState still steps
    // through its values.
    return context != nullptr && context->getFixedCostBooks() != nullptr ? context : nullptr;
}

// Reserves the fixed cost, starts the modulators, registers for a patch slot, and then either
// activates at once or leaves the patch pending for advanceBlock. A refusal in one of the first
// two steps leaves costState at 0 and the patch not activated.
void ProgramPatchBase::requestActivation(bool delayActivation)
{
    Context* context = engineContextOf();
    // A patch of a running instrument takes its slots from the engine's.
    if (slotManager == nullptr && program != nullptr)
        slotManager = program->getPatchSlotPool();
    {
        // Called with false the lock is waited for; with true, as in mayActivate and advanceBlock,
        // it is only tried and the caller must check owns_lock.
        std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(false);
        // The fixed cost is reserved on the engine's synthesis budget; a
        // refusal switches the track off and the patch stays inactive.
        if (context != nullptr)
        {
            bool delayed = false;
            costTracker.allocate(*context, fixedSynthesisCost, delayed);
            if (costTracker.getState() != FixedCostAllocationTrackerBase::Reserved)
            {
                costState = 0;
                // Released before calling into the track, so the switch-off does not start with
                // the transition lock held by this block.
                lock.unlock();
                if (ProgramTrack* track = program->getTrack())
                    track->switchOffForInsufficientCost();
                return;
            }
            delayActivation = delayActivation || delayed;
        }
        // costState is 0 with nothing held, 1 once reserved and 2 once committed by
        // takeCostAndSlot.
        costState = 1;
    }
    // The patch's modulators take their own cost; one refused ends the
    // activation, and what the patch reserved goes back.
    if (CommonModulatorList* modulators = getPatchModulators())
        if (!modulators->activateAll(getChannelData()))
        {
            modulators->deactivateAll();
            std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(false);
            if (context != nullptr)
                costTracker.releaseHeld(*context);
            costState = 0;
            return;
        }
    {
        std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(false);
        // Registers at most once: a patch already waiting or already holding a slot must not be
        // counted again, since deactivate removes it only once.
        if (slotManager != nullptr && getVoiceModel().usesPatchSlots() && !waitingForSlot && getSlotIndex() < 0)
        {
            if (!slotManager->addWaitingPatch())
                delayActivation = true;
            waitingForSlot = true;
        }
    }
    // Has to be cleared here, because mayActivate and advanceBlock hold a blocked patch back.
    blockedFlag = false;
    if (delayActivation)
    {
        setDueFrame(static_cast<int32_t>(getCurrentFrame() + 2));
        setState(ActivationPending);
        return;
    }
    {
        std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(false);
        takeCostAndSlot();
    }
    setState(Active);
    activate();
    // A deactivation asked for while activation was under way is carried out now that there is
    // something to undo.
    if (getDeactivateAfterActivation())
        deactivate();
}

// Commits a reserved cost and takes a slot if the model needs one; the caller holds the transition
// lock. Calling it again is harmless, as each step runs only while still open. If no slot is free
// the cost stays committed, and the next try goes straight to the slot.
bool ProgramPatchBase::takeCostAndSlot()
{
    if (costState == 1)
    {
        if (Context* context = engineContextOf())
            costTracker.commit(*context);
        costState = 2;
    }
    if (slotManager != nullptr && getVoiceModel().usesPatchSlots() && getSlotIndex() < 0)
    {
        const int32_t slot = slotManager->takePatchSlot();
        // Cleared only on success, so a patch that got no slot still counts as waiting.
        if (slot >= 0)
            waitingForSlot = false;
        setSlotIndex(slot);
        if (slot < 0)
            return false;
    }
    return costState == 2;
}

// False can just mean that another thread holds the lock, so the caller may ask again later.
bool ProgramPatchBase::mayActivate()
{
    if (blockedFlag)
        return false;
    std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(true);
    if (!lock.owns_lock())
        return false;
    return takeCostAndSlot();
}

void ProgramPatchBase::activate()
{
    // The voices' hash seed takes the instrument's "CMT ID".
    if (program != nullptr)
        if (const Context* context = program->getContext())
            setCmtIdByte(static_cast<uint8_t>(context->getCmtId() & 0xFF));
    {
        // advanceBlock arrives here with the lock already held, which the recursive mutex allows.
        // If another thread has it, cost and slot stay as they are.
        std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(true);
        if (lock.owns_lock())
            takeCostAndSlot();
    }
    // The slot is bound before the activated() hook runs, so the hook finds the patch in its
    // place.
    if (slotManager != nullptr && getVoiceModel().usesPatchSlots() && getSlotIndex() >= 0)
        slotManager->bindPatchSlot(getSlotIndex(), *this);
    activated();
}

// Undoes activation: the hook runs first, while modulators and slot are still there, and then the
// slot, the place among the waiting patches and the held cost go back.
void ProgramPatchBase::deactivate()
{
    deactivated();
    if (CommonModulatorList* modulators = getPatchModulators())
        modulators->deactivateAll();
    {
        std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(false);
        if (slotManager != nullptr && getSlotIndex() >= 0)
        {
            slotManager->releasePatchSlot(getSlotIndex());
            setSlotIndex(-1);
        }
        if (waitingForSlot && slotManager != nullptr)
            slotManager->removeWaitingPatch();
        waitingForSlot = false;
        if (Context* context = engineContextOf())
            costTracker.releaseHeld(*context);
        costState = 0;
    }
    // Frees every voice index at once; a voice that gives its index back later finds the bit clear
    // and does not change the count.
    voiceIndexBits = {};
    numVoiceIndices = 0;
    setState(Inactive);
    // Left set, this flag would end the next activation as soon as it succeeded.
    setDeactivateAfterActivation(false);
}

// One step per block: it tries to finish a pending activation or a deactivation that is due, then
// updates an activated patch. A patch activated here can therefore be processed in the same block.
void ProgramPatchBase::advanceBlock()
{
    const int32_t state = getActivationState();
    if (state == ActivationPending)
    {
        // Only tried: while another thread holds the lock the patch stays
        // pending and tries again next block.
        std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(true);
        // The state change comes last, so the patch turns Active only once cost and slot are in
        // hand, and only if it is still pending at that moment.
        if (lock.owns_lock() && !blockedFlag && takeCostAndSlot() && changeActivationState(ActivationPending, Active))
        {
            activate();
            if (getDeactivateAfterActivation())
                deactivate();
        }
    }
    else if (state == DeactivationPending && isDue())
    {
        std::unique_lock<std::recursive_mutex> lock = lockSoundTransitions(true);
        if (lock.owns_lock())
            deactivate();
    }
    if (!isActivated())
        return;
    // The patch's modulators go first, then the voices' modulators begin their block, so
    // processBlock runs after both have been brought up to this block.
    if (CommonModulatorList* modulators = getPatchModulators())
        modulators->updateAll();
    if (VoiceModulators* modulators = getVoiceModulators())
        modulators->beginBlock(getChannelData());
    processBlock();
}

// Null without a program and while the program is inactive, so receivers must accept null.
const ModulationSourceData* ProgramPatchBase::getChannelData() const
{
    return program != nullptr ? program->getChannelValues() : nullptr;
}

} // namespace Calypter
