/*
 * Turns one incoming note into linked voice records for the patches a program holds, and keeps
 * those patches numbered by their position. buildNotePlan calls allocateNoteVoices, which asks
 * getVoiceMultiplier how far chord and unison may multiply the note, lets a patch start its own
 * records, then clones them from the same NoteRecordPool. The chord layout, unison settings and
 * running random seed are shared state that shapes the resulting records. A patch that cannot get
 * its full set of records drops out of the plan, while the others still sound.
 */
#include "Performance/Program.h"

#include "Bank/VoiceAssignmentSettings.h"
#include "Performance/DynamicProgramPatch.h"
#include "Performance/NoteRecordPool.h"
#include "Performance/ChannelValuesBase.h"
#include "Performance/PatchThreadAssignment.h"
#include "SubRate/Components/PitchMod/UnisonTables.h"
#include "Thread/CycleCounter.h"

#include <algorithm>

namespace Calypter
{

// Mixes the cycle counter with the object's address, so programs built in quick succession still
// start from different seeds.
Program::Program()
    : randomSeed(static_cast<uint32_t>(readCycleCounter()) + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) / 8))
{
}

Program::~Program() = default;

void Program::takeVoiceAssignment(const VoiceAssignmentSettings& settings)
{
    assignment.mode = settings.getMode() == VoiceAssignmentSettings::ModeMono ? MODE_MONO : MODE_POLY;
    // Set when the mode setting says mono while isMono() answers false; in poly mode it is false.
    assignment.monoOverride = assignment.mode == MODE_MONO && !settings.isMono();
    assignment.singleTrigger = settings.getSingleTrigger();
    assignment.stealingPriority = settings.getStealingPriority();
    assignment.maxNotes = settings.getMaxNumNotes();
    assignment.monoLegato = settings.getMonoLegato();
    assignment.monoPriority = settings.getMonoPriority();
}

// The new index is the list size before the insertion. The slot sits behind a unique_ptr, so the
// returned reference survives later growth of the list, until removePatch takes that slot out.
ProgramPatchBase& Program::addPatch(std::unique_ptr<ProgramPatchBase> patch)
{
    const int32_t index = static_cast<int32_t>(patches.size());
    if (patch != nullptr)
        patch->setProgram(this);
    patches.push_back(std::make_unique<DynamicProgramPatch>(this, index, std::move(patch)));
    return patches.back()->getPatch();
}

void Program::removePatch(int index)
{
    if (index < 0 || index >= getNumPatches())
        return;
    // Runs while the slot is still in the list and its index still matches its position.
    patches[static_cast<size_t>(index)]->prepareForRemoval();
    patches.erase(patches.begin() + index);
    // Closes the gap in the numbering: removing index 1 of four turns slots 2 and 3 into 1 and 2.
    for (size_t i = static_cast<size_t>(index); i < patches.size(); ++i)
        patches[i]->setIndex(static_cast<int32_t>(i));
}

// Gives the distance from the base note, not a key: notes 60, 64, 67 on base 60 give offset 7 for
// index 2. On false the outputs stay untouched.
bool Program::getChordNote(int32_t index, int32_t& offset, int32_t& velocity) const
{
    if (index < 0 || index >= chord.count)
        return false;
    offset = chord.notes[static_cast<size_t>(index)] - chord.baseNote;
    velocity = chord.velocities[static_cast<size_t>(index)];
    return true;
}

void Program::setChordLayout(const ChordLayout& layout)
{
    chord = layout;
    // getChordNote checks its index against this count alone, so the clamp is what bounds its
    // array access.
    chord.count = std::clamp(chord.count, 0, maxChordNotes);
}

