#pragma once

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/DynamicModulator.h"

#include <atomic>
#include <string>

namespace Calypter
{

/** A modulator slot computed per voice: each voice vector keeps the slot's
    block at the slot's index (VoiceVectorView::getModulatorBlock), and
    the slot keeps a channel-level block of its own for modulators with
    channel processing. Blocks are rebuilt in place whenever the type they
    were built for differs from "Type".

    The voice and block operations run on the voice model's sub-rate side:
    they allocate nothing and take no lock. Model changes on the edit side. */
class DynamicVoiceModulator : public DynamicModulator
{
public:
    explicit DynamicVoiceModulator(const std::string& name = "0");
    ~DynamicVoiceModulator() override;

    // --- Sub-rate side ----------------------------------------------------------------
    /** A voice starts on lane of voices; channelData (may be null) is the
        voice's channel record, for the channel block. */
    void startVoice(VoiceVectorView& voices, int lane, const ModulationSourceData* channelData = nullptr);
    /** Once per block: every group's started lanes advance, newly active
        lanes start. */
    void processVoices(VoiceVectorView* const* groups, int numGroups);
    /** Once per block: the channel block advances (lane 0, copied to all). */
    void processChannelBlock(const ModulationSourceData* channelData);
    /** The channel block built anew whatever type it had. */
    void rebuildChannelBlock(const ModulationSourceData* channelData);
    void releaseVoice(VoiceVectorView& voices, int lane);
    void retriggerVoice(VoiceVectorView& voices, int lane, bool suppress);

    /** The block of the data's voice vector for this slot; null without one. */
    const ModulatorBaseSubRateParams* getSubRateBlock(const ModulationSourceData* data) const override;
    ValueAndDelta getValueAndDelta(const ModulationSourceData* data, int32_t outputIndex) const override;

    const ModulatorBaseSubRateParams* getChannelBlock() const { return channelBlock.load(std::memory_order_acquire); }
    int32_t getChannelBlockType() const { return channelBlockType.load(std::memory_order_acquire); }

private:
    /** The block of a voice vector's record, built for the current type. */
    ModulatorBaseSubRateParams* blockOf(ModulatorBlockRecord& record, bool& rebuilt);
    /** The channel block, built for the current type; rebuilt tells whether it was. */
    ModulatorBaseSubRateParams* buildChannelBlock(const ModulationSourceData* channelData, bool force, bool& rebuilt);
    void updateChannelBlock(const ModulationSourceData* channelData);
    /** The earlier voice a starting lane continues from: the linked voice
        the vector's hand-over query finds; false for a fresh start. */
    bool findPreviousVoice(const VoiceVectorView& voices, int lane, VoiceVectorView*& previous,
                           int& previousLane) const;
    /** The previous voice's block of this slot when the modulator continues
        from one and that block was built for the slot's type; else null. */
    const ModulatorBaseSubRateParams* previousBlockFor(const ModulatorBase& modulator, const VoiceVectorView& voices,
                                                       int lane, int index, int& previousLane) const;

    const bool keepsChannelBlock = true;
    std::atomic<int32_t> channelBlockType{-1};
    std::atomic<ModulatorBaseSubRateParams*> channelBlock{nullptr};
    ModulatorBlockMemory channelMemory;
};

} // namespace Calypter
