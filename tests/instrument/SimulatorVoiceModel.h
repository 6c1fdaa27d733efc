#pragma once

#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelVectorProcessor.h"

#include <Poco/UUID.h>

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class SoundingVoiceVector;

namespace Testing
{

/** The simulator's own voice model: its patches take a patch slot and ask for
    voices as an instrument's patch does (one voice of cost 10 per note, 100
    per vector, a new note on a sounding key damps the old one), make no sound,
    and let each voice live its life: it sounds while held and ends
    releaseBlocks blocks after its release (at once when cut).

    It takes type 2, the type whose first model the default performance's
    program plays, so that the performance an empty library gives sounds
    through it. Registered once per process, before the simulator's first
    context is made (registerOnce). */
class SimulatorVoiceModel : public VoiceModelBase
{
public:
    static constexpr int32_t modelType = 2;
    /** Blocks a released voice goes on sounding. */
    static constexpr int32_t releaseBlocks = 16;

    static Poco::UUID typeUuid();
    /** Adds the model to the process's voice-model list unless it is there. */
    static void registerOnce();

    SimulatorVoiceModel();
    std::string getName() const override { return "Simulator"; }
    bool usesPatchSlots() const override { return true; }
    StateSizes getStateSizes() const override;
    ProgramPatchBase* createPatch(Program* program) override;
    VoiceModelVectorProcessor* createVectorProcessor(VoiceVectorView& vector, void* block) override;
};

/** The model's processor of one vector: counts down the release of each of
    its lanes. Synthesis threads; allocates nothing. */
class SimulatorVectorProcessor : public VoiceModelVectorProcessor
{
public:
    void startLane(int lane) override;
    /** One block of the vector's voices. */
    void processBlock(const SoundingVoiceVector& vector);
    /** The release of the voice on lane has run out. */
    bool hasEnded(int lane) const { return remaining[static_cast<size_t>(lane & 3)] <= 0; }

private:
    std::array<int32_t, 4> remaining{};
};

} // namespace Testing
} // namespace Calypter
