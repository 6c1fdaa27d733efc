/*
 * Keeps a program's patches, modulators, effect rack, scales and voice settings together, stores
 * and loads them, and turns an incoming note into the voice records that sound it. The child list
 * owns the patch slots, while `slots` is a flat copy of it for the audio passes and the note path.
 * Edits to an active program reach `slots`, the chord layout and the hold settings through
 * runOnEngineSide. For a note, buildNotePlan calls allocateNoteVoices, which asks each playable
 * patch for its voices, copies them for chord and unison, and fills in the per-voice data.
 */
#include "Performance/Programs/Program.h"

#include "Bank/NoteAndVelocity.h"
#include "Bank/ProgramDescriptorInstances.h"
#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/PatchSlotPool.h"
#include "Performance/Programs/PatchThreadAssignment.h"
#include "Performance/Programs/ProgramResources.h"
#include "Performance/Programs/ProgramVoiceControl.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SubRate/Components/PitchMod/UnisonTables.h"
#include "SubRate/Midi/MidiControllers.h"
#include "SubRate/VoiceModels/VoiceModulators.h"
#include "Thread/CycleCounter.h"

#include <algorithm>

namespace Calypter
{
namespace
{

/** The most entries a stored list without a maximum of its own gives the program. */
constexpr int maxStoredListEntries = 3000;

// The modulations are the parameter's child objects, so deleting the children removes them and
// leaves the stored value alone. A parameter without children is not touched at all.
void clearModulations(ServerObject& parameter)
{
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
}

void setDirect(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

// Works on the track alone, without a Program member, because the constructor calls it while its
// base classes are still being built. A missing track or missing services gives a null context.
ModulationContext* performanceContextOf(ProgramTrack* track)
{
    PerformanceServices* performance = track != nullptr ? track->getPerformanceServices() : nullptr;
    return performance != nullptr ? performance->getModulationScope() : nullptr;
}

/** Chord notes a note sounds: the layout's count when a chord of more than one note is active, else 1. */
[[gnu::always_inline]] inline int32_t chordFactorOf(const Program::VoiceMultiplier& multiplier)
{
    return multiplier.chordActive && multiplier.chordNotes > 1 ? multiplier.chordNotes : 1;
}

/** When the patch's voices start: as its note voices say without
    registered parameters, else on key-off when it triggers there, else
    after a delay when it has one, is in state 1 or its slot is paused. */
[[gnu::always_inline]] inline int32_t noteStartKind(const ProgramPatchBase& patch, const DynamicProgramPatch& slot)
{
    // The order of these tests decides between patches that match several of them: a patch that
    // starts on key-off keeps that kind even when it also has a delay or its slot is paused.
    if (!patch.hasRegisteredParameters())
        return patch.getNoteVoices().startKind;
    if (patch.startsOnKeyOff() && patch.triggersOnKeyOff())
        return VoiceNoteRecord::startOnRelease;
    if (patch.getDelayValue() > 0 || patch.getState() == 1 || slot.getPauseCount() > 0)
        return VoiceNoteRecord::startAfterDelay;
    return VoiceNoteRecord::startAtOnce;
}

} // namespace

// --- Patch list -------------------------------------------------------------------------

Program::PatchList::PatchList(Program& owner) : DynamicSizeObjectGroupBase("Patches"), program(owner)
{
}

Program::PatchList::~PatchList() = default;

int Program::PatchList::maxPatches()
{
    return SynthLimits::getMaxNumPatchesPerProgram();
}

// Takes the smallest of the request, the room left in this program and the room left in the
// performance. With a program limit of 8, 6 patches held and 5 requested, 2 remain. A program
// limit of zero or less counts as no limit, and without a track the performance is not asked.
int Program::PatchList::maxAddablePatches(int requested) const
{
    int n = requested;
    if (maxPatches() > 0)
        n = std::min(n, std::max(maxPatches() - getNumChildren(), 0));
    if (const PerformanceServices* performance = program.getPerformanceServices())
    {
        const int32_t patches = performance->countPatchesInUse() + program.getNumPatches();
        n = std::min(n, SynthLimits::getMaxNumPatchesPerPerformance() - patches);
    }
    return n;
}

int Program::PatchList::getNumCreatableChildren(int count) const
{
    return std::min(creatableWithin(maxPatches(), count), maxAddablePatches(count));
}

ServerObject* Program::PatchList::createChild(int index)
{
    return new DynamicProgramPatch(&program, index);
}

// The unique_ptr keeps the slot until insertChildren has returned, so an exception during
// insertion deletes it. Afterwards the list is the owner, which is why the pointer is released and
// only a reference is handed back.
DynamicProgramPatch& Program::PatchList::appendSlot(std::unique_ptr<ProgramPatchBase> patch)
{
    const int index = getNumChildren();
    auto slot = std::make_unique<DynamicProgramPatch>(&program, index, std::move(patch));
    ServerObject* pointer = slot.get();
    insertChildren(&pointer, 1, index);
    return *slot.release();
}

// Gives null for a child that is not a DynamicProgramPatch, so callers test the result before
// using it.
DynamicProgramPatch* Program::PatchList::getSlot(int index) const
{
    return dynamic_cast<DynamicProgramPatch*>(getChild(index));
}

// Walks the program's flat list, not the children, so slots already taken out by dropSlots are not
// reached.
void Program::PatchList::setTrackData(SoundingTrackData* trackData)
{
    for (DynamicProgramPatch* slot : program.slots)
        slot->getPatch().setTrackData(trackData);
}

CostRecord Program::PatchList::getCostRecord() const
{
    CostRecord sum;
    for (const DynamicProgramPatch* slot : program.slots)
    {
        const CostRecord record = slot->getPatch().getCostRecord();
        sum.voice += record.voice;
        sum.fixedSynthesis += record.fixedSynthesis;
        sum.fixedMixer += record.fixedMixer;
    }
    return sum;
}

// A patch that still waits for its slot counts like one that has it. Its demand is therefore
// visible before the pool has served it.
int32_t Program::PatchList::countSlottedPatches() const
{
    int32_t count = 0;
    for (const DynamicProgramPatch* slot : program.slots)
    {
        const ProgramPatchBase& patch = slot->getPatch();
        if (patch.getSlotIndex() != -1 || patch.isWaitingForSlot())
            ++count;
    }
    return count;
}

void Program::PatchList::onChildrenInserted(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
    program.patchListChanged(index, true);
}

void Program::PatchList::onChildrenRemoved(int index, int count)
{
    DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
    program.patchListChanged(index, true);
}

// A new order leaves the set of patches as it was, so whether one of them offers duo cannot change
// and no refresh is asked for. Every index may have moved, hence the start at 0.
void Program::PatchList::onChildrenRearranged(const std::vector<int>& newOrder)
{
    DynamicSizeObjectGroupBase::onChildrenRearranged(newOrder);
    program.patchListChanged(0, false);
}

void Program::PatchList::onChildInsertedInEngine(int index)
{
    if (program.isActive())
        if (DynamicProgramPatch* slot = getSlot(index))
            slot->activate(false);
}

// With destroy set, the slots have to leave the engine before the base class deletes them: voices
// are stopped, slots deactivated and dropped from the flat list, then released. Without destroy
// the slots live on, so the entries are just taken out of the list.
void Program::PatchList::removeChildEntries(int start, int count, bool destroy)
{
    if (destroy)
    {
        // Limits the range to the children that exist. With 5 children, start 3 and count 4, the
        // loops below cover 3 and 4.
        const int end = std::min(start + count, getNumChildren());
        const auto anyActivated = [this, start, end] {
            for (int i = start; i < end; ++i)
                if (DynamicProgramPatch* slot = getSlot(i); slot != nullptr && slot->isActivated())
                    return true;
            return false;
        };
        // The program's voices stop, the slots leave the engine and the note
        // path's list, as one job, before the slots go.
        const auto leave = [this, start, end, anyActivated] {
            // Tested again inside the job, because the slots' state may have changed between the
            // decision to queue it and its turn. Voices stop before the slots they play through
            // are deactivated.
            if (anyActivated())
            {
                if (ProgramVoiceControl* control = program.getVoiceControl())
                    control->stopProgramVoices();
                for (int i = start; i < end; ++i)
                    if (DynamicProgramPatch* slot = getSlot(i); slot != nullptr && slot->isActivated())
                        slot->deactivate();
            }
            program.dropSlots(start, end);
        };
        // The flat list of an active program is read by the audio passes, so it may change only on
        // the engine's side. An inactive program with no activated slot can be changed directly.
        if (anyActivated() || program.isActive())
            runOnEngineSide(leave);
        else
            leave();
        // The slots are released after the job, which counts on runOnEngineSide having finished by
        // the time it returns. Releasing earlier would take resources from slots the engine still
        // holds.
        for (int i = start; i < end; ++i)
            if (DynamicProgramPatch* slot = getSlot(i))
                slot->release();
    }
    DynamicSizeObjectGroupBase::removeChildEntries(start, count, destroy);
}

// --- Construction -----------------------------------------------------------------------

Program::Program() : Program("Program", nullptr, nullptr)
{
}

PatchSlotPool* Program::getPatchSlotPool() const
{
    return resources != nullptr ? resources->patchSlotPool : nullptr;
}

Program::Program(const std::string& name, Context* context, ProgramTrack* owner)
    : DatabaseObject(name),
      DynamicModulatorOwner(context, performanceContextOf(owner), "Modulation Source Program",
                            "Modulation Target Program", firstModulatorSourceId, lastModulatorSourceId, "Program"),
      engineContext(context), resources(context != nullptr ? &context->get<ProgramResources>() : nullptr),
      productParts(ProductResources::of(context)), macroModifiers(this), patchList(*this),
      effectRack(context, "Effect Rack", owner), scaleList("Scale List"), scale("Scale", &scaleList),
      mixerMidiControl("Mixer MIDI Control", true, true), randomSeed(seedFromCycleCounter(this))
{
    // Reserves room up front so that patchListChanged, which refills this vector on the engine's
    // side, need not allocate until the limit is passed. The floor of 16 covers a limit of zero,
    // which means no limit.
    slots.reserve(static_cast<size_t>(std::max(PatchList::maxPatches(), 16)));
    buildChildren();
    if (owner != nullptr)
        attachToTrack(*owner);
}

void Program::buildChildren()
{
    addParameter(&nameParameter, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string("Test Name")), 1);
    appendChild(&voiceAssign);
    appendChild(&macroModifiers);
    appendChild(&patchList);
    appendChild(&getModulatorList());
    appendChild(&getModulationMatrix());
    appendChild(&effectRack);
    appendChild(&scaleList);
    scale.enableModulationIntensity();
    appendChild(&scale);
    addParameter(&octaveParameter, "Octave", &NamedDescriptors::programOctave(), ParameterValue(int32_t(0)), 1);
    addParameter(&transposeParameter, "Transpose", &NamedDescriptors::programTranspose(), ParameterValue(int32_t(0)),
                 1);
    addParameter(&randomPitchRange, "Random Pitch Range", &NamedDescriptors::programRandomPitch(),
                 ParameterValue(int32_t(0)), 1);
    addParameter(&volume, "Volume", &NamedDescriptors::programVolume(), ParameterValue(int32_t(0)), 1);
    appendChild(&mixerMidiControl);

