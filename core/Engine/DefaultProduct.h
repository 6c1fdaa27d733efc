#pragma once

#include "Product/ProductBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Calypter
{

/** The framework's default answers to the product hooks that reach the
    engine, the performances and the sample banks (the parts' own defaults
    need nothing above them); every product derives from it and overrides
    what it does its own way. It implements every part itself and hands
    itself out as each.

    Its defaults keep no state except the MIDI-CI resource map (filled before
    the first context is made, read-only afterwards) and the preload-done
    flag (under the product mutex). */
class DefaultProduct : public ProductBase,
                       public ProductEngine,
                       public ProductSoundData,
                       public ProductIdentity,
                       public ProductServer,
                       public ProductCapabilities,
                       public ProductSoundLibrary,
                       public ProductPerformances,
                       public ProductMidi,
                       public ProductMidiCi
{
public:
    /** A MIDI-CI Property Exchange resource: the replies to a Get inquiry from
        the device with the given MUID (an empty list sends nothing). */
    using ResourceFunction =
        std::function<PropertyReplies(const Midi::MidiCi::HeaderProperties&, Context&, uint32_t muid)>;

    DefaultProduct();

    void registerEffectsAndVoiceModels(EffectAlgorithmManager& effects, VoiceModelManager& voiceModels) override;
    void releaseGlobals() override;
    void contextCreated(Context& context) override;

    // --- Sound data ---------------------------------------------------------
    void preloadSoundData(Context& context, const std::atomic<bool>& cancel) override;
    int32_t getSampleBankPreloadUnits(Context& context) override;
    void preloadSampleBanks(Context& context, ProgressItem& progress, const std::atomic<bool>& cancel) override;
    /** Whether the sample banks have been preloaded since the last releaseGlobals. */
    bool isPreloadDone();

    // --- Sound library ------------------------------------------------------
    void stampCollectionEntries(const Object& collection, ZarvProtocolMessage::SoundListBundle& message) override;

    // --- Performances and programs ------------------------------------------
    void recallCurrentPerformanceSelection(Context& context) override;

    // --- MIDI ---------------------------------------------------------------
    void transferSustain(Performance& oldPerformance, Performance& newPerformance) override;

    /** A ready-made identity reply body: 7E, deviceId, 06 02, the
        manufacturer id, the family and model ids (getMidiCiFamilyId,
        getMidiCiModelId, each clamped to 0x3FFF, two 7-bit bytes, low
        first), four version bytes 0. */
    void makeIdentityReplyBytes(int32_t deviceId, std::array<uint8_t, 13>& bytes) const;
    /** The same with the system preferences' global MIDI channel as device
        id (channel 0 until the context has system preferences). */
    void makeIdentityReplyBytes(Context& context, std::array<uint8_t, 13>& bytes) const;

    // --- MIDI-CI ------------------------------------------------------------
    /** True when the resource map holds an entry. */
    bool hasMidiCiResources() const override;
    /** Enters "ResourceList", "DeviceInfo", "ChannelList", "ProgramList" and
        "JSONSchema", bound to the reply operations below, replacing entries
        of those names. Called before the first context is made. */
    void registerMidiCiResources();
    /** Enters one resource, replacing an entry of that name. */
    void registerMidiCiResource(const std::string& name, ResourceFunction reply);

    /** The Reply to Discovery body (29 bytes): 7E 7F 0D 71 01, the own MUID,
        the destination MUID (each clamped), the own 16 identity bytes. False
        (bytes emptied) when the context has no MIDI-CI device manager. */
    bool makeDiscoveryReply(Context& context, std::vector<uint8_t>& bytes, uint32_t destinationMuid) override;
    /** Empties replies and fills them from the resource the header names;
        false (replies empty) for a resource that is not registered. */
    bool getPropertyData(const Midi::MidiCi::HeaderProperties& header, Context& context, PropertyReplies& replies,
                         uint32_t muid) override;

    /** Status 200 and the resource list of the own device. */
    virtual PropertyReplies replyResourceList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                              uint32_t muid);
    /** Status 200 and the device information of the own device. */
    virtual PropertyReplies replyDeviceInfo(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                            uint32_t muid);
    /** No reply. */
    virtual PropertyReplies replyChannelList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                             uint32_t muid);
    /** No reply. */
    virtual PropertyReplies replyProgramList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                             uint32_t muid);
    /** Status 200 with getJsonSchema(resId) as data, or 404 with no data when
        that is empty. */
    virtual PropertyReplies replyJsonSchema(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                            uint32_t muid);
    /** The JSON schema text of a schema id; "". */
    virtual std::string getJsonSchema(const std::string& schemaId) const;

    /** Splits a reply into Reply to Get Property Data messages for the
        device with the MUID, appended to replies. Room per message M: the
        smaller of getMidiCiMaxSysExSize and the size the device announced
        (not announced, or recorded as 0: the product's own). The first
        message carries the status header; each message takes at most
        M - (its body length without data) - 5 bytes of data, and never more
        than a 14-bit length holds. When M leaves no room the data goes in one
        message. Request id and chunk numbers are left to the caller. Nothing
        when the context has no MIDI-CI device manager. */
    void buildPropertyReply(PropertyReplies& replies, Context& context, uint32_t muid, const std::string& statusHeader,
                            const std::string& data);

private:
    std::unordered_map<std::string, ResourceFunction> midiCiResources;
    std::mutex productMutex;
    bool preloadDone = false;
};

} // namespace Calypter
