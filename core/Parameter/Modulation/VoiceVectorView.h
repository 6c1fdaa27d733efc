#pragma once

#include "Parameter/Modulation/AmpVoiceLanes.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "Parameter/Modulation/SmoothedQuad.h"
#include "Parameter/Modulation/VoiceModulationState.h"
#include "Parameter/Modulation/VoiceParameterBlock.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Calypter
{

/** What the sub-rate components and parameters read of a voice vector
    (SoundingVoiceVector, Performance/Voices/): the lane data and the
    modulation state of four voices, with inline accessors for the per-lane
    reads, and the answers that need the voices themselves as virtual calls,
    made per note or per block.

    The vector makes the view once and writes it on the engine's processing
    path and the audio threads; nothing here allocates after construction. */
class VoiceVectorView : public ModulationSourceData
{
public:
    static constexpr int numLanes = 4;
    /** The voice modulator slots a patch has at most. */
    static constexpr int numModulatorSlots = 32;

    VoiceVectorView();
    ~VoiceVectorView() override;

    VoiceVectorView(const VoiceVectorView&) = delete;
    VoiceVectorView& operator=(const VoiceVectorView&) = delete;

    // --- Lanes --------------------------------------------------------------
    bool isLaneActive(int lane) const { return laneActive[static_cast<size_t>(lane & 3)] != 0; }
    int32_t getLaneNote(int lane) const { return modulationBlock.noteNumbers[static_cast<size_t>(lane & 3)]; }
    int32_t getLaneVelocity(int lane) const { return modulationBlock.velocities[static_cast<size_t>(lane & 3)]; }
    int32_t getLaneReleaseVelocity(int lane) const
    {
        return modulationBlock.releaseVelocities[static_cast<size_t>(lane & 3)];
    }
    void setLaneReleaseVelocity(int lane, int32_t velocity)
    {
        modulationBlock.releaseVelocities[static_cast<size_t>(lane & 3)] = velocity;
    }
    const SmoothedQuad& getPressureSmoothing() const { return pressures; }

    /** The block of the voice modulator slot at slotIndex (0-31) for these
        voices, with the type it was built for (-1: none). */
    ModulatorBlockRecord& getModulatorBlock(int slotIndex)
    {
        return (*modulatorBlocks)[static_cast<size_t>(slotIndex) % numModulatorSlots];
    }
    const ModulatorBlockRecord& getModulatorBlock(int slotIndex) const
    {
        return (*modulatorBlocks)[static_cast<size_t>(slotIndex) % numModulatorSlots];
    }

    /** The modulation state of the patch that plays on the vector; null
        while it plays none. */
    const VoiceModulationState* getVoiceModulationState() const { return modulationState; }

    // --- Answers of the voices ----------------------------------------------
    /** The vector and lane of the voice that the voice on lane takes over
        from as it starts; false when it starts fresh. */
    virtual bool findHandOverLane(int lane, VoiceVectorView*& previous, int& previousLane) const = 0;
    /** The identity key of the lane's voice (its variation key byte). */
    virtual uint8_t getLaneIdentityKey(int lane) const = 0;
    /** The lane's voice plays a note (has a note record). */
    virtual bool laneHasNote(int lane) const = 0;
    /** The note-off of the lane's note came and the program's Hold does not
        keep the note. */
    virtual bool isLaneNoteReleased(int lane) const = 0;
    /** The envelope variation amount of the four lanes; 0 while the patch
        has no variation settings. */
    virtual FourFloats getEnvelopeVariation() const = 0;
    /** Whether a note-on may restart its voices' note-synchronised
        modulators: its patch's answer, yes without a patch. */
    virtual bool mayRestartSyncedModulators() const = 0;
    /** The parameter block of the voices (their vector X and Y controls);
        null when their patch keeps none. */
    virtual const VoiceParameterBlock* getVoiceParameters() const { return nullptr; }
    /** The lane's note record names the patch its voice takes over from
        (the voice model's hand-over reference). */
    virtual bool laneHasHandOverReference(int /*lane*/) const { return false; }

    // --- ModulationSourceData -------------------------------------------------
    /** getVoiceModulationState. */
    const void* getModulationState() const override { return modulationState; }
    const ProgramPatchBase* getPatch() const override { return patch; }
    const VoiceModulationBlock* getVoiceState() const override { return &modulationBlock; }
    const VoiceVectorView* getVoiceVector() const override { return this; }
    void getNoteNumber(FourInts& out) const override { out = modulationBlock.noteNumbers; }
    void getVelocity(FourInts& out) const override { out = modulationBlock.velocities; }
    void getReleaseVelocity(FourInts& out) const override { out = modulationBlock.releaseVelocities; }
    void getNoteNumberFloat(FourFloats& out) const override { out = modulationBlock.noteNumbersFloat; }
    /** The smoothed pressures of the four lanes. */
    void getPolyPressure(FourFloats& out) const override { out = pressures.getCurrent(); }
    /** What the voice engine keeps for the amplitude envelopes of its voices. */
    const AmpVoiceLanes* getAmpVoiceLanes() const override { return &ampLanes; }
    const ModulationSource* getAmplitudeSource() const override { return amplitudeSource; }

protected:
    /** The patch that plays on the vector, its modulation state and the
        amplitude source it names (all null while it plays none). */
    void setPatchState(ProgramPatchBase* owner, const VoiceModulationState* state, const ModulationSource* amplitude)
    {
        patch = owner;
        modulationState = state;
        amplitudeSource = amplitude;
    }

    alignas(16) std::array<int32_t, numLanes> laneActive{};
    VoiceModulationBlock modulationBlock;
    AmpVoiceLanes ampLanes;
    SmoothedQuad pressures;
    ProgramPatchBase* patch = nullptr;
    const VoiceModulationState* modulationState = nullptr;
    const ModulationSource* amplitudeSource = nullptr;
    std::unique_ptr<std::array<ModulatorBlockRecord, numModulatorSlots>> modulatorBlocks;
};

} // namespace Calypter