    // Listening reports later changes only, so the defaults are copied by hand right after.
    // Without these calls `assignment`, `hold` and `chord` would not reflect the settings until
    // the first edit.
    listenToVoiceAssignment(true);
    takeVoiceAssignment(voiceAssign);
    takeChordAndHold();
}

Program::~Program()
{
    // Its voices are gone with the allocator's lists; nothing is told of the teardown.
    voiceControl = nullptr;
    // Taking the program off its track first also clears the modulation scope and the rack's
    // track, so the deletions below run without a performance behind them.
    if (track != nullptr)
        detachFromTrack();
    // The matrix and the patches are removed here, in the destructor's body, while `slots` and
    // `voiceAssign` still exist. Removing patches calls back into patchListChanged, which uses
    // both.
    listenToVoiceAssignment(false);
    clearModulationMatrix();
    patchList.setTrackData(nullptr);
    patchList.deleteChildren(0, patchList.getNumChildren(), ChangedInternallyDirect);
    scaleList.deleteChildren(0, scaleList.getNumChildren(), ChangedInternallyDirect);
    // The remaining children are members.
    removeChildren(0, getNumChildren(), false);
}

// --- Identity ---------------------------------------------------------------------------

const int32_t* Program::getDatabaseTypes() const
{
    // Only a pointer is returned, without a count, so the 0 marks the end of the list. The array
    // is static, so the pointer stays valid after the call.
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM, 0};
    return types;
}

void Program::fillObjectInfo(ObjectInfo& info)
{
    const ProductIdentity* product = productParts.identity;
    info.set_product(product != nullptr ? product->getProductNameCode() : std::string());
}

// The container's id stands for the program only while it is on a track and that id is set. In the
// other cases the object's own id is used, so the id can change when the program is attached or
// detached.
int64_t Program::getId() const
{
    return track != nullptr && containerId != 0 ? containerId : ServerObject::getId();
}

// The source ids are split into ranges: those from the first fixed id up to, but not including,
// the first modulator id belong to the macros. The rest go to the base class, which looks among
// the dynamic modulators.
ModulationSource* Program::findLocalSource(int32_t sourceId) const
{
    if (sourceId >= ProgramMacroModifiers::firstFixedSourceId && sourceId < firstModulatorSourceId)
        return macroModifiers.findMacroSource(sourceId);
    return DynamicModulatorOwner::findLocalSource(sourceId);
}

