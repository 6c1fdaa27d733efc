/*
 * Runs one vector envelope per played note and one per performance slot, all through the
 * performance's single ClassicVectorEG, which is handed a separate block for each run. An index
 * taken from freeList at a note-on names the same entry in notes, noteBlocks and blockActive until
 * freeNote returns it. handleMidiEvent assigns and releases entries, chooseVectorEG hands them to
 * voices, and activateNote makes a block live. processBlock then starts, advances and releases the
 * runs and writes their weights, so a start is carried out there and not in the MIDI path.
 */
#include "Performance/VectorEG/VectorEGPool.h"

#include "Context/SynthLimits.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/SuppressedMidiEventList.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Performance/VectorEG/PerformanceVectorEGChannelValues.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Midi/MidiControllers.h"

#include <algorithm>

namespace Calypter
{
namespace
{

// Selects lane 0 by setting all its bits. The performance-wide run uses this lane alone, and
// processBlock reads its results back from value[0].
constexpr FourInts firstLaneOnly{-1, 0, 0, 0};

float controllerOf(const PerformanceSoundServices& performance, int32_t number)
{
    return static_cast<float>(performance.getChannelValues(0).getController(number).value);
}

} // namespace

// Both slot blocks exist from here on, so processBlock and getPerformanceOutput can dereference
// them without a null test. At least one note entry is made, even for a voice limit of 0.
VectorEGPool::VectorEGPool(Context& engineContext, GrowthCheck growthCheck)
    : context(engineContext), mayGrow(std::move(growthCheck))
{
    for (auto& block : slotBlocks)
    {
        block = std::make_unique<RhythmicStepGeneratorSubRateParams>();
        block->reset(nullptr);
    }
    grow(std::max(1, SynthLimits::getMaxNumVoices()));
}

// The blocks are reset with the context before they are destroyed, so the context must outlive the
// pool.
VectorEGPool::~VectorEGPool()
{
    for (auto& block : noteBlocks)
        block->reset(&context);
    for (auto& block : slotBlocks)
        block->reset(&context);
}

void VectorEGPool::grow(int32_t n)
{
    if (n <= 0)
        return;
    // Each vector gets room for every index, so moving an index between freeList and activeList
    // later never allocates. With 64 entries and a growth of 16, all five reserve 80. The entries
    // sit behind unique_ptr, so the pointers that voice records hold to them stay valid when the
    // vectors move.
    const size_t total = notes.size() + static_cast<size_t>(n);
    notes.reserve(total);
    noteBlocks.reserve(total);
    blockActive.reserve(total);
    freeList.reserve(total);
    activeList.reserve(total);
    for (int32_t i = 0; i < n; ++i)
    {
        const auto index = static_cast<int32_t>(notes.size());
        notes.push_back(std::make_unique<PerformanceNoteVectorEG>(*this, index));
        noteBlocks.push_back(std::make_unique<RhythmicStepGeneratorSubRateParams>());
        blockActive.push_back(0);
        freeList.push_back(index);
    }
}

// --- MIDI --------------------------------------------------------------------------------

void VectorEGPool::handleMidiEvent(PerformanceSoundServices& performance, const MidiMessage& message)
{
    if (message.isNoteOn())
    {
        const int32_t note = message.noteNumber();
        if (freeList.empty())
        {
            if (mayGrow && !mayGrow())
            {
                // No allocation here: the note's voices follow the performance-wide run.
                lastAllocated = -1;
                return;
            }
            grow(growthStep);
        }
        // From here on chooseVectorEG hands this entry to voices of the same performance, so the
        // note-on has to be handled before its voices choose. The entry's block stays inactive
        // until activateNote is called.
        const int32_t index = freeList.back();
        freeList.pop_back();
        activeList.push_back(index);
        lastAllocated = index;
        notes[static_cast<size_t>(index)]->assign(performance, message.channel(), note, message.velocity());
        return;
    }
    if (message.isNoteOff())
    {
        const int32_t channel = message.channel();
        const int32_t note = message.noteNumber();
        // One note-off ends one note-on: the oldest of its channel and key
        // not released yet (the active list is in the order of the note-ons).
        for (const int32_t index : activeList)
        {
            PerformanceNoteVectorEG& entry = *notes[static_cast<size_t>(index)];
            if (entry.getPerformance() != &performance || entry.getChannel() != channel || entry.getNote() != note
                || entry.isReleased())
                continue;
            if (entry.isUnused())
                freeNote(entry);
            else
            {
                // The mark is set even while a pedal holds the note, because releasePending later
                // finds the waiting notes by it.
                entry.setReleased(true);
                entry.setReleaseVelocity(message.velocity());
                if (!isHeld(note))
                    releaseNow(entry);
            }
            // The loop must end here: freeNote erases from activeList, which invalidates the
            // iterators in use.
            break;
        }
        return;
    }
    const int32_t number = message.controllerNumber();
    if (number == MidiController::sustain)
    {
        // Only a crossing of the threshold counts; pedal movement that stays on one side of it
        // changes nothing.
        const bool held = controllerOf(performance, MidiController::sustain) >= ChannelValuesBase::damperDownValue;
        if (held != damperHeld)
        {
            damperHeld = held;
            if (!held)
                releasePending(performance);
        }
    }
    else if (number == MidiController::sostenuto)
    {
        const bool on = controllerOf(performance, MidiController::sostenuto) >= MidiController::switchOnValue;
        if (on == sostenutoOn)
            return;
        sostenutoOn = on;
        if (on)
        {
            // With the damper down all 128 notes are taken, so a note struck later is held too
            // until sostenuto goes off. Otherwise only the keys down at this moment are taken, and
            // later ones are released normally.
            if (damperHeld)
                sostenutoNotes.set();
            else
            {
                sostenutoNotes.reset();
                const ChannelValues& values = performance.getChannelValues(0);
                for (int i = 0; i < values.getNumHeldKeys(); ++i)
                    sostenutoNotes.set(MidiData::bitsOf(values.getHeldKey(i)));
            }
        }
        else
        {
            // The set is emptied first because releasePending skips the notes still in it. If the
            // damper is down, the release waits until it comes up.
            sostenutoNotes.reset();
            if (!damperHeld)
                releasePending(performance);
        }
    }
}

bool VectorEGPool::isHeld(int32_t note) const
{
    return damperHeld || sostenutoNotes.test(MidiData::bitsOf(note));
}

// Tests the sostenuto set but not the damper, so callers must have made sure that the damper is
// up.
void VectorEGPool::releasePending(PerformanceSoundServices& performance)
{
    for (const int32_t index : activeList)
    {
        PerformanceNoteVectorEG& entry = *notes[static_cast<size_t>(index)];
        if (entry.getPerformance() == &performance && entry.isReleased()
            && !sostenutoNotes.test(MidiData::bitsOf(entry.getNote())))
            releaseNow(entry);
    }
}

// An entry without a performance has no ClassicVectorEG to use, and an inactive block has no run
// to release; both are left alone.
void VectorEGPool::releaseNow(PerformanceNoteVectorEG& note)
{
    const auto index = static_cast<size_t>(note.getPoolIndex());
    PerformanceSoundServices* performance = note.getPerformance();
    // A run that has not started yet is released as it starts.
    if (performance == nullptr || blockActive[index] == 0 || note.isStartPending())
        return;
    RhythmicStepGeneratorSubRateParams& block = *noteBlocks[index];
    ClassicVectorEG& vectorEG = performance->getVectorEG();
    block.owner = &vectorEG;
    vectorEG.releaseForPerformance(block, 0);
}

// --- Notes and voices --------------------------------------------------------------------

PerformanceVectorEG* VectorEGPool::chooseVectorEG(const ProgramPatchBase& patch)
{
    const Program* program = patch.getProgram();
    PerformanceSoundServices* performance = program != nullptr ? program->getPerformanceServices() : nullptr;
    const int32_t slot = performance != nullptr ? performance->getSlotIndex() : -1;
    // A slot in range also proves that program is not null, since without a program the slot stays
    // -1. The dereferences below rely on this.
    if (slot < 0 || slot >= numSlots)
        return nullptr;
    bool arpeggiating = false;
    if (const ProgramTrack* track = program->getTrack())
        arpeggiating = track->isArpeggiating();
    // lastAllocated is tested before it serves as an index. When the latest note-on belongs to
    // another performance, this patch's voices follow their own slot instead of that note.
    if (program->isMono() || arpeggiating || activeList.empty() || lastAllocated < 0
        || notes[static_cast<size_t>(lastAllocated)]->getPerformance() != performance)
        return &slotVectorEGs[static_cast<size_t>(slot)];
    return notes[static_cast<size_t>(lastAllocated)].get();
}

bool VectorEGPool::activateNote(PerformanceNoteVectorEG& note)
{
    const auto index = static_cast<size_t>(note.getPoolIndex());
    // Only the first activation resets the block, so a further voice of the same note joins the
    // run in progress instead of restarting it.
    if (blockActive[index] != 0)
        return false;
    blockActive[index] = 1;
    noteBlocks[index]->reset(&context);
    return true;
}

RhythmicStepGeneratorSubRateParams& VectorEGPool::getNoteBlock(const PerformanceNoteVectorEG& note) const
{
    return *noteBlocks[static_cast<size_t>(note.getPoolIndex())];
}

void VectorEGPool::freeNote(PerformanceNoteVectorEG& note)
{
    const int32_t index = note.getPoolIndex();
    // An entry that is not active is left alone, which keeps an index from entering the free list
    // twice.
    const auto found = std::find(activeList.begin(), activeList.end(), index);
    if (found == activeList.end())
        return;
    activeList.erase(found);
    // Voices still following it follow nothing from now on.
    for (int i = 0; i < note.getNumVoices(); ++i)
        if (VoiceNoteRecord* record = note.getVoice(i)->getNoteRecord(); record != nullptr && record->vectorEG == &note)
            record->vectorEG = nullptr;
    blockActive[static_cast<size_t>(index)] = 0;
    noteBlocks[static_cast<size_t>(index)]->reset(&context);
    note.unassign();
    // Otherwise chooseVectorEG could hand out an entry that is already back on the free list.
    if (lastAllocated == index)
        lastAllocated = -1;
    freeList.push_back(index);
}

void VectorEGPool::freeAllOfPerformance(PerformanceSoundServices& performance)
{
    // Goes backwards because freeNote erases the element at i: the indices still to visit lie
    // before it and keep their places.
    for (size_t i = activeList.size(); i-- > 0;)
    {
        PerformanceNoteVectorEG& entry = *notes[static_cast<size_t>(activeList[i])];
        if (entry.getPerformance() == &performance)
            freeNote(entry);
    }
    const int32_t slot = performance.getSlotIndex();
    if (slot >= 0 && slot < numSlots)
    {
        slotVectorEGs[static_cast<size_t>(slot)].clear();
        // With the stored gate at 0, the next gate of 1 in this slot counts as a rise.
        previousGate[static_cast<size_t>(slot)] = 0;
    }
}

// --- Blocks ------------------------------------------------------------------------------

void VectorEGPool::processBlock(PerformanceSoundServices& performance)
{
    const int32_t slot = performance.getSlotIndex();
    if (slot < 0 || slot >= numSlots)
        return;
    ClassicVectorEG& vectorEG = performance.getVectorEG();
    const int32_t volumeMode = vectorEG.getVolumeMode();

    for (const int32_t index : activeList)
    {
        const auto at = static_cast<size_t>(index);
        PerformanceNoteVectorEG& note = *notes[at];
        // Another performance's notes are its own to run.
        if (blockActive[at] == 0 || note.getPerformance() != &performance)
            continue;
        RhythmicStepGeneratorSubRateParams& block = *noteBlocks[at];
        block.owner = &vectorEG;
        const PerformanceVectorEGChannelValues data(performance, note.getNote(), note.getVelocity(),
                                                    note.getReleaseVelocity());
        // A key let go before its first block is triggered here and released straight after,
        // unless a pedal holds it. A run started in this block is advanced from the next block on.
        if (note.isStartPending())
        {
            note.setStartPending(false);
            vectorEG.onTrigger(&data, block, 0);
            if (note.isReleased() && !isHeld(note.getNote()))
                vectorEG.releaseForPerformance(block, 0);
        }
        else
            vectorEG.advanceVoice(nullptr, 0, &block);
        note.writeWeights(block, volumeMode);
    }

    const auto s = static_cast<size_t>(slot);
    const uint8_t gate = performance.getChannelValues(0).getGatePlusDamper() ? 1 : 0;
    const bool deferred = performance.getSuppressedEvents().isWithholding();
    const uint8_t previous = previousGate[s];
    // While events are withheld the stored gate keeps its value, so a fall is not lost. With 1
    // stored and the gate now 0, nothing is released yet; the first block after the withholding
    // still finds 1 and 0 and releases then.
    if (!deferred)
        previousGate[s] = gate;
    RhythmicStepGeneratorSubRateParams& block = *slotBlocks[s];
    block.owner = &vectorEG;
    const PerformanceVectorEGChannelValues data(performance);
    // A rise from 0 to 1 resets the block and triggers it. Once the 1 is stored, later blocks skip
    // this branch and only process the run.
    if (performance.getSoundTransitionState() == QftStateMachine::Active && previous == 0)
    {
        if (gate != 0)
        {
            block.reset(&context);
            block.owner = &vectorEG;
            vectorEG.onTrigger(&data, block, 0);
        }
    }
    else if (previous == 1 && gate == 0 && !deferred)
        vectorEG.releaseForPerformance(block, 0);
    // Unlike a note's run, this one is processed in the same block that triggers it, before its
    // weights and outputs are passed on.
    vectorEG.processSubRateBlock(&data, block, firstLaneOnly);
    slotVectorEGs[s].writeWeights(block, volumeMode);
    PerformanceModulationOutputs& outputs = performance.getModulationOutputs();
    for (size_t i = 0; i < outputs.vectorEg.size(); ++i)
        outputs.vectorEg[i] = block.outputs[i].value[0];
}

FourFloats VectorEGPool::getPerformanceOutput(const PerformanceSoundServices& performance, int32_t output) const
{
    const int32_t slot = performance.getSlotIndex();
    if (slot < 0 || slot >= numSlots || output < 0 || output > 3)
        return FourFloats{};
    return slotBlocks[static_cast<size_t>(slot)]->outputs[static_cast<size_t>(output)].value;
}

} // namespace Calypter
