/*
 * Turns the note number of each voice lane into a stored table value. The constructor registers
 * the 128 entries as child parameters, and the message methods save and load them by position. On
 * the block side, startVoice writes one lane at once, and processSubRateBlock then rewrites the
 * lanes only when a note differs from the block's lastNotes, which both methods keep up to date.
 */
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"

#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorParameterDescriptors.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

#include <algorithm>

namespace Calypter
{

namespace
{
const char* const pitchNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
} // namespace

// The note must not be negative, because the remainder indexes pitchNames. For 61, 61 % 12 = 1
// picks "C#" and 61 / 12 - 1 = 4, giving "C#4".
std::string NoteTable::entryName(int note)
{
    return std::string(pitchNames[note % 12]) + std::to_string(note / 12 - 1);
}

NoteTable::NoteTable(int32_t tickDivider) : TypedStorableObjectBase("Note Table", tickDivider)
{
    for (int note = 0; note < numEntries; ++note)
        addParameter(&entries[static_cast<size_t>(note)], entryName(note), &NamedDescriptors::percentHundredthsSigned(),
                     ParameterValue(int32_t(0)), 1);
}

NoteTable::~NoteTable()
{
    // The entries are array members, so they leave the child list here, before the array and then
    // the base are destroyed.
    removeChildren(0, getNumChildren(), false);
}

void NoteTable::writeToMessage(Message& message) const
{
    // Values are appended in note order, so a value's position in the message is its only link to
    // its note.
    for (const IntParameter& entry : entries)
        ParameterBase::getFloatValueInto(entry, *message.add_table_value_signed_percent());
}

void NoteTable::readFromMessage(const Message& message)
{
    for (IntParameter& entry : entries)
    {
        // An entry's children go before its value is reset, so nothing from the former state
        // outlives the load.
        if (entry.getNumChildren() > 0)
            entry.deleteChildren(0, entry.getNumChildren(), ChangedInternallyDirect);
        entry.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    }
    // A list of 10 values leaves notes 10 to 127 at 0, and one of 200 is cut at 128.
    const int count = std::min(message.table_value_signed_percent_size(), numEntries);
    for (int note = 0; note < count; ++note)
        SaturatedStorageReads::setValueFromFloat(entries[static_cast<size_t>(note)],
                                                 message.table_value_signed_percent(note));
}

void NoteTable::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_note_table());
}

void NoteTable::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    // There is no presence check: an absent note table reads as an empty message, which sets every
    // entry to 0.
    readFromMessage(message.note_table());
}

// --- Sub-rate ------------------------------------------------------------------------------

ModulatorBaseSubRateParams* NoteTable::createSubRateParams(ModulatorBlockMemory& memory) const
{
    return memory.construct<NoteTableSubRateParams>();
}

float NoteTable::valueOf(int32_t note) const
{
    const int32_t index = std::clamp(note, 0, numEntries - 1);
    return static_cast<float>(entries[static_cast<size_t>(index)].getStoredValue()) * noteTableValueScale;
}

void NoteTable::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                                    const FourInts& laneMask)
{
    auto& table = static_cast<NoteTableSubRateParams&>(block);
    FourInts notes{};
    if (data != nullptr)
        data->getNoteNumber(notes);
    // One changed lane is enough to rewrite all four. startVoice skips this comparison, so a voice
    // on note 0 still gets its value although lastNotes starts at 0.
    if (notes == table.lastNotes)
        return;
    auto& output = table.outputs[0];
    for (size_t lane = 0; lane < 4; ++lane)
    {
        output.value[lane] = laneMask[lane] != 0 ? valueOf(notes[lane]) : 0.0f;
        output.delta[lane] = 0.0f;
    }
    table.lastNotes = notes;
}

void NoteTable::startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    auto& table = static_cast<NoteTableSubRateParams&>(block);
    const auto index = static_cast<size_t>(lane & 3);
    FourInts notes{};
    if (data != nullptr)
        data->getNoteNumber(notes);
    table.laneMask[index] = -1;
    table.outputs[0].value[index] = valueOf(notes[index]);
    table.outputs[0].delta[index] = 0.0f;
    // Only this lane's note is recorded, so a change in another lane is still noticed by the next
    // processSubRateBlock.
    table.lastNotes[index] = notes[index];
}

} // namespace Calypter