// --- Stored form ------------------------------------------------------------------------

void Program::writeToMessage(Message& message) const
{
    message.set_name(nameParameter.getStoredValue());
    for (int i = 0; i < patchList.getNumChildren(); ++i)
        if (const DynamicProgramPatch* slot = patchList.getSlot(i))
            slot->writeToMessage(*message.add_patch());
    getModulatorList().writeToMessages(*message.mutable_modulator());
    effectRack.writeToMessage(*message.mutable_effect_rack());
    voiceAssign.writeToMessage(*message.mutable_voice_assignment_settings());
    macroModifiers.writeToMessage(*message.mutable_macro_modifiers());
    ParameterBase::getIntValueInto(scale, *message.mutable_scale_selection());
    for (int i = 0; i < scaleList.getNumChildren(); ++i)
        if (const ScaleAndKey* entry = scaleList.getEntry(i))
            entry->writeToMessage(*message.add_scale_and_key());
    // Octave and transpose are written as two fields. The presence of the octave field is what
    // readFromMessage later uses to tell this form from the older one, so it has to be written
    // even when the value is 0.
    ParameterBase::getIntValueInto(octaveParameter, *message.mutable_octave());
    ParameterBase::getIntValueInto(transposeParameter, *message.mutable_transpose_semitones());
    ParameterBase::getFloatValueInto(randomPitchRange, *message.mutable_random_pitch_range());
    ParameterBase::getFloatValueInto(volume, *message.mutable_volume_db());
    mixerMidiControl.writeToMessage(*message.mutable_mixer_midi_control());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
}

void Program::readFromMessage(const Message& message)
{
    // The chord's notes are taken once, at the end, not at each note read.
    struct ReadingScope
    {
        bool& flag;
        explicit ReadingScope(bool& reading) : flag(reading) { flag = true; }
        ~ReadingScope() { flag = false; }
    } reading(readingMessage);
    // Modulation entries may refer to the patches and modulators that the next steps replace, so
    // the matrix is emptied before either is touched.
    clearModulationMatrix();
    patchList.resize(message.patch_size());
    nameParameter.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    macroModifiers.readFromMessage(message.macro_modifiers());
    const ProductCapabilities* product = productParts.capabilities;
    const bool byStoredIndex = product != nullptr && product->placesModulatorsByStoredIndex();
    getModulatorList().readFromMessages(message.modulator(), byStoredIndex);
    patchList.resize(message.patch_size());
    for (int i = 0; i < patchList.getNumChildren() && i < message.patch_size(); ++i)
        if (DynamicProgramPatch* slot = patchList.getSlot(i))
            slot->readFromMessage(message.patch(i));
    effectRack.readFromMessage(message.effect_rack());
    voiceAssign.readFromMessage(message.voice_assignment_settings());

    const int scaleCount = std::min(message.scale_and_key_size(), maxStoredListEntries);
    scaleList.resize(scaleCount);
    for (int i = 0; i < scaleList.getNumChildren() && i < scaleCount; ++i)
        if (ScaleAndKey* entry = scaleList.getEntry(i))
            entry->readFromMessage(message.scale_and_key(i));
    ParameterBase::setValueFromInt(scale, message.scale_selection());

    // Tests whether the field is present, not its value: a stored octave of 0 is still the newer
    // form and must not send the transpose through the split below.
    if (message.has_octave())
    {
        // "Transpose" keeps its range: a stored value beyond it is limited, not split.
        ParameterBase::setValueFromInt(octaveParameter, message.octave());
        ParameterBase::setValueFromInt(transposeParameter, message.transpose_semitones());
    }
    else
    {
        // Older data holds the whole transposition in semitones.
        const int32_t semitones = message.transpose_semitones().value();
        // Integer division rounds toward zero, so both parts carry the same sign. 26 semitones
        // become 2 octaves and 2 semitones, -14 become -1 and -2, and -5 become 0 and -5.
        const int32_t octaves = semitones / 12;
        setDirect(octaveParameter, octaves);
        setDirect(transposeParameter, semitones - 12 * octaves);
        clearModulations(octaveParameter);
        clearModulations(transposeParameter);
    }
    ParameterBase::setValueFromFloat(randomPitchRange, message.random_pitch_range());
    ParameterBase::setValueFromFloat(volume, message.volume_db());
    mixerMidiControl.readFromMessage(message.mixer_midi_control());
    setDatabaseUuid(message.copied_from_uuid());
    // Taken by hand, so the copy matches the loaded settings even if reading did not report each
    // value to the listener.
    takeVoiceAssignment(voiceAssign);
    // Cleared before the final copy, so chord changes reported from here on are taken at once
    // again. The scope object clears the flag as well, which covers leaving early through an
    // exception.
    readingMessage = false;
    takeChordAndHold();
    // Everything that may refer to the modulators is read: the places no
    // stored modulator filled go.
    if (byStoredIndex)
    {
        getModulatorList().compactByIndex();
        for (int i = 0; i < patchList.getNumChildren(); ++i)
            if (DynamicProgramPatch* slot = patchList.getSlot(i))
            {
                if (CommonModulatorList* modulators = slot->getPatch().getPatchModulators())
                    modulators->compactByIndex();
                if (VoiceModulators* modulators = slot->getPatch().getVoiceModulators())
                    modulators->getModulatorList().compactByIndex();
            }
    }
}

void Program::setOctave(int32_t value)
{
    setDirect(octaveParameter, value);
}

void Program::setTransposeSemitones(int32_t value)
{
    setDirect(transposeParameter, value);
}

// --- Track and activation ---------------------------------------------------------------

PerformanceServices* Program::getPerformanceServices() const
{
    return track != nullptr ? track->getPerformanceServices() : nullptr;
}

