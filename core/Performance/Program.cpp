#include "Performance/Program.h"

#include "Bank/VoiceAssignmentSettings.h"
#include "Performance/DynamicProgramPatch.h"
#include "Performance/NoteRecordPool.h"
#include "Performance/PatchThreadAssignment.h"

#include <algorithm>

namespace Calypter
{

Program::Program() = default;

Program::~Program() = default;

void Program::takeVoiceAssignment(const VoiceAssignmentSettings& settings)
{
    assignment.mode = settings.getMode() == VoiceAssignmentSettings::ModeMono ? MODE_MONO : MODE_POLY;
    assignment.monoOverride = assignment.mode == MODE_MONO && !settings.isMono();
    assignment.singleTrigger = settings.getSingleTrigger();
    assignment.stealingPriority = settings.getStealingPriority();
    assignment.maxNotes = settings.getMaxNumNotes();
    assignment.monoLegato = settings.getMonoLegato();
    assignment.monoPriority = settings.getMonoPriority();
}

ProgramPatchBase& Program::addPatch(std::unique_ptr<ProgramPatchBase> patch)
{
    patch->setPatchIndex(static_cast<int32_t>(patches.size()));
    patches.push_back(std::make_unique<DynamicProgramPatch>(std::move(patch)));
    return patches.back()->getPatch();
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
        if (!patch.isEnabled() || voices.voices <= 0 || plan.numEntries >= NotePlan::maxEntries)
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
