#pragma once

#include "Performance/Programs/ProgramPatchBase.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

#include <cstdint>

namespace Calypter
{

/** A program patch with modulators, the base of the voice models' patches
    that have them. Its own list "Modulators" (source ids 586 to 713, slots
    named "Patch ...") is computed once per block while the patch is active;
    its "Voice Modulators" (ids 714 to 841, "Voice ...") are computed per
    voice, on every tick of the divider the patch gives them. The patch is
    the modulation scope below its program, its voice modulators the scope
    below the patch.

    Children, after the ones the patch type registers before: "Modulators",
    "Modulation Matrix", "Voice Modulators". Edits on the edit side; the
    base runs the modulators with the patch's activation, per-block step and
    voice hooks. */
class ProgramPatchWithModulators : public ProgramPatchBase, public DynamicModulatorOwner<CommonModulatorList>
{
public:
    static constexpr int32_t firstModulatorSourceId = 586;
    static constexpr int32_t lastModulatorSourceId = 713;

    /** voiceTickDivider: sub-rate blocks per tick of the voice modulators (at least 1). */
    ProgramPatchWithModulators(VoiceModelBase& model, Program* program, int32_t voiceTickDivider = 1, int option = 0);
    ~ProgramPatchWithModulators() override;

    /** The engine context of its tree, else its program's. */
    Context* getContext() const override;
    /** The program's scope becomes the patch's parent scope. */
    void setProgram(Program* owner) override;
    ServerObject* getOwnerObject() const override { return const_cast<ProgramPatchWithModulators*>(this); }
    ModulationContext* getModulationScope() override { return this; }

    CommonModulatorList* getPatchModulators() override { return &getModulatorList(); }
    VoiceModulators* getVoiceModulators() override { return &voiceModulators; }
    /** The base's costs and the fixed cost its modulator slots hold. */
    void getCost(CostRecord& out) const override;

private:
    VoiceModulators voiceModulators;
};

} // namespace Calypter
