#include "Performance/Program.h"

#include "Performance/DynamicProgramPatch.h"
#include "Performance/NoteRecordPool.h"
#include "Performance/PatchThreadAssignment.h"

#include <algorithm>

namespace Calypter
{

Program::Program() = default;

Program::~Program() = default;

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
    patches[static_cast<size_t>(index)]->prepareForRemoval();
    patches.erase(patches.begin() + index);
    for (size_t i = static_cast<size_t>(index); i < patches.size(); ++i)
        patches[i]->setIndex(static_cast<int32_t>(i));
}

bool Program::getChordNote(int32_t, int32_t&, int32_t&) const
{
    // The chord processor's notes come with the chord processor.
    return false;
}

float Program::getTrackZoneGain(int32_t, int32_t) const
{
    return 1.0f;
}

ProgramPatchBase& Program::getPatch(int index) const
{
    return patches[static_cast<size_t>(index)]->getPatch();
}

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

bool Program::allPatchesRetrigger() const
{
    return std::all_of(patches.begin(), patches.end(), [](const auto& slot) { return slot->getPatch().getRetriggerMode() > 0; });
}

bool Program::allPatchesPolyRetrigger() const
{
    return std::all_of(patches.begin(), patches.end(), [](const auto& slot) { return slot->getPatch().getRetriggerMode() == 2; });
}

bool Program::buildNotePlan(const MidiMessage& message, NotePlan& plan, NoteRecordPool& records) const
{
    plan.numEntries = 0;
    plan.totalVoices = 0;
    plan.totalStreams = 0;
    plan.unison = unison;
    for (const auto& owned : patches)
    {
        ProgramPatchBase& patch = owned->getPatch();
        const ProgramPatchBase::NoteVoices& voices = patch.getNoteVoices();
        if (!patch.isPlayable() || voices.voices <= 0 || plan.numEntries >= NotePlan::maxEntries)
            continue;
        PatchEntry& entry = plan.entries[static_cast<size_t>(plan.numEntries)];
        entry.clear();
        entry.patch = &patch;
        for (int32_t i = 0; i < voices.voices; ++i)
        {
            VoiceNoteRecord* record = records.takeFromTemplate(&patch, message);
            if (record == nullptr)
                break;
            record->cost = voices.cost;
            record->soundingCost = voices.soundingCost;
            record->streamCount = voices.streams;
            record->delay = voices.delay;
            record->startKind = voices.startKind;
            record->ownCluster = voices.ownCluster;
            entry.append(*record);
        }
        if (entry.count < voices.voices)
        {
            for (VoiceNoteRecord* record = entry.head; record != nullptr;)
            {
                VoiceNoteRecord* next = record->nextInEntry;
                records.giveBack(record);
                record = next;
            }
            entry.clear();
            continue;
        }
        ++plan.numEntries;
        plan.totalVoices += entry.count;
        plan.totalStreams += entry.count * voices.streams;
    }
    return plan.totalVoices > 0;
}

} // namespace Calypter