// Makes the program fit the performance before joining it: patches and insert effects over the
// limits are deleted from the end of their lists. The program it replaces frees its share, so that
// share is subtracted from what is in use. If the program is already on this track, its own share
// is subtracted instead, so it isn't counted twice.
void Program::attachToTrack(ProgramTrack& newTrack)
{
    if (const PerformanceServices* performance = newTrack.getPerformanceServices())
    {
        const int32_t patchesInUse = performance->countPatchesInUse();
        const int32_t effectsInUse = performance->getInsertEffectCount();
        int32_t oldPatches = 0;
        int32_t oldEffects = 0;
        if (const Program* old = newTrack.getProgram(); old != nullptr && old != this)
        {
            oldPatches = old->getNumPatches();
            oldEffects = old->effectRack.getInsertEffects().getNumChildren();
        }
        else if (old == this)
        {
            oldPatches = getNumPatches();
            oldEffects = effectRack.getInsertEffects().getNumChildren();
        }
        // With a limit of 20, 18 patches in use, 5 of them in the old program, and 10 in this one,
        // the excess is 10 - 20 - 5 + 18 = 3, so the last 3 patches go. A result of zero or less
        // means it fits.
        const int32_t patchExcess =
            getNumPatches() - SynthLimits::getMaxNumPatchesPerPerformance() - oldPatches + patchesInUse;
        if (patchExcess > 0)
        {
            // A performance that is already over its limit can give an excess larger than this
            // program's own number of patches, so the count is capped at what can be deleted.
            const int32_t count = std::min(patchExcess, getNumPatches());
            patchList.deleteChildren(getNumPatches() - count, count, ChangedInternallyDirect);
        }
        InsertEffectGroup& effects = effectRack.getInsertEffects();
        const int32_t effectExcess =
            effects.getNumChildren() - SynthLimits::getMaxNumPerformanceEffects() - oldEffects + effectsInUse;
        if (effectExcess > 0)
        {
            const int32_t count = std::min(effectExcess, effects.getNumChildren());
            effects.deleteChildren(effects.getNumChildren() - count, count, ChangedInternallyDirect);
        }
    }
    setParentContext(performanceContextOf(&newTrack));
    track = &newTrack;
    setTrackIndex(newTrack.getIndexInTracks());
    effectRack.setTrack(&newTrack);
}

void Program::detachFromTrack()
{
    setParentContext(nullptr);
    track = nullptr;
    effectRack.setTrack(nullptr);
}

// Null while the program has no sounding data. Callers either pass the null on to the parameters
// or test for it and fall back to stored settings.
const ChannelValues* Program::getChannelValues() const
{
    const SoundingDataView* data = getSoundingData();
    return data != nullptr ? data->getChannelValues() : nullptr;
}

// A null program gives 0. The `previous` flag picks the macro's value from before its latest
// update instead of the current one.
float Program::pitchLfoFrequencyMacroOf(const Program* program, bool previous)
{
    if (program == nullptr)
        return 0.0f;
    const MacroModulationSource& macro =
        program->macroModifiers.getMacro(ProgramMacroModifiers::PitchLfoFrequency);
    return previous ? macro.getPreviousValue() : macro.getCurrentValue();
}

// The data pointer is stored first here and cleared last in deactivate, so it is set during the
// whole time in which modulators, slots and rack are active. The relaxed order makes the pointer
// itself atomic but orders no other memory.
void Program::activate(SoundingDataView& data, bool flag)
{
    trackData.store(&data, std::memory_order_relaxed);
    getModulatorList().activateAll(data.getChannelValues());
    for (DynamicProgramPatch* slot : slots)
        slot->activate(flag);
    patchList.setTrackData(&data.asSoundingTrackData());
    effectRack.activate(data);
}

// Slots go first and the modulators after them and the rack, so the modulators are still active
// while their users shut down.
void Program::deactivate()
{
    for (DynamicProgramPatch* slot : slots)
        slot->deactivate();
    patchList.setTrackData(nullptr);
    effectRack.deactivate();
    getModulatorList().deactivateAll();
    trackData.store(nullptr, std::memory_order_relaxed);
}

void Program::updateSubRate()
{
    bool anySoloed = false;
    for (const DynamicProgramPatch* slot : slots)
        anySoloed = anySoloed || slot->getPatch().isOutputSoloed();
    soloed = anySoloed;
    CommonModulatorList& modulators = getModulatorList();
    if (modulators.isActive())
        modulators.updateAll();
    // Unison from "Voice Assign", modulated with the track's channel values (first lane).
    const ChannelValues* values = getChannelValues();
    // Worked out on a local copy and assigned in one go, so fields not set here keep their former
    // values. Modulation can push the count out of range, so it is limited to 1 to 16, and unison
    // counts as enabled from 2 voices on.
    UnisonSnapshot snapshot = unison;
    snapshot.count = std::clamp(voiceAssign.getNumUnisonVoices().getModulatedIntValues(values)[0], 1, 16);
    snapshot.enabled = snapshot.count > 1;
    snapshot.thickness = voiceAssign.getUnisonThickness().getModulatedValue(values, fourFloats(1.0f))[0];
    snapshot.stereoSpread = voiceAssign.getUnisonStereoSpread().getModulatedValue(values, fourFloats(1.0f))[0];
    snapshot.detune = voiceAssign.getUnisonDetune().getModulatedIntValues(values)[0];
    unison = snapshot;
    // The macros read the track's channel values, so their modulations act.
    macroModifiers.updateMacroValues(getChannelValues());
}

// Adds to the record it is given and does not clear it, so a caller can sum several programs but
// must start from a cleared record. The cost of the program's own modulators is counted as fixed
// synthesis.
void Program::getCost(CostRecord& out) const
{
    for (const DynamicProgramPatch* slot : slots)
        slot->getPatch().getCost(out);
    // The rack reports its costs as a whole record: added, not assigned.
    CostRecord effects;
    effectRack.getCost(effects);
    out.voice += effects.voice;
    out.fixedSynthesis += effects.fixedSynthesis + getModulatorList().getHeldFixedCost();
    out.fixedMixer += effects.fixedMixer;
}

int32_t Program::getNumPatchSlotsInUse() const
{
    return patchList.countSlottedPatches();
}

// A patch belongs to one synthesis thread, and the call for another thread passes it by. This
// keeps a patch's block from being advanced more than once when the pass runs on several threads.
void Program::runPatchUpdatePass(int threadIndex)
{
    for (DynamicProgramPatch* slot : slots)
    {
        ProgramPatchBase& patch = slot->getPatch();
        if (patch.getSynthesisThread() != threadIndex)
            continue;
        // A paused patch does not advance, yet its slot is still handed to the pool below. The
        // pause check therefore covers this one call and not the rest of the loop.
        if (slot->getPauseCount() == 0)
            patch.advanceBlock();
        if (PatchSlotPool* pool = patch.getSlotPool(); pool != nullptr && patch.getSlotIndex() >= 0)
            pool->processPatchSlot(patch.getSlotIndex(), patch);
    }
}

// Unlike the update and finish passes, this one does not filter by the patch's synthesis thread:
// the thread index is passed down, so one patch's voices can be spread over several threads.
// Paused slots are skipped entirely.
void Program::runVoicePass(int threadIndex)
{
    for (DynamicProgramPatch* slot : slots)
    {
        if (slot->getPauseCount() != 0)
            continue;
        ProgramPatchBase& patch = slot->getPatch();
        // Voice modulators run before processVoices, so the voices of this pass work with freshly
        // computed modulation. finishVoices comes last because it closes what processVoices has
        // done for the same thread.
        if (VoiceModulators* modulators = patch.getVoiceModulators(); modulators != nullptr && patch.isActivated())
            modulators->processVoices(patch.getThreadVectors(threadIndex));
        patch.processVoices(threadIndex);
        patch.finishVoices(threadIndex);
    }
}

