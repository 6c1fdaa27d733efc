#pragma once

#include "Object/ServerObject.h"
#include "Parameter/Modulation/FourLanes.h"

#include <cstdint>
#include <string>

namespace ZarvProtocolMessage
{
class Modulator;
}

namespace Calypter
{

class ModulationSourceData;
class ModulatorBaseSubRateParams;
class VoiceVectorView;
struct ModulatorBlockMemory;

/** The base of every modulator: a server object whose child parameters are
    its settings and which, at the sub-rate, fills a block of four-lane
    vectors (ModulatorBaseSubRateParams), one lane per voice of a group.
    One modulator tick lasts tickDivider sub-rate blocks.

    A voice is given as its group (voices) and its lane. Settings change on
    the edit side; the block operations run on the sub-rate threads and
    neither allocate nor lock. */
class ModulatorBase : public ServerObject
{
public:
    ModulatorBase(const std::string& name, int32_t tickDivider);
    ~ModulatorBase() override;

    int32_t getTickDivider() const { return tickDivider; }

    /** Builds the type's block in memory and returns it. */
    virtual ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const = 0;
    /** The fixed type text. */
    virtual std::string getTypeName() const = 0;
    /** The text in default slot names; getTypeName here. */
    virtual std::string getDisplayTypeName() const;
    /** The filter category of its outputs; 4 ("Other") here. */
    virtual int32_t getSourceCategory() const;
    /** A voice slot keeps a channel-level block for it; false here. */
    virtual bool hasChannelProcessing() const;
    /** Voices read the channel-level block instead of their own; false here. */
    virtual bool usesChannelOutput() const;
    /** Computes one block for the lanes of laneMask; data is the voice
        group's or channel's modulation data. */
    virtual void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                                     const FourInts& laneMask) = 0;
    /** A starting voice takes over the state of an earlier one; false here. */
    virtual bool continuesPreviousVoice(const VoiceVectorView& voices, int lane) const;
    /** initVoice, then the lane of the mask set. */
    virtual void startVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                        const ModulatorBaseSubRateParams& previous, int previousLane, int slotIndex);
    virtual void releaseVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block);
    virtual void retriggerVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                bool suppress);
    virtual void retriggerVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                            const ModulatorBaseSubRateParams& previous, int previousLane,
                                            bool suppress);
    virtual void processChannelTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block);
    /** The modulator offers a value for data; true here. */
    virtual bool isSourceActive(const ModulationSourceData* data) const;
    /** Output 0 only, here. */
    virtual bool hasOutput(int32_t outputIndex) const;
    /** The suffix of the output's source name; empty here. */
    virtual std::string getOutputName(int32_t outputIndex) const;
    /** The fixed synthesis cost; 1000 here. */
    virtual int32_t getFixedCost() const;
    virtual void addUser();
    virtual void removeUser();
    /** The modulator reads per-voice sources, so the voice-level owner
        computes it after the modulation processors that do not; true here. */
    virtual bool dependsOnVoiceSources() const;
    /** Per-voice preparation of a lane before it starts; nothing here. */
    virtual void initVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block, int slotIndex);
    /** Sets the lane of the mask. */
    virtual void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane);

    /** The slot's message: fills the type's one-of case; nothing here. */
    virtual void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const;
    /** Reads the type's one-of case (its defaults when the message holds
        another case); nothing here. */
    virtual void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message);

private:
    const int32_t tickDivider;
};

} // namespace Calypter