// One playable patch is enough to decide for the whole program: if it disallows unison the voices
// drop to 1, and if it disallows chords the chord is off for the others too. Patches that are not
// playable have no say.
void Program::getVoiceMultiplier(VoiceMultiplier& out) const
{
    out.unisonVoices = unison.enabled ? std::clamp(unison.count, 1, 16) : 1;
    out.chordNotes = 0;
    out.chordActive = false;
    bool chordRefused = false;
    for (const auto& slot : patches)
    {
        const ProgramPatchBase& patch = slot->getPatch();
        if (!patch.isPlayable())
            continue;
        if (!patch.allowsUnison())
            out.unisonVoices = 1;
        if (!patch.allowsChord())
            chordRefused = true;
    }
    if (chordRefused)
        return;
    if (chord.enabled)
    {
        out.chordActive = true;
        out.chordNotes = chord.count;
    }
}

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
    // A chord of one note makes no extra records, but its offset and velocity still apply through
    // chordActive.
    const bool chordLayout = multiplier.chordActive && multiplier.chordNotes > 1;
    const int32_t chordFactor = chordLayout ? multiplier.chordNotes : 1;

    for (const auto& slot : patches)
    {
        ProgramPatchBase& patch = slot->getPatch();
        if (!patch.isPlayable() || request.numEntries >= NotePlan::maxEntries)
            continue;
        // Controller 64 is the sustain pedal; without channel values it counts as not pressed far
        // enough.
        if (patch.isDamperControlled() && (channelValues == nullptr || channelValues->getController(64).value < 80))
            continue;
        // numEntries grows only once an entry is complete, so a patch that drops out leaves this
        // place to the next one.
        PatchEntry& entry = request.entries[static_cast<size_t>(request.numEntries)];
        entry.clear();
        const int32_t voiceCount = patch.usesVoiceCount() ? std::min(unisonVoices, 16) : 1;
        patch.startNote(note, voiceCount, entry, channelValues, &records);
        const int32_t w = entry.count;
        if (w == 0)
        {
            entry.clear();
            continue;
        }

        int32_t startKind = VoiceNoteRecord::startAtOnce;
        // The order decides: starting on release wins over a delay, and a patch without registered
        // parameters brings its own start kind.
        if (!patch.hasRegisteredParameters())
            startKind = patch.getNoteVoices().startKind;
        else if (patch.startsOnKeyOff() && patch.triggersOnKeyOff())
            startKind = VoiceNoteRecord::startOnRelease;
        else if (patch.getDelayValue() > 0 || patch.getState() == 1 || slot->getPauseCount() > 0)
            startKind = VoiceNoteRecord::startAfterDelay;

        // The entry grows to chord notes x unison voices x patch voices.
        const int32_t total = chordFactor * w * unisonVoices;
        int stackMarker = 0;
        const uint32_t base = static_cast<uint32_t>(readCycleCounter()) +
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&stackMarker) / 8);
        // Set before the cloning, so copies of the head inherit this seed.
        entry.head->randomSeed = base * 196314165u + 907633515u;
        bool complete = true;
        const VoiceNoteRecord* copied = entry.head;
        // Cycles through the first w records as sources. With w 2, three chord notes and two
        // unison voices, total is 12, so 10 copies are made from records 0, 1, 0, 1 and so on.
        for (int32_t m = 0; m < total - w; ++m)
        {
            VoiceNoteRecord* copy = records.take();
            if (copy == nullptr)
            {
                complete = false;
                break;
            }
            *copy = *copied;
            // The copy must not share its source's sequencer state; source leads back to the
            // record it was made from.
            copy->waveSequencerState = nullptr;
            copy->source = copied;
            entry.append(*copy);
            copied = (m + 1) % w == 0 ? entry.head : copied->nextInEntry;
        }
        if (!complete)
        {
            for (VoiceNoteRecord* record = entry.head; record != nullptr;)
            {
                // The link is read before giveBack, since the record belongs to the pool
                // afterwards.
                VoiceNoteRecord* next = record->nextInEntry;
                records.giveBack(record);
                record = next;
            }
            entry.clear();
            continue;
        }

        const int32_t delay = patch.getDelayValue();
        VoiceNoteRecord* record = entry.head;
        VoiceNoteRecord* leader = nullptr;
        float randomValue = 0.0f;
        // Walks the chain as chord note, unison voice, patch voice: record (i * unisonVoices + j)
        // * w + k. With w 2 and three unison voices, record 9 is i 1, j 1, k 1.
        for (int32_t i = 0; i < chordFactor; ++i)
        {
            int32_t offset = 0;
            int32_t velocity = 127;
            if (multiplier.chordActive && !getChordNote(i, offset, velocity))
            {
                offset = 0;
                velocity = 127;
            }
            randomSeed = randomSeed * 196314165u + 907633515u;
            // Scales the signed 32-bit value by 2 to the power -31, into -1 to 1. Drawn once per
            // chord note, so its unison and patch voices share it.
            randomValue = static_cast<float>(static_cast<int32_t>(randomSeed)) * 4.656612873077393e-10f;
            for (int32_t j = 0; j < unisonVoices; ++j)
                for (int32_t k = 0; k < w && record != nullptr; ++k, record = record->nextInEntry)
                {
                    record->delay = delay;
                    record->startKind = startKind;
                    request.costSum += record->cost;
                    record->chordNoteIndex = static_cast<uint8_t>(chordLayout ? i : 0xFF);
                    record->noteOffset = multiplier.chordActive ? offset : 0;
                    record->chordVelocity = static_cast<uint8_t>(multiplier.chordActive ? std::clamp(velocity, 0, 127) : 127);
                    record->unisonDetune = unisonDetuneEntry(j, unisonVoices);
                    record->unisonSpreadSign = alternatingSpreadSign(j, unisonVoices);
                    record->unisonFollowers = j == 0 ? unisonVoices - 1 : 0;
                    record->randomValue = randomValue;
                    // The first record of a chord note leads the rest of that note, so a chord has
                    // one leader per note.
                    if (j == 0 && k == 0)
                    {
                        leader = record;
                        record->leader = nullptr;
                    }
                    else
                        record->leader = leader;
                    // Skips the first w records, which came from startNote; only the copies are
                    // registered here.
                    if ((i > 0 || j > 0) && record->noteVectorEGState != nullptr)
                        patch.registerNoteVectorEG(*record);
                }
        }
        entry.patch = &patch;
        ++request.numEntries;
        request.totalVoices += total;
    }
    return request.totalVoices > 0;
}