// Filters by thread just as the update pass does, so a patch is finished by the same thread index
// that processed its slot. A patch without a pool or with a negative slot index has nothing to
// finish.
void Program::runPatchFinishPass(int threadIndex)
{
    for (DynamicProgramPatch* slot : slots)
    {
        ProgramPatchBase& patch = slot->getPatch();
        if (patch.getSynthesisThread() != threadIndex)
            continue;
        if (PatchSlotPool* pool = patch.getSlotPool(); pool != nullptr && patch.getSlotIndex() >= 0)
            pool->finishPatchSlot(patch.getSlotIndex(), patch);
    }
}

void Program::forwardPatchSetting(ServerObject* object, bool flag)
{
    for (DynamicProgramPatch* slot : slots)
        slot->forwardSetting(object, flag);
}

void Program::releasePatches()
{
    for (DynamicProgramPatch* slot : slots)
        slot->release();
}

void Program::loadSampleData(void* listener, bool flag)
{
    for (DynamicProgramPatch* slot : slots)
        slot->getPatch().loadSampleData(listener, flag);
}

float Program::getRandomPitchRange() const
{
    // The stored value is in thousandths, so 500 gives 0.5. The performance's range is added on
    // top, so a program set to 0 can still have a random range.
    float range = static_cast<float>(randomPitchRange.getStoredValue()) * 0.001f;
    if (const PerformanceServices* performance = getPerformanceServices())
        range += performance->getRandomPitchRange();
    return range;
}

// --- Voice assignment -------------------------------------------------------------------

void Program::takeVoiceAssignment(const VoiceAssignmentSettings& settings)
{
    assignment.mode = settings.getMode() == VoiceAssignmentSettings::ModeMono ? MODE_MONO : MODE_POLY;
    // Marks the case where the stored mode is mono while isMono() answers no. The note path can
    // thus tell a plain mono program from one whose mono mode is overruled.
    assignment.monoOverride = assignment.mode == MODE_MONO && !settings.isMono();
    assignment.singleTrigger = settings.getSingleTrigger();
    assignment.stealingPriority = settings.getStealingPriority();
    assignment.maxNotes = settings.getMaxNumNotes();
    assignment.monoLegato = settings.getMonoLegato();
    assignment.monoPriority = settings.getMonoPriority();
}

// Copies the hold settings and the active chord notes into `hold` and `chord`, which the note path
// reads in place of the parameters. The layout is filled even while the chord is disabled, because
// modulation can switch it on later without another call here.
void Program::takeChordAndHold()
{
    HoldSettings settings;
    settings.on = voiceAssign.getHold();
    settings.bottomKey = voiceAssign.getHoldRange().getBottom().getStoredValue();
    settings.topKey = voiceAssign.getHoldRange().getTop().getStoredValue();

    // One pass over the notes: the first active ones in list order, the
    // lowest of all of them as the base.
    ProgramChordProcessor& processor = voiceAssign.getChordProcessor();
    const ProgramChordProcessor::NoteList& notes = processor.getNotes();
    ChordLayout layout;
    layout.enabled = processor.getEnable().isOn();
    layout.baseNote = ProgramChordProcessor::noActiveNote;
    const int noteCount = notes.getNumChildren();
    for (int i = 0; i < noteCount; ++i)
    {
        const auto* note = dynamic_cast<const NoteAndVelocity*>(notes.getChild(i));
        if (note == nullptr || !note->isActive())
            continue;
        // The minimum runs over the active notes beyond maxChordNotes too, so the base may be a
        // note that is not kept. Offsets from it are never negative: notes 64, 60 and 67 give base
        // 60 and offsets 4, 0 and 7.
        layout.baseNote = std::min(layout.baseNote, note->getNote());
        if (layout.count < maxChordNotes)
        {
            layout.notes[static_cast<size_t>(layout.count)] = note->getNote();
            layout.velocities[static_cast<size_t>(layout.count)] = note->getVelocity();
            ++layout.count;
        }
    }
    const bool fixed = processor.getFixedVelocity().isOn();

    // Compares the first `count` entries, as those after them are not in use. An unchanged layout
    // ends the method early and spares the engine a needless job.
    const auto sameLayout = [this, &layout]
    {
        if (layout.enabled != chord.enabled || layout.baseNote != chord.baseNote || layout.count != chord.count)
            return false;
        for (size_t i = 0; i < static_cast<size_t>(layout.count); ++i)
            if (layout.notes[i] != chord.notes[i] || layout.velocities[i] != chord.velocities[i])
                return false;
        return true;
    };
    if (settings.on == hold.on && settings.bottomKey == hold.bottomKey && settings.topKey == hold.topKey
        && fixed == chordVelocityFixed && sameLayout())
        return;
    // The note path reads the copy: an active program's is swapped between blocks.
    const auto handOver = [this, &settings, &layout, fixed]
    {
        hold = settings;
        setChordLayout(layout);
        chordVelocityFixed = fixed;
    };
    // The job holds the settings and the layout by reference, so it counts on runOnEngineSide
    // having run it before it returns. Changing that call to a deferred one would need copies in
    // the capture.
    if (isActive())
        runOnEngineSide(handOver);
    else
        handOver();
}

// True for the enable and fixed velocity switches, the note list itself, and a parameter of a
// note, which sits two levels below the list. A null object gives false.
bool Program::isChordSetting(const Object* object) const
{
    const ProgramChordProcessor& processor = voiceAssign.getChordProcessor();
    if (object == &processor.getEnable() || object == &processor.getFixedVelocity() || object == &processor.getNotes())
        return true;
    const Object* note = object != nullptr ? object->getParent() : nullptr;
    return note != nullptr && note->getParent() == &processor.getNotes();
}

// Adds or removes this program as listener on the same set of settings, so the two calls have to
// stay paired. Listening to the note list reports added, removed and moved notes, but not edits
// inside a note, hence the extra loop.
void Program::listenToVoiceAssignment(bool listen)
{
    ProgramChordProcessor& chordProcessor = voiceAssign.getChordProcessor();
    for (Object* setting :
         {static_cast<Object*>(&voiceAssign.getModeParameter()),
          static_cast<Object*>(&voiceAssign.getSingleTriggerParameter()),
          static_cast<Object*>(&voiceAssign.getStealingPriorityParameter()),
          static_cast<Object*>(&voiceAssign.getMaxNumNotesParameter()),
          static_cast<Object*>(&voiceAssign.getMonoLegatoParameter()),
          static_cast<Object*>(&voiceAssign.getMonoPriorityParameter()),
          static_cast<Object*>(&voiceAssign.getHoldParameter()),
          static_cast<Object*>(&voiceAssign.getHoldRange().getBottom()),
          static_cast<Object*>(&voiceAssign.getHoldRange().getTop()), static_cast<Object*>(&chordProcessor.getEnable()),
          static_cast<Object*>(&chordProcessor.getFixedVelocity()), static_cast<Object*>(&chordProcessor.getNotes())})
    {
        if (listen)
            setting->addListener(this);
        else
            setting->removeListener(this);
    }
    for (int i = 0; i < chordProcessor.getNotes().getNumChildren(); ++i)
        listenToChordNote(chordProcessor.getNotes().getChild(i), listen);
}

