#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.pb.h"
#include "SubRate/Components/Modulator/KeyTrack/NoteTableSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <array>
#include <string>

namespace Calypter
{

/** The modulator type "Note Table": one value per MIDI note (128 entries
    "C-1" to "G9", -100.00 % to +100.00 %); a voice outputs the entry of its
    note. Outputs change only when a lane's note changes or a voice starts;
    the entries' plain values are read (their modulations do not count).

    Settings change on the edit side; the block operations run on the
    sub-rate threads and neither allocate nor lock. */
class NoteTable : public TypedStorableObjectBase<ZarvProtocolMessage::NoteTable, ModulatorBase>
{
public:
    using Message = ZarvProtocolMessage::NoteTable;
    static constexpr int numEntries = 128;

    explicit NoteTable(int32_t tickDivider = 1);
    ~NoteTable() override;

    /** Note name with octave, sharps only: 0 "C-1", 60 "C4", 127 "G9". */
    static std::string entryName(int note);

    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override;
    std::string getTypeName() const override { return "Note Table"; }
    int32_t getSourceCategory() const override { return 3; }
    int32_t getFixedCost() const override { return 1000; }
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;

    void writeToMessage(Message& message) const override;
    /** All entries to 0, then the stored ones in order (at most 128). */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

    IntParameter& getEntry(int note) { return entries[static_cast<size_t>(note & 127)]; }

private:
    /** Entry value of a note (clipped to 0..127) / 10000. */
    float valueOf(int32_t note) const;

    std::array<IntParameter, numEntries> entries;
};

} // namespace Calypter
