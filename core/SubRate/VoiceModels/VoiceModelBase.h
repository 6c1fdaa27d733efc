#pragma once

#include "Utility/UuidRemapTable.h"

#include <Poco/UUID.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZarvProtocolMessage
{
class MultiSampleSet;
class VoiceModelPatch;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class Context;

/** One kind of sound generator that a program patch can use, known by its
    type number and its UUID; the voice-model manager numbers and owns the
    models. A patch's settings are the model's own message, serialized in the
    patch's data bytes; the model answers questions about that data. Models are
    set up before the engine's threads run and are read-only afterwards. A
    model that makes patches of its own is a ProgramVoiceModel
    (Performance/Programs), beside the patches it makes. */
class VoiceModelBase
{
public:
    VoiceModelBase(int32_t type, const Poco::UUID& uuid) : type(type), uuid(uuid) {}
    virtual ~VoiceModelBase() = default;
    VoiceModelBase(const VoiceModelBase&) = delete;
    VoiceModelBase& operator=(const VoiceModelBase&) = delete;

    int32_t getType() const { return type; }
    /** True for a model that makes program patches and their processors (one
        the programs reach without a dynamic cast per voice vector); false here. */
    virtual bool makesPatches() const { return false; }
    virtual std::string getName() const = 0;
    /** The text the manager lists for the model at index; empty here. */
    virtual std::string getLabel(int32_t index) const;
    const Poco::UUID& getUuid() const { return uuid; }
    /** The position in the manager's list. */
    int32_t getIndex() const { return index; }
    void setIndex(int32_t newIndex) { index = newIndex; }

    /** Replaces the multisample references inside a patch's data through the
        table, appending one log line per reference met; returns how many
        changed. The base changes nothing and returns 0. */
    virtual int32_t remapPatchSampleReferences(std::string& patchData, const UuidRemapTable& table, std::string& log);
    /** Appends the multisample sets that a patch's data holds; the base
        appends none. */
    virtual void getPatchMultiSampleSets(const std::string& patchData,
                                         std::vector<ZarvProtocolMessage::MultiSampleSet>& out);

    /** The model's working sizes in bytes: the per-patch state and two more
        figures; 0 here. */
    struct StateSizes
    {
        uint64_t patchState = 0;
        uint64_t second = 0;
        uint64_t third = 0;
    };
    virtual StateSizes getStateSizes() const;
    /** Two further sizes, given the model's patch state size and the largest
        patch state size so far; 0 here. */
    struct SecondaryStateSizes
    {
        uint64_t first = 0;
        uint64_t second = 0;
    };
    virtual SecondaryStateSizes getSecondaryStateSizes(uint64_t patchState, uint64_t largestPatchState) const;
    /** Told of every new engine context (on the context's constructing thread). */
    virtual void contextCreated(Context& context);

    // --- Patches -----------------------------------------------------------------
    /** Whether the model's patches render through an engine patch slot; false here. */
    virtual bool usesPatchSlots() const { return false; }
    /** The MIDI channels a patch of the model plays; 1 here. */
    virtual int getNumChannels() const { return 1; }
    /** Fixed synthesis cycles per block of one patch; 0 here. */
    virtual int32_t getFixedCost() const { return 0; }
    /** The second type byte of a patch slot record its patches bind; 0 here. */
    virtual uint8_t getSlotRecordByte() const { return 0; }
    /** Whether a patch wants its slot's time stamp every block; false here. */
    virtual bool wantsSlotTimeStamp() const { return false; }
    /** Builds the model's per-vector state blocks in memory when a vector's
        first lane begins to sound; nothing here. */
    virtual void createVectorState(void* memory);
    virtual void createSharedVectorState(void* memory);

private:
    int32_t type;
    Poco::UUID uuid;
    int32_t index = 0;
};

/** The voice-model type of a stored patch: its type_uuid when set (a length
    other than 16 gives the null UUID); without type_uuid (the older form),
    the built-in voice model that its first legacy undeclared field names. */
Poco::UUID getPatchVoiceModelUuid(const ZarvProtocolMessage::VoiceModelPatch& patch);
/** The patch's settings: data, or the legacy field's payload without type_uuid. */
std::string getPatchVoiceModelData(const ZarvProtocolMessage::VoiceModelPatch& patch);
/** Replaces the settings where getPatchVoiceModelData found them; false when
    an older-form patch has no legacy payload field to hold them. */
bool setPatchVoiceModelData(ZarvProtocolMessage::VoiceModelPatch& patch, const std::string& data);

} // namespace Calypter
