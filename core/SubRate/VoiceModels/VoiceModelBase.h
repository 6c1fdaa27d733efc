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
    set up before the engine's threads run and are read-only afterwards. */
class VoiceModelBase
{
public:
    VoiceModelBase(int32_t type, const Poco::UUID& uuid) : type(type), uuid(uuid) {}
    virtual ~VoiceModelBase() = default;
    VoiceModelBase(const VoiceModelBase&) = delete;
    VoiceModelBase& operator=(const VoiceModelBase&) = delete;

    int32_t getType() const { return type; }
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

private:
    int32_t type;
    Poco::UUID uuid;
    int32_t index = 0;
};

/** The voice-model type of a stored patch: its type_uuid when set (a length
    other than 16 gives the null UUID); for a patch of the older form without
    type_uuid, the built-in voice model of the kind that its first undeclared
    length-delimited field names (field 10 kind 1, 11 kind 2, 12 kind 3,
    13 kind 4, 14 kind 5, 15 kind 8, 16 kind 9, 19 kind 11), kind 0 when there
    is none. */
Poco::UUID getPatchVoiceModelUuid(const ZarvProtocolMessage::VoiceModelPatch& patch);

} // namespace Calypter
