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

/** The framework's default answers to the product hooks (as ProductBase's
    comments name them); every product derives from it and overrides what it
    does its own way. The defaults reach the engine, the performances and the
    sample banks, so the class sits with the engine.

    Its defaults keep no state except the MIDI-CI resource map (filled before
    the first context is made, read-only afterwards) and the preload-done
    flag (under the product mutex). */
class DefaultProduct : public ProductBase
{
public:
    /** A MIDI-CI Property Exchange resource: the replies to a Get inquiry from
        the device with the given MUID (an empty list sends nothing). */
    using ResourceFunction =
        std::function<PropertyReplies(const Midi::MidiCi::HeaderProperties&, Context&, uint32_t muid)>;

    void registerEffectsAndVoiceModels(EffectAlgorithmManager& effects, VoiceModelManager& voiceModels) override;
    void releaseGlobals() override;
    void contextCreated(Context& context) override;
    bool queuesParameterChanges() const override;

    // --- The engine's life cycle --------------------------------------------
    std::unique_ptr<ProductEngineData> createEngineData() override;
    void setUpAudioBuses(AudioBusRegistry& registry) override;
    void processBlock(Context& context, ProductEngineData* data) override;
    bool usesSettingsFiles() const override;
    std::string getFactorySoundFile() const override;
    void factoryRecallStarted(int32_t first, int32_t second, int32_t third) override;
    void factoryRecallFinished() override;

    // --- Sound-data preload -------------------------------------------------
    void preloadSoundData(Context& context, const std::atomic<bool>& cancel) override;
    int32_t getExtraPreloadUnits(Context& context) override;
    int32_t getSampleBankPreloadUnits(Context& context) override;
    void preloadSampleBanks(Context& context, ProgressItem& progress, const std::atomic<bool>& cancel) override;
    bool preloadsSampleCollections() const override;
    void preloadProductData(Context& context, ProgressItem& progress) override;
    /** Whether the sample banks have been preloaded since the last releaseGlobals. */
    bool isPreloadDone();

    // --- Identity, as the client service reports it ---------------------------
    bool isClockUsable(Context& context) const override;
    std::string getFamilyName() const override;
    std::string getProductNameCode() const override;
    std::string getVersionString() const override;
    std::string getModelName() const override;
    std::string getSystemArchitecture() const override;
    bool acceptClient(const std::string& clientName, const std::string& clientVersion,
                      std::string& rejectionReason) override;
    rpcz::service* createProductService(Server& server) override;
    bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex) override;
    bool getCalibrationData(Context* context, std::string& data) override;
    bool setCalibrationData(Context* context, const std::string& data) override;

    // --- Capabilities --------------------------------------------------------
    bool placesModulatorsByStoredIndex() const override;
    bool hasVectorEnvelopes() const override;
    bool supportsWhirlaPhysicsMidi() const override;
    bool supportsWhirlaPhysicsSysExProtocol() const override;
    bool usesExtendedAmpVelocityRange() const override;
    bool usesExtendedDamperCurve() const override;
    bool supportsMidiConvertPosition() const override;
    bool keepsDatabaseTimestamps(const ServerObject& object) const override;
    int32_t getMaxUndoUnits() const override;
    int32_t getPerformancePoolMode() const override;
    bool usesSampleBanks(int32_t argument) const override;
    bool keepsSampleStartData(const PoolObject& object, bool force) const override;
    std::string generateSoundReport(SoundLibrary& library, int32_t kind) override;
    void convertSounds(SoundLibrary& library, SoundConversionTaskList& tasks) override;
    void convertSoundsOfKind(SoundLibrary& library, SoundConversionTaskList& tasks, bool update) override;
    bool hasFilterMacroModifiers() const override;
    bool hasEnvelopeMacroModifiers() const override;
    bool hasPitchLfoMacroModifiers() const override;
    int32_t getFirstAssignableMacroModifier() const override;
    bool derivesServerNameFromNetworkNode() const override;
    std::string makeServerNameForNetworkNode(int32_t node) const override;
    bool usesAlternateModulatorRead(const google::protobuf::Message& message) const override;
    bool isSampleBankAvailable(const Poco::UUID& collection) const override;

    // --- Performances and programs ---------------------------------------------
    void performanceActivated(Performance& performance) override;
    std::unique_ptr<ServerObject> createPerformanceExtension(Performance& performance, Context& context) override;
    void performanceRead(Performance& performance) override;
    void programLoaded(Program& program) override;
    void willUpdateProgram(Performance& performance, int32_t index, Program& program) override;
    void didUpdateProgram(Performance& performance, int32_t index, Program& program) override;

    // --- MIDI -----------------------------------------------------------------
    void transferSustain(Performance& oldPerformance, Performance& newPerformance) override;
    void recallCurrentPerformanceSelection(Context& context) override;
    void stampCollectionEntries(const Object& collection, ZarvProtocolMessage::SoundListBundle& message) override;
    void collectionEntryStamped(ZarvProtocolMessage::Performance& payload) override;
    std::unique_ptr<MidiHandler> createMidiHandler(Context& context) override;
    std::unique_ptr<MidiInputDevice> createLocalMidiDevice(Context& context, int32_t localMidi) override;
    uint8_t getMidiManufacturerId() const override;

    /** A ready-made identity reply body: 7E, deviceId, 06 02, the
        manufacturer id, the family and model ids (getMidiCiFamilyId,
        getMidiCiModelId, each clamped to 0x3FFF, two 7-bit bytes, low
        first), four version bytes 0. */
    void makeIdentityReplyBytes(int32_t deviceId, std::array<uint8_t, 13>& bytes) const;
    /** The same with the system preferences' global MIDI channel as device
        id (channel 0 until the context has system preferences). */
    void makeIdentityReplyBytes(Context& context, std::array<uint8_t, 13>& bytes) const;

    // --- MIDI-CI --------------------------------------------------------------
    int32_t getMidiCiCategory() const override;
    int32_t getMidiCiMaxSysExSize(Context& context, uint32_t muid) const override;
    int32_t getMidiCiDeviceFlags() const override;
    std::vector<Midi::MidiCi::ResourceListEntry> getMidiCiResources() const override;
    std::vector<Midi::MidiCi::ResourceListSchemaEntry> getMidiCiProperties() const override;

    /** True when the resource map holds an entry. */
    bool hasMidiCiResources() const override;
    /** Enters "ResourceList", "DeviceInfo", "ChannelList", "ProgramList" and
        "JSONSchema", bound to the reply operations below, replacing entries
        of those names. Called before the first context is made. */
    void registerMidiCiResources();
    /** Enters one resource, replacing an entry of that name. */
    void registerMidiCiResource(const std::string& name, ResourceFunction reply);

    bool makeDiscoveryReply(Context& context, std::vector<uint8_t>& bytes, uint32_t destinationMuid) override;
    bool getPropertyData(const Midi::MidiCi::HeaderProperties& header, Context& context, PropertyReplies& replies,
                         uint32_t muid) override;

    PropertyReplies replyResourceList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                      uint32_t muid) override;
    PropertyReplies replyDeviceInfo(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                    uint32_t muid) override;
    PropertyReplies replyChannelList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                     uint32_t muid) override;
    PropertyReplies replyProgramList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                     uint32_t muid) override;
    PropertyReplies replyJsonSchema(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                    uint32_t muid) override;
    std::string getJsonSchema(const std::string& schemaId) const override;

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
