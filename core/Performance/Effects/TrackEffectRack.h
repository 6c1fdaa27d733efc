#pragma once

#include "Bank/TrackEffectRack.pb.h"
#include "Context/CostRecord.h"
#include "Object/StorableServerObject.h"
#include "Performance/Effects/InsertEffectGroup.h"
#include "SubRate/Components/EQ/EffectRackThreeBandEQ.h"

#include <array>
#include <atomic>

namespace Calypter
{

class AudioBusRegistry;
class ModulationSourceData;
class EffectRackTrack;
class SoundingDataView;
struct MixerChannelAudioRateParams;
struct ThreeBandEQDsp;

/** The effect rack of a track or program: "Insert Effects" (a track's
    rack of insert-effect slots) and "EQ". Active while a sounding data
    plays through it: the slots hold processing slots and costs, and once per
    block they and the EQ write their part of the data's mixer channel
    record. Stored as a TrackEffectRack message.

    The model side under the context's write lock; activate, deactivate and
    the per-block step on the engine's sub-rate side. */
class TrackEffectRack : public StorableServerObject<ZarvProtocolMessage::TrackEffectRack, ServerObject>,
                        private ThreeBandEQ::OwnerTrack
{
public:
    using Message = ZarvProtocolMessage::TrackEffectRack;

    /** owner: the track (null for a program's rack until it joins one). */
    TrackEffectRack(Context* context, const std::string& name, EffectRackTrack* owner);
    ~TrackEffectRack() override;

    Context* getContext() const override;
    InsertEffectGroup& getInsertEffects() { return insertEffects; }
    const InsertEffectGroup& getInsertEffects() const { return insertEffects; }
    EffectRackThreeBandEQ& getEQ() { return eq; }

    /** The track the rack plays for, and through it its performance. */
    void setTrack(EffectRackTrack* track);

    /** Starts with data: the slots are activated in the performance's
        slot, the EQ restarts. */
    void activate(SoundingDataView& data);
    /** The slots deactivate, the EQ gives its cost back, the data is forgotten. */
    void deactivate();
    SoundingDataView* getSoundingData() const { return soundingData.load(std::memory_order_relaxed); }
    /** The per-block step into the data's mixer channel record, the
        parameters modulated with modulation (the block's channel values;
        null: stored values); nothing while the data holds no channel.
        Allocates nothing. */
    void updateSubRate(const ModulationSourceData* modulation = nullptr);
    /** The slots' cost records plus the EQ's held mixer cost. */
    void getCost(CostRecord& cost) const;

    void writeToMessage(Message& message) const override;
    /** The slots are resized to the effect entries and read in order, then the EQ. */
    void readFromMessage(const Message& message) override;

private:
    void switchOffForInsufficientEqCost() override;
    /** The per-block step past the settled one; settles when every slot
        idles and the EQ is settled off. */
    [[gnu::noinline]] void updateUnsettled(const ModulationSourceData* modulation, int32_t channel, uint32_t changes);

    /** What the per-block step of a settled rack reads, in one place: while
        the group's slot-change count (which the EQ raises too) and the
        data's channel stay, its slots' bytes are the idle ones, the EQ's
        record is off and its meters take the peaks. Sub-rate side only. The
        slot limit is the one of the step that settled: the limits stay
        while an engine exists. */
    struct SettledStep
    {
        MixerChannelAudioRateParams* record = nullptr; ///< null: not settled
        const ThreeBandEQDsp* eqDsp = nullptr;
        int32_t channel = -1;
        uint32_t changes = 0;
        int32_t limit = 0;
        std::array<uint8_t, InsertEffectGroup::maxSlots> slots{};
    };

    Context* context;
    EffectRackTrack* track;
    InsertEffectGroup insertEffects;
    EffectRackThreeBandEQ eq;
    std::atomic<SoundingDataView*> soundingData{nullptr};
    /** The data's mixer channel while it plays through the rack (null while none). */
    std::atomic<const std::atomic<int32_t>*> channelSource{nullptr};
    /** The engine's channel records (null without an engine context). */
    AudioBusRegistry* const registry;
    SettledStep settled;
};

} // namespace Calypter