float Program::getTrackZoneGain(int32_t, int32_t) const
{
    return 1.0f;
}

ProgramPatchBase& Program::getPatch(int index) const
{
    return patches[static_cast<size_t>(index)]->getPatch();
}

// The parameter hides the member of the same name. A costly patch without a slot index makes the
// result false, yet the remaining patches are still assigned.
bool Program::assignPatchesToThreads(PatchThreadAssignment& assignment) const
{
    bool allSlotted = true;
    for (const auto& slot : patches)
    {
        ProgramPatchBase& patch = slot->getPatch();
        if (patch.getFixedSynthesisCost() <= 0)
            continue;
        if (patch.getSlotIndex() < 0)
        {
            allSlotted = false;
            continue;
        }
        assignment.assignPatch(patch, patch.getFixedSynthesisCost());
    }
    return allSlotted;
}

// True for a program without patches, as is allPatchesPolyRetrigger.
bool Program::allPatchesRetrigger() const
{
    return std::all_of(patches.begin(), patches.end(), [](const auto& slot) { return slot->getPatch().getRetriggerMode() > 0; });
}

bool Program::allPatchesPolyRetrigger() const
{
    return std::all_of(patches.begin(), patches.end(), [](const auto& slot) { return slot->getPatch().getRetriggerMode() == 2; });
}

bool Program::buildNotePlan(const MidiMessage& message, NotePlan& plan, NoteRecordPool& records,
                            const ChannelValuesBase* channelValues)
{
    plan.totalStreams = 0;
    plan.unison = unison;
    const bool any = allocateNoteVoices(message, plan, records, channelValues);
    // Counted after the cloning, so streams of chord and unison copies are included.
    for (int e = 0; e < plan.numEntries; ++e)
        for (const VoiceNoteRecord* record = plan.entries[static_cast<size_t>(e)].head; record != nullptr;
             record = record->nextInEntry)
            plan.totalStreams += record->streamCount;
    return any;
}

} // namespace Calypter
