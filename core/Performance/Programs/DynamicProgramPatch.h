#pragma once

#include "Object/StorableServerObject.h"
#include "Object/TypeChangeAction.h"
#include "Parameter/DynamicTypedObject.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Program;

/** A patch slot of a program: "Name" ("Patch <index + 1>" until the user
    names it), "Type" (the voice model, "Patch Voice Type") and "Object", the
    patch the model made. Stored as one VoiceModelPatch. A stored patch whose
    model is not registered (or without a type) plays as Off but keeps its
    stored type and data, written back unchanged until its type is set.

    It is activated while the program is active on sounding track data; its
    pause count skips the patch's per-block work while the patch is replaced.
    The engine's patch passes reach the patch only while the slot is live
    (activated and not paused). Type changes run on the editing thread; what
    touches the engine runs as edit-transaction jobs that check the slot is
    still active. The flag and the count are atomic. */
class DynamicProgramPatch
    : public StorableServerObject<ZarvProtocolMessage::VoiceModelPatch,
                                  NamedDynamicTypedObject<ProgramPatchBase, int32_t, TypeChangeAction>>
{
public:
    using Message = ZarvProtocolMessage::VoiceModelPatch;

    /** Slot index of program (may be null) holding an Off patch, or patch
        when given (a patch type made elsewhere). */
    DynamicProgramPatch(Program* program, int32_t index, std::unique_ptr<ProgramPatchBase> patch = nullptr);
    /** A slot outside a program holding patch. */
    explicit DynamicProgramPatch(std::unique_ptr<ProgramPatchBase> patch);
    ~DynamicProgramPatch() override;
    DynamicProgramPatch(const DynamicProgramPatch&) = delete;
    DynamicProgramPatch& operator=(const DynamicProgramPatch&) = delete;

    ProgramPatchBase& getPatch() const { return *getTypedObject(); }
    Program* getProgram() const { return program; }
    int32_t getIndex() const { return index; }
    /** The slot and its patch learn the index; the default name follows. */
    void setIndex(int32_t newIndex);

    bool isActivated() const { return activated.load(std::memory_order_relaxed); }
    /** Active flag on; a patch not yet asked to sound requests its activation. */
    void activate(bool delay = false);
    /** The patch leaves the engine; active flag off. */
    void deactivate();
    /** Before the slot leaves its program: on the engine side, when still
        active, the program's voices stop and the patch is deactivated; then
        the patch is released. */
    void prepareForRemoval();
    /** Passed on to the patch. */
    void forwardSetting(ServerObject* object, bool flag) { getPatch().forwardSetting(object, flag); }
    void release() override { getPatch().releasePatch(); }

    int32_t getPauseCount() const { return pauseCount.load(std::memory_order_relaxed); }
    void pause() { pauseCount.fetch_add(1); }
    /** Lowers the count, not below 0. */
    void resume();
    /** Activated and not paused. */
    bool isLive() const { return isActivated() && getPauseCount() == 0; }

    // --- Type ---------------------------------------------------------------------
    /** The patch of the model at type; an index outside the list gives an Off patch. */
    ProgramPatchBase* createObjectForType(int32_t type) override;
    std::string getDefaultName() const override;
    void typedObjectReplaced(ProgramPatchBase* oldObject) override;
    void typedObjectInstalled(ProgramPatchBase* newObject) override;
    void onParameterChanged(ServerObject* child) override;
    /** True while a stored type that is not registered is kept for writing back. */
    bool keepsStoredForm() const { return storedForm != nullptr; }

    // --- Stored form ---------------------------------------------------------------
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

private:
    /** The program's voices stop (its voice allocator's clusters). */
    void stopProgramVoices() const;

    Program* program;
    int32_t index;
    std::unique_ptr<ProgramPatchBase> initialPatch;
    std::unique_ptr<Message> storedForm;
    bool readingType = false;
    bool replacing = false;
    std::atomic<bool> activated{false};
    std::atomic<int32_t> pauseCount{0};
};

} // namespace Calypter