void Program::listenToChordNote(Object* note, bool listen)
{
    auto* chordNote = dynamic_cast<NoteAndVelocity*>(note);
    if (chordNote == nullptr)
        return;
    for (Object* setting : {static_cast<Object*>(&chordNote->getNoteParameter()),
                            static_cast<Object*>(&chordNote->getVelocityParameter())})
    {
        if (listen)
            setting->addListener(this);
        else
            setting->removeListener(this);
    }
}

// Decides how far a changed setting reaches. Chord settings refresh the copy and leave sounding
// voices alone; the four limits and priorities affect later notes only; mode and single trigger
// clear the program's voices, as do hold changes that can leave notes held under an outdated rule.
void Program::objectValueChanged(Object* object, int)
{
    if (isChordSetting(object))
    {
        // While a message is being read, notes arrive one at a time. Taking the layout now would
        // hand the engine half a chord, so readFromMessage does it once at the end.
        if (!readingMessage)
            takeChordAndHold();
        return;
    }
    const bool holdParameter = object == &voiceAssign.getHoldParameter();
    const bool rangeKey = object == &voiceAssign.getHoldRange().getBottom() || object == &voiceAssign.getHoldRange().getTop();
    takeVoiceAssignment(voiceAssign);
    // These apply from the next note on; the sounding ones play on.
    if (object == &voiceAssign.getStealingPriorityParameter() || object == &voiceAssign.getMaxNumNotesParameter()
        || object == &voiceAssign.getMonoLegatoParameter() || object == &voiceAssign.getMonoPriorityParameter())
        return;
    takeChordAndHold();
    // Switching hold on leaves the sounding notes as they are, but switching it off goes on to
    // clear them, since held notes have no key-off left to wait for.
    if (holdParameter && voiceAssign.getHold())
        return;
    // The key range has an effect only while hold is on, so moving it with hold off needs no
    // clearing.
    if (rangeKey && !voiceAssign.getHold())
        return;
    if (isActive())
        runOnEngineSide([this] {
            // Asked again inside the job, because the program may have been deactivated between
            // queueing and running it.
            if (!isActive())
                return;
            if (ProgramVoiceControl* control = getVoiceControl())
                control->clearProgramVoices();
        });
}

void Program::objectChildAdded(Object* object, int startIndex, int count)
{
    if (object != &voiceAssign.getChordProcessor().getNotes())
        return;
    for (int i = startIndex; i < startIndex + count; ++i)
        listenToChordNote(object->getChild(i), true);
    if (!readingMessage)
        takeChordAndHold();
}

void Program::objectChildRemoved(Object* object, int, int)
{
    if (object == &voiceAssign.getChordProcessor().getNotes() && !readingMessage)
        takeChordAndHold();
}

void Program::objectChildChanged(Object* object, int index, Object* oldChild)
{
    if (object != &voiceAssign.getChordProcessor().getNotes())
        return;
    // The replaced note is no longer in the list, so it has to be unhooked through the pointer
    // passed in. Otherwise its edits would still be reported here.
    listenToChordNote(oldChild, false);
    listenToChordNote(object->getChild(index), true);
    if (!readingMessage)
        takeChordAndHold();
}

void Program::objectChildRearranged(Object* object, const std::vector<int>&)
{
    if (object == &voiceAssign.getChordProcessor().getNotes() && !readingMessage)
        takeChordAndHold();
}

// --- Patches ----------------------------------------------------------------------------

ProgramPatchBase& Program::addPatch(std::unique_ptr<ProgramPatchBase> patch)
{
    // Set before the slot is appended, because appending to an active program activates the slot
    // at once, and the patch should know its program by then.
    if (patch != nullptr)
        patch->setProgram(this);
    return patchList.appendSlot(std::move(patch)).getPatch();
}

void Program::removePatch(int index)
{
    if (index < 0 || index >= getNumPatches())
        return;
    patchList.deleteChildren(index, 1, ChangedInternallyDirect);
}

// The index is not checked, so callers must pass one below the number of slots. The reference is
// good until that patch is removed.
ProgramPatchBase& Program::getPatch(int index) const
{
    return slots[static_cast<size_t>(index)]->getPatch();
}

// Both ends are clamped to the list, so a range that runs past it removes what is there, and an
// empty or reversed one removes nothing. It erases pointers only; the slots themselves belong to
// the child list.
void Program::dropSlots(int start, int end)
{
    const auto first = slots.begin() + std::clamp(start, 0, getNumPatches());
    const auto last = slots.begin() + std::clamp(end, 0, getNumPatches());
    if (first < last)
        slots.erase(first, last);
}

// Rebuilds the flat list after children were inserted, removed or moved, numbers the slots again
// and tells the voice control. For an active program this happens on the engine's side, as the
// passes iterate over the same vector.
void Program::patchListChanged(int firstChangedIndex, bool refresh)
{
    const auto update = [this, firstChangedIndex] {
        slots.clear();
        for (int i = 0; i < patchList.getNumChildren(); ++i)
            if (DynamicProgramPatch* slot = patchList.getSlot(i))
                slots.push_back(slot);
        // Slots before the first changed one keep their index. After inserting at 2 into a list of
        // 5, the slots at 2 to 5 are numbered again.
        for (size_t i = static_cast<size_t>(std::max(firstChangedIndex, 0)); i < slots.size(); ++i)
            slots[i]->setIndex(static_cast<int32_t>(i));
        // New slots of an active program sound from now on.
        if (isActive())
            for (DynamicProgramPatch* slot : slots)
                if (!slot->isActivated())
                    slot->activate(false);
        if (ProgramVoiceControl* control = getVoiceControl())
            control->patchListChanged();
    };
    if (isActive())
        runOnEngineSide(update);
    else
        update();
    // Comes after the update because it reads the rebuilt list to see whether a patch offers duo.
    if (refresh)
        refreshMonoPriority();
}

void Program::refreshMonoPriority()
{
    bool duo = false;
    for (const DynamicProgramPatch* slot : slots)
        duo = duo || slot->getPatch().offersDuo();
    voiceAssign.setDuoAvailable(duo);
}

// The offset is the distance from the lowest active note, so the key that is played stands for
// that lowest note. An index outside the layout returns false and leaves both outputs untouched.
bool Program::getChordNote(int32_t index, int32_t& offset, int32_t& velocity) const
{
    if (index < 0 || index >= chord.count)
        return false;
    offset = chord.notes[static_cast<size_t>(index)] - chord.baseNote;
    velocity = chord.velocities[static_cast<size_t>(index)];
    return true;
}

