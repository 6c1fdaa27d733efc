#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"

namespace Calypter
{

/** The key track's block: the plain modulator block. */
using KeyTrackSubRateParams = ModulatorBaseSubRateParams;

/** The modulator type "Key Track": turns each voice's key-tracking note into
    a value in -1..1 along up to four straight segments, set by three keys
    ("Low Key" <= "Mid Key" <= "High Key", kept in order) and four slopes in
    output units per 60 semitones, counted outward from the mid key. A slope
    beyond +-12 ("+Inf" / "-Inf") saturates its side (inner slope) or
    everything beyond its key (outer slope). No trigger, no state.

    Settings change on the edit side; the block operations run on the
    sub-rate threads and neither allocate nor lock. */
class KeyTrack : public TypedStorableObjectBase<ZarvProtocolMessage::KeyTrack, ModulatorBase>
{
public:
    using Message = ZarvProtocolMessage::KeyTrack;

    /** The note of a lane without voice data. */
    static constexpr float idleNote = 69.0f;

    explicit KeyTrack(int32_t tickDivider = 1);
    ~KeyTrack() override;

    /** The curve for one note with the given keys and slopes (in hundredths). */
    static float curve(float note, int32_t lowKey, int32_t midKey, int32_t highKey, int32_t lowSlope,
                       int32_t lowMidSlope, int32_t midHighSlope, int32_t highSlope);
    /** The curve with the current settings. */
    float curve(float note) const;

    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override;
    std::string getTypeName() const override { return "Key Track"; }
    int32_t getSourceCategory() const override { return 3; }
    int32_t getFixedCost() const override { return 1000; }
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;

    void writeToMessage(Message& message) const override;
    /** Absent fields read as 0; the keys are set in an order that lets any
        ordered stored triple arrive unchanged. */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;

    /** Keeps the keys in order: a proposed key is moved to its neighbour. */
    void onChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    /** An infinite inner slope disables the outer key and slope of its side. */
    void onParameterChanged(ServerObject* child) override;

    IntParameter& getLowSlope() { return lowSlope; }
    IntParameter& getLowKey() { return lowKey; }
    IntParameter& getLowMidSlope() { return lowMidSlope; }
    IntParameter& getMidKey() { return midKey; }
    IntParameter& getMidHighSlope() { return midHighSlope; }
    IntParameter& getHighKey() { return highKey; }
    IntParameter& getHighSlope() { return highSlope; }

private:
    void updateEnablement();
    FourFloats notesOf(const ModulationSourceData* data) const;

    IntParameter lowSlope;
    IntParameter lowKey;
    IntParameter lowMidSlope;
    IntParameter midKey;
    IntParameter midHighSlope;
    IntParameter highKey;
    IntParameter highSlope;
};

} // namespace Calypter
