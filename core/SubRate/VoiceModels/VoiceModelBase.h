#pragma once

#include "SoundLibrary/UuidRemapTable.h"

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
