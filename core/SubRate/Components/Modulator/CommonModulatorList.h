#pragma once

#include "Object/ServerObject.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

class ModulationSourceData;

/** The "Modulators" list of a modulator owner: at most 32 slots, slot k
    publishing the four source ids first id + 4k to first id + 4k + 3.

    Slots are not modelled here yet: the list keeps each stored modulator
    message as it was read and writes it back unchanged, so that no stored
    modulator is lost. Storage on the edit side; activation and the
    per-block update on the owner's sub-rate side, allocation-free. */
class CommonModulatorList : public ServerObject
{
public:
    using MessageList = google::protobuf::RepeatedPtrField<ZarvProtocolMessage::Modulator>;
    static constexpr int maxSlots = 32;
    static constexpr int32_t idsPerSlot = 4;

    /** idCount: the source ids reserved for the list; namePrefix: the
        owner's word in its slots' default names. */
    CommonModulatorList(int32_t firstSourceId, int32_t idCount, const std::string& namePrefix);
    ~CommonModulatorList() override;

    /** Keeps the messages in order, at most as many as the list has slots
        (min(32, id count / 4)); later ones have no slot to read them. */
    void readFromMessages(const MessageList& messages);
    /** Appends every kept message, unchanged, in list order. */
    void writeToMessages(MessageList& messages) const;

    /** The owner starts sounding: the list takes data (not owned) as the
        record its slots are processed with. True: no slot refuses. */
    bool activateAll(const ModulationSourceData* data);
    /** The owner stops sounding: the list lets go of its record. */
    void deactivateAll();
    /** Once per sub-rate block while active; no slot computes anything yet. */
    void updateAll() {}
    bool isActive() const { return listData != nullptr; }
    const ModulationSourceData* getListData() const { return listData; }

    int getNumSlots() const { return static_cast<int>(stored.size()); }
    int getMaxSlots() const;
    int32_t getFirstSourceId() const { return firstId; }
    int32_t getIdCount() const { return idCount; }
    const std::string& getNamePrefix() const { return prefix; }
    int32_t getTickDivider() const { return tickDivider; }
    void setTickDivider(int32_t divider) { tickDivider = divider; }

private:
    const int32_t firstId;
    const int32_t idCount;
    const std::string prefix;
    int32_t tickDivider = 1;
    std::vector<ZarvProtocolMessage::Modulator> stored;
    const ModulationSourceData* listData = nullptr;
};

} // namespace Calypter
