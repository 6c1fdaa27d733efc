#pragma once

#include "Object/ServerObject.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"
#include "SubRate/Components/Modulator/VoiceModulatorList.h"
#include "Utility/LinkedListGroup.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class ModulationSource;
class ModulationSourceData;
class VoiceModulatorHost;
class VoiceVectorView;

/** The voice modulators of a patch, "Voice Modulators": a voice-level
    modulation scope whose list "Modulators" holds up to 32 voice slots,
    publishing the source ids 714 to 841, with its "Modulation Matrix".

    The patch gives the list its tick divider k: the slots are computed on
    every k-th sub-rate block (a tick). Slots run in computing order: the
    modulation processors that read no per-voice source first, then the
    others, each group in list order; a starting voice starts its slots in
    the same order.

    Like every voice scope it provides "Patch Voice Count" (id 317). A scope
    with a host (a voice type that keeps voice modulators of its own, the
    piano type) also publishes the host's extra modulators from id 842 on,
    four ids each.

    Edits on the edit side. beginBlock runs once per block on the patch's
    thread before the voice passes; the voice and vector operations run on
    the synthesis threads. None of them allocates or locks. */
class VoiceModulators : public ServerObject, public DynamicModulatorOwner<VoiceModulatorList>
{
public:
    static constexpr int32_t firstSourceId = 714;
    static constexpr int32_t lastSourceId = 841;
    /** The slot type of the modulation processor. */
    static constexpr int32_t modulationProcessorType = 9;
    /** The first id of a host's extra modulators. */
    static constexpr int32_t firstExtraSourceId = lastSourceId + 1;

    /** parent: the patch's modulation scope; owner: the patch object whose
        voices these are, the root of the scope's target paths (itself when
        null). Neither is owned. */
    VoiceModulators(Context* engineContext, ModulationContext* parent, ServerObject* owner = nullptr);
    /** The scope of a voice type with a host (may be null; not owned): the
        list and the matrix are not its children but its owner's, which
        publishes them itself. */
    VoiceModulators(ServerObject& owner, VoiceModulatorHost* host);
    ~VoiceModulators() override;

    VoiceModulatorHost* getHost() const { return host; }
    /** The last id it publishes: 841, or 4 x the host's extra modulators + 841. */
    int32_t getLastSourceId() const;
    int32_t getMaxSourceId() const override { return getLastSourceId(); }
    /** 317: "Patch Voice Count"; 714 to 841: its slots; 842 to the last id:
        the host's extra modulator (id - 842) / 4 when it has output
        (id - 2) mod 4; null for anything else. */
    ModulationSource* findLocalSource(int32_t sourceId) const override;

    /** The engine context of its tree, else the one it was made with, else its owner's. */
    Context* getContext() const override;
    ServerObject* getOwnerObject() const override;
    ModulationContext* getModulationScope() override { return this; }

    /** Sub-rate blocks per tick (at least 1); the modulators made afterwards
        count their times in these ticks. Edit side. */
    void setTickDivider(int32_t blocksPerTick);
    int32_t getTickDivider() const { return getModulatorList().getTickDivider(); }

    // --- Sub-rate side -------------------------------------------------------------------
    /** A voice starts on lane of voices: every slot's start, in computing
        order. channelData: the voice's channel record (may be null). */
    void startVoice(VoiceVectorView& voices, int lane, const ModulationSourceData* channelData);
    /** The voice on lane of voices is released (note-off). */
    void releaseVoice(VoiceVectorView& voices, int lane);
    /** The running voice on lane restarts for a new note; suppress keeps
        the modulators running as they are. */
    void retriggerVoice(VoiceVectorView& voices, int lane, bool suppress);
    /** Once per sub-rate block while the patch is active: counts the block;
        on a tick every slot's channel block advances. True on a tick. */
    bool beginBlock(const ModulationSourceData* channelData);
    /** The block that beginBlock counted last is a tick. */
    bool isTick() const { return tick.load(std::memory_order_relaxed); }
    /** On a tick, every slot computes the vectors, in computing order; nothing otherwise. */
    template <class Vector>
    void processVoices(const LinkedList<Vector>& vectors)
    {
        processVectorList(&vectors,
                          [](const void* list, VoiceVectorView* vector) -> VoiceVectorView*
                          {
                              const auto& of = *static_cast<const LinkedList<Vector>*>(list);
                              return vector == nullptr ? of.head() : of.next(static_cast<Vector&>(*vector));
                          });
    }
    void processVoices(VoiceVectorView* const* groups, int numGroups);

private:
    /** The vector after vector in a list (its head for null); null at its end. */
    using VectorWalk = VoiceVectorView* (*)(const void* list, VoiceVectorView* vector);
    /** processVoices over the vectors of a list, walked by walk. */
    void processVectorList(const void* list, VectorWalk walk);
    /** Calls job on every published slot in computing order. */
    template <class F>
    void forEachSlot(F&& job) const;

    Context* const engineContext;
    ServerObject* const owner;
    VoiceModulatorHost* const host = nullptr;
    /** Blocks until the next tick; the first block ticks. */
    int32_t blocksToTick = 1;
    std::atomic<bool> tick{false};
};

} // namespace Calypter