// The count is limited here, so the loops over `notes` and `velocities` can rely on it staying
// within the arrays.
void Program::setChordLayout(const ChordLayout& layout)
{
    chord = layout;
    chord.count = std::clamp(chord.count, 0, maxChordNotes);
}

// Works out how many times a patch's voices are multiplied for the next note. One playable patch
// that refuses unison or chord refuses it for the whole program, because the patches share one
// chord and unison layout. Patches that are not playable have no say.
void Program::getVoiceMultiplier(VoiceMultiplier& out) const
{
    out.unisonVoices = unison.enabled ? std::clamp(unison.count, 1, 16) : 1;
    out.chordNotes = 0;
    out.chordActive = false;
    bool chordRefused = false;
    for (const DynamicProgramPatch* slot : slots)
    {
        const ProgramPatchBase& patch = slot->getPatch();
        if (!patch.isPlayable())
            continue;
        if (!patch.allowsUnison())
            out.unisonVoices = 1;
        if (!patch.allowsChord())
            chordRefused = true;
    }
    // Leaves the chord inactive with 0 notes, which chordFactorOf turns into a factor of 1.
    if (chordRefused)
        return;
    // The chord processor's "Enable" as the track's channel values modulate it.
    const ChannelValues* values = getChannelValues();
    auto& enable = const_cast<VoiceAssignmentSettings&>(voiceAssign).getChordProcessor().getEnable();
    if (values != nullptr ? enable.getModulatedIntValues(values)[0] != 0 : chord.enabled)
    {
        out.chordActive = true;
        // May be 0 or 1 with the chord still active. The factor is then 1, yet a single chord note
        // still contributes its velocity, because fillNoteRecords goes by chordActive and not by
        // the count.
        out.chordNotes = chord.count;
    }
}

// Lends a copied voice a wave-sequencer block of its own, seeded and linked to the original note's
// block. Returns null when the note has no lender or sequencer, or when the pool has no block
// left; the copy then goes on without one.
WaveSequencerSubRateParams* Program::takeCopyState(WaveSequencerSubRateParams& noteState, uint32_t seed,
                                                   VoiceNoteRecord& copy)
{
    // The pool that lent the note's block lends the copy's.
    WaveSequenceBlockLender* pool = noteState.lender;
    WaveSequencerBase* sequencer = noteState.getSequencer();
    if (pool == nullptr || sequencer == nullptr)
        return nullptr;
    WaveSequencerSubRateParams* block = pool->acquireFor(noteState.poolList, sequencer);
    if (block == nullptr)
        return nullptr;
    // Each lane's seed x gives the next as -5x - 1.
    uint32_t x = seed;
    // The step uses unsigned arithmetic, which wraps by definition. A seed of 1 gives 4294967290
    // (that is, -6) for the next lane and 29 for the one after. The first lane keeps the seed
    // unchanged, so it matches the note's own first lane.
    for (uint32_t& laneSeed : block->laneSeeds)
    {
        laneSeed = x;
        x = 0u - 5u * x - 1u;
    }
    // The copy may follow the note's block when it begins (as the generator's rule says).
    block->linkSyncSource(noteState);
    block->attach(0, copy);
    return block;
}

// Asks each playable patch for its voices on this note and multiplies them for chord and unison. A
// patch that gives no voices, or for which the pool runs dry, is left out while the others still
// sound. Returns true when at least one voice came out.
bool Program::allocateNoteVoices(const MidiMessage& note, NoteVoiceRequest& request, NoteRecordPool& records,
                                 const ChannelValuesBase* channelValues)
{
    VoiceMultiplier multiplier;
    getVoiceMultiplier(multiplier);
    request.unisonVoices = multiplier.unisonVoices;
    request.chordNotes = multiplier.chordNotes;
    request.chordActive = multiplier.chordActive;
    request.numEntries = 0;
    request.totalVoices = 0;
    request.costSum = 0;
    const int32_t unisonVoices = multiplier.unisonVoices;
    const int32_t chordFactor = chordFactorOf(multiplier);

    for (DynamicProgramPatch* slot : slots)
    {
        ProgramPatchBase& patch = slot->getPatch();
        if (!patch.isPlayable() || request.numEntries >= NotePlan::maxEntries)
            continue;
        // A damper-controlled patch sounds only while the pedal is down. Missing channel values
        // count as pedal up, so the patch stays silent.
        if (patch.isDamperControlled()
            && (channelValues == nullptr
                || channelValues->getController(MidiController::sustain).value < ChannelValuesBase::damperDownValue))
            continue;
        PatchEntry& entry = request.entries[static_cast<size_t>(request.numEntries)];
        entry.clear();
        const int32_t voiceCount = patch.usesVoiceCount() ? std::min(unisonVoices, 16) : 1;
        patch.startNote(note, voiceCount, entry, channelValues, &records);
        const int32_t w = entry.count;
        // numEntries has not been raised yet, so the next patch uses the same entry. It is cleared
        // to keep nothing of this patch in it.
        if (w == 0)
        {
            entry.clear();
            continue;
        }
        const int32_t startKind = noteStartKind(patch, *slot);

        // The entry grows to chord notes x unison voices x patch voices.
        const int32_t total = chordFactor * w * unisonVoices;
        // With 3 chord notes, 4 unison voices and 2 patch voices, the total is 24 and 22 copies
        // are needed. On failure the entry has been cleared and neither the cost nor the voice sum
        // has been raised, so the next patch can reuse the entry.
        if (!copyNoteRecords(entry, w, total, records))
            continue;
        fillNoteRecords(patch, entry, multiplier, w, startKind, request.costSum);
        entry.patch = &patch;
        ++request.numEntries;
        request.totalVoices += total;
    }
    return request.totalVoices > 0;
}

// Appends copies of the entry's first w records until it holds `total`. Needs at least one record,
// since it reads the head and divides by w. It either completes the entry or gives its records
// back and leaves it empty, so no half-built chord is played.
inline bool Program::copyNoteRecords(PatchEntry& entry, int32_t w, int32_t total, NoteRecordPool& records)
{
    // A note with a wave-sequencer block seeds from the block's first seed.
    WaveSequencerSubRateParams* noteState = entry.head->waveSequencerState;
    const uint32_t waveSeed = noteState != nullptr ? noteState->laneSeeds[0] : 0u;
    int stackMarker = 0;
    entry.head->randomSeed = noteState != nullptr ? waveSeed : nextRandomSeed(seedFromCycleCounter(&stackMarker));
    const VoiceNoteRecord* copied = entry.head;
    WaveSequencerSubRateParams* copyState = nullptr;
    for (int32_t m = 0; m < total - w; ++m)
    {
        VoiceNoteRecord* copy = records.take();
        if (copy == nullptr)
        {
            for (VoiceNoteRecord* record = entry.head; record != nullptr;)
            {
                // The next record is read before this one goes back, because the pool may reuse
                // the record from then on.
                VoiceNoteRecord* next = record->nextInEntry;
                records.giveBack(record);
                record = next;
            }
            entry.clear();
            return false;
        }
        *copy = *copied;
        // The whole-record assignment has also copied the pointer to the original's block. It is
        // cleared so that two voices don't share one block by accident; the attach calls give the
        // copy its own.
        copy->waveSequencerState = nullptr;
        copy->source = copied;
        entry.append(*copy);
        // Each copy of the note's first two voices shares a block of its own.
        const int32_t k = m % w;
        if (k == 0)
            copyState = noteState != nullptr ? takeCopyState(*noteState, waveSeed, *copy) : nullptr;
        else if (k == 1 && copyState != nullptr)
            copyState->attach(1, *copy);
        // Returns to the head after w copies, so the originals are the ones copied and not earlier
        // copies. With w = 2 and a total of 6, the copies come from records 0, 1, 0 and 1.
        copied = (m + 1) % w == 0 ? entry.head : copied->nextInEntry;
    }
    return true;
}

// Walks the entry once, in the order chord note, unison voice, patch voice. This must match the
// order in which copyNoteRecords appended the copies, since a record's place in the list alone
// decides its chord note and unison voice.
inline void Program::fillNoteRecords(ProgramPatchBase& patch, PatchEntry& entry, const VoiceMultiplier& multiplier,
                                     int32_t w, int32_t startKind, int32_t& costSum)
{
    const int32_t unisonVoices = multiplier.unisonVoices;
    const int32_t chordFactor = chordFactorOf(multiplier);
    const bool chordLayout = chordFactor > 1;
    const int32_t delay = patch.getDelayValue();
    VoiceNoteRecord* record = entry.head;
    VoiceNoteRecord* leader = nullptr;
    float randomValue = 0.0f;
    for (int32_t i = 0; i < chordFactor; ++i)
    {
        int32_t offset = 0;
        int32_t velocity = 127;
        // An active chord without this note, as with an empty layout, falls back to the played key
        // at full velocity, so the note still sounds.
        if (multiplier.chordActive && !getChordNote(i, offset, velocity))
        {
            offset = 0;
            velocity = 127;
        }
        randomSeed = nextRandomSeed(randomSeed);
        // The factor is 2 to the power -31, which maps the signed seed to -1 to 1: 0x40000000
        // gives 0.5. It is drawn once per chord note, so its unison voices and patch voices share
        // the same random value.
        randomValue = static_cast<float>(static_cast<int32_t>(randomSeed)) * 4.656612873077393e-10f;
        for (int32_t j = 0; j < unisonVoices; ++j)
            for (int32_t k = 0; k < w && record != nullptr; ++k, record = record->nextInEntry)
            {
                record->delay = delay;
                record->startKind = startKind;
                costSum += record->cost;
                // 0xFF means that no chord is spread over the records. It is also used when the
                // chord is active with a single note.
                record->chordNoteIndex = static_cast<uint8_t>(chordLayout ? i : 0xFF);
                record->noteOffset = multiplier.chordActive ? offset : 0;
                record->chordVelocity =
                    static_cast<uint8_t>(multiplier.chordActive ? std::clamp(velocity, 0, 127) : 127);
                record->unisonDetune = unisonDetuneEntry(j, unisonVoices);
                record->unisonSpreadSign = alternatingSpreadSign(j, unisonVoices);
                // Only the records of the first unison voice carry the number of followers. With 4
                // unison voices they hold 3 and the others 0.
                record->unisonFollowers = j == 0 ? unisonVoices - 1 : 0;
                record->randomValue = randomValue;
                // The engine's offset of the note's pitch, as the patch gives it.
                record->pitchOffset = patch.computePitchOffset(record->message, 0);
                // The first record of each chord note leads, and the other records of that chord
                // note point to it. A chord of 3 notes therefore has 3 leaders, each with a null
                // leader pointer.
                if (j == 0 && k == 0)
                {
                    leader = record;
                    record->leader = nullptr;
                }
                else
                    record->leader = leader;
                // The first w records come from startNote itself, so just the copies are
                // registered here.
                if ((i > 0 || j > 0) && record->vectorEG != nullptr)
                    patch.registerNoteVectorEG(*record);
            }
    }
}

// The track's octave shift is taken off the key before the key zone is looked up, so zones refer
// to unshifted keys: with a shift of 12, key 72 is looked up as 60. The two gains multiply, and
// without a track the gain is 1.
float Program::getTrackZoneGain(int32_t key, int32_t velocity) const
{
    if (track == nullptr)
        return 1.0f;
    return track->getKeyZoneGain(key - track->getOctaveShiftSemitones()) * track->getVelocityZoneGain(velocity);
}

// Gives a thread to each slot-bound patch that has its slot, weighted by its fixed synthesis cost.
// A patch still without a slot makes the result false but does not stop the others from being
// assigned.
bool Program::assignPatchesToThreads(PatchThreadAssignment& threads) const
{
    bool allSlotted = true;
    for (const DynamicProgramPatch* slot : slots)
    {
        ProgramPatchBase& patch = slot->getPatch();
        if (!patch.isSlotBound())
            continue;
        if (patch.getSlotIndex() == -1)
        {
            allSlotted = false;
            continue;
        }
        threads.assignPatch(patch, patch.getCostRecord().fixedSynthesis);
    }
    return allSlotted;
}

// A program without patches gives true, as all_of does on an empty range. Mode 2 passes here as
// well as in allPatchesPolyRetrigger.
bool Program::allPatchesRetrigger() const
{
    return std::all_of(slots.begin(), slots.end(), [](const DynamicProgramPatch* slot) {
        return slot->getPatch().getRetriggerMode() > 0;
    });
}

bool Program::allPatchesPolyRetrigger() const
{
    return std::all_of(slots.begin(), slots.end(), [](const DynamicProgramPatch* slot) {
        return slot->getPatch().getRetriggerMode() == 2;
    });
}

// Fills the plan for one note. The unison snapshot is copied whole, so its count can be higher
// than the plan's unisonVoices when a patch refuses unison.
bool Program::buildNotePlan(const MidiMessage& message, NotePlan& plan, NoteRecordPool& records,
                            const ChannelValuesBase* channelValues)
{
    plan.totalStreams = 0;
    plan.unison = unison;
    const bool any = allocateNoteVoices(message, plan, records, channelValues);
    // Counts streams after the allocation, so the chord and unison copies are included. Entries of
    // patches that dropped out are not counted in numEntries and add nothing.
    for (int e = 0; e < plan.numEntries; ++e)
        for (const VoiceNoteRecord* record = plan.entries[static_cast<size_t>(e)].head; record != nullptr;
             record = record->nextInEntry)
            plan.totalStreams += record->streamCount;
    return any;
}

} // namespace Calypter
