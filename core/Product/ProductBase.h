#pragma once

#include "MIDI/MidiCi/CiDevice.h"
#include "MIDI/MidiCi/HeaderProperties.h"
#include "MIDI/MidiCi/MidiCiProductInterface.h"
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace google::protobuf
{
class Message;
}

namespace Poco
{
class UUID;
}

namespace ZarvProtocolMessage
{
class Performance;
class SoundListBundle;
} // namespace ZarvProtocolMessage

namespace rpcz
{
class service;
}

namespace Calypter
{

class AudioBusRegistry;
class Context;
class EffectAlgorithmManager;
class MainOutputBase;
class MidiHandler;
class MidiInputDevice;
class MidiMessage;
class Object;
class PoolObject;
class Performance;
class Program;
class ProgressItem;
class SoundConversionTaskList;
class SoundLibrary;
class Server;
class ServerObject;
class VoiceModelManager;

/** A product's own per-engine data, made by ProductBase::createEngineData
    and handed back to ProductBase::processBlock every block. */
class ProductEngineData
{
public:
    virtual ~ProductEngineData() = default;
};

/** The one product of an instrument process, asked for per-product behaviour.
    The constructor installs the object as instance(), the destructor removes
    it; shared code tests instance() for null.

    Hooks are called on the threads their callers name.

    Every layer asks the product, so the interface is declared low; the
    defaults reach the engine, the performances and the sample banks and sit
    with the engine in DefaultProduct (Engine/DefaultProduct.h), which every
    product derives from. The defaults named below are DefaultProduct's. */
class ProductBase : public Midi::MidiCi::MidiCiProductInterface
{
public:
    using PropertyReplies = Midi::MidiCi::MidiCiProductInterface::PropertyReplies;

    /** The MIDI manufacturer id for non-commercial use; the identity reply's
        default (getMidiManufacturerId). */
    static constexpr uint8_t nonCommercialManufacturerId = 0x7D;
    /** MIDI-CI message type of a Reply to Get Property Data. */
    static constexpr uint8_t replyToGetPropertyData = 0x35;
    /** MIDI-CI message type of a Reply to Discovery. */
    static constexpr uint8_t replyToDiscovery = 0x71;

    ProductBase();
    ~ProductBase() override;

    ProductBase(const ProductBase&) = delete;
    ProductBase& operator=(const ProductBase&) = delete;

    /** The installed product, or null. */
    static ProductBase* instance();
    /** Raises the process-wide instance count; the code that installs a
        product calls it once for each use it hands over. */
    static void retainInstance();
    /** Lowers the instance count when it is above 0; when it drops from 1 to
        0, deletes the installed product (if any). Under the instance mutex. */
    static void releaseInstance();

    /** Part of the engine's global one-time set-up (under the context manager's mutex). */
    virtual void initialiseGlobals() = 0;
    /** The one place where a product makes its effect algorithms and voice
        models known: it adds them to the process-wide lists. Called once per
        global set-up, after initialiseGlobals and under the same mutex,
        before any engine thread reads the lists. Nothing by default. */
    virtual void registerEffectsAndVoiceModels(EffectAlgorithmManager& effects, VoiceModelManager& voiceModels) = 0;
    /** Called when the last context is removed, before the shut-down singletons
        go; the default clears the preload-done flag, so that the next preload
        loads the sample banks again. */
    virtual void releaseGlobals() = 0;
    /** Called at the end of a context's construction. */
    virtual void contextCreated(Context& context) = 0;
    /** Whether value changes of change type 1 go to the engine's parameter smoother. */
    virtual bool queuesParameterChanges() const = 0;

    // --- The engine's life cycle --------------------------------------------
    /** The product's per-engine data (owned by the engine), or null (the default). */
    virtual std::unique_ptr<ProductEngineData> createEngineData() = 0;
    /** Lets the product add its audio inputs and outputs to the context's
        registry during the engine's initialisation (before the voice pool and
        the main output are prepared). Nothing by default. */
    virtual void setUpAudioBuses(AudioBusRegistry& registry) = 0;
    /** The product's main output stage (owned by the engine, which gives it
        its block and stage and inserts it below the server object), or null:
        then the engine has no main output. Every product answers it. */
    virtual std::unique_ptr<MainOutputBase> createMainOutput() = 0;
    /** The product's settings object (owned by the engine; the engine inserts
        it below the server object), or null. Called under the context's
        write lock during the engine's initialisation. */
    virtual std::unique_ptr<ServerObject> createProductSettings(Context& context) = 0;
    /** Called at the end of the engine's initialisation, before the server starts. */
    virtual void engineInitialised(Context& context) = 0;
    /** The product's part of every audio block, last in the engine's block
        work; audio thread. Nothing by default. */
    virtual void processBlock(Context& context, ProductEngineData* data) = 0;
    /** Whether the engine reads and writes "Calypter.preferences" and the
        product's ".settings" file; true by default. */
    virtual bool usesSettingsFiles() const = 0;
    /** The name of the factory sound file imported by a factory recall; ""
        (the default) for none. */
    virtual std::string getFactorySoundFile() const = 0;
    /** Called at the start and the end of the engine's factory recall; the
        three values are the recall's own. Nothing by default. */
    virtual void factoryRecallStarted(int32_t first, int32_t second, int32_t third) = 0;
    virtual void factoryRecallFinished() = 0;

    // --- Sound-data preload -------------------------------------------------
    /** The preload of sound data: under the context's write lock creates the
        progress item "Loading Sound Data" (extra units plus sample-bank
        units); unless cancelled, preloads the sample banks once per product
        (until releaseGlobals), then the product's own data; deletes the item
        under the write lock again. On the engine's preload thread. */
    virtual void preloadSoundData(Context& context, const std::atomic<bool>& cancel) = 0;
    /** Progress units of the product's own data; 0 by default. */
    virtual int32_t getExtraPreloadUnits(Context& context) = 0;
    /** Progress units (bytes) of the context's sample banks:
        SampleBankManager::loadBanksForProduct plus 5 MiB per PCM data file;
        0 while the context has no sample-bank manager. */
    virtual int32_t getSampleBankPreloadUnits(Context& context) = 0;
    /** Unless cancelled, loads the banks' data
        (SampleBankManager::loadBanksWithProgress), then (still not cancelled)
        opens every PCM data file; nothing while the context has no
        sample-bank manager. */
    virtual void preloadSampleBanks(Context& context, ProgressItem& progress, const std::atomic<bool>& cancel) = 0;
    /** Whether sample collections marked for preloading are loaded into
        sample memory; true. */
    virtual bool preloadsSampleCollections() const = 0;
    /** The product's own preload, last; nothing by default. */
    virtual void preloadProductData(Context& context, ProgressItem& progress) = 0;

    // --- Identity, as the client service reports it ---------------------------
    /** Whether the clock may be used for the time stamps of stored objects;
        false by default. */
    virtual bool isClockUsable(Context& context) const = 0;
    /** The product's family name ("" unless the product gives one). */
    virtual std::string getFamilyName() const = 0;
    /** A short code of the product; the family name by default. */
    virtual std::string getProductNameCode() const = 0;
    /** The system software's version; "unknown" by default. */
    virtual std::string getVersionString() const = 0;
    virtual std::string getModelName() const = 0;
    virtual std::string getSystemArchitecture() const = 0;

    /** Whether a client that registers is taken; a refusal fills reason. True
        by default. Called on RPC worker threads. */
    virtual bool acceptClient(const std::string& clientName, const std::string& clientVersion,
                              std::string& rejectionReason) = 0;

    /** A product-specific RPC service the server registers at each start
        (owned by the caller), or null (the default). */
    virtual rpcz::service* createProductService(Server& server) = 0;

    /** The free user storage: by default the local file system's measure
        (free space of the "Internal" volume less the reserve). False when it
        cannot be measured. */
    virtual bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex) = 0;

    /** The instrument's calibration block; false when the product has none
        (the default). */
    virtual bool getCalibrationData(Context* context, std::string& data) = 0;
    /** Takes over a calibration block; false when the product keeps none
        (the default). */
    virtual bool setCalibrationData(Context* context, const std::string& data) = 0;

    // --- Capabilities --------------------------------------------------------
    /** Whether stored modulators are placed by their stored index (a
        program then compacts its modulator lists after reading); false. */
    virtual bool placesModulatorsByStoredIndex() const = 0;
    /** Whether performances drive the context's vector-envelope pool; false. */
    virtual bool hasVectorEnvelopes() const = 0;
    /** Whether performances make their physics modulator and the system
        preferences offer the physics MIDI protocol; false. */
    virtual bool supportsWhirlaPhysicsMidi() const = 0;
    /** Whether that protocol setting offers its SysEx choice; false. */
    virtual bool supportsWhirlaPhysicsSysExProtocol() const = 0;
    /** Whether amp envelopes use the wider velocity-to-time scaling; false. */
    virtual bool usesExtendedAmpVelocityRange() const = 0;
    /** Whether the general amplitude envelope lengthens its release with the
        extended damper curve (pedal values up to 127, sustain level 0); false. */
    virtual bool usesExtendedDamperCurve() const = 0;
    /** Whether the system preferences offer "Convert Position"; true. */
    virtual bool supportsMidiConvertPosition() const = 0;
    /** Whether writing the object into the sound database keeps its
        timestamps; false. */
    virtual bool keepsDatabaseTimestamps(const ServerObject& object) const = 0;
    /** The unit limit of each performance's undo manager; 1000. */
    virtual int32_t getMaxUndoUnits() const = 0;
    /** The performance pool's mode; 0. */
    virtual int32_t getPerformancePoolMode() const = 0;
    /** Whether the sample-bank manager loads and finds banks; true. */
    virtual bool usesSampleBanks(int32_t argument) const = 0;
    /** Whether sample-start data that nobody references any more stays
        cached (force: the caller asks for it to go); true. Any thread. */
    virtual bool keepsSampleStartData(const PoolObject& object, bool force) const = 0;
    /** The sound library's report text of a kind; "". */
    virtual std::string generateSoundReport(SoundLibrary& library, int32_t kind) = 0;
    /** The general conversion of stored sounds; it notes the rows it changed
        in tasks. Nothing by default. Runs without the context's lock. */
    virtual void convertSounds(SoundLibrary& library, SoundConversionTaskList& tasks) = 0;
    /** Creates (update false) or updates (update true) the objects derived
        from stored sounds, noting the rows it changed in tasks. Nothing by
        default. Runs without the context's lock. */
    virtual void convertSoundsOfKind(SoundLibrary& library, SoundConversionTaskList& tasks, bool update) = 0;
    /** Whether programs offer the filter, envelope and pitch-LFO macro
        modifiers; false each. */
    virtual bool hasFilterMacroModifiers() const = 0;
    virtual bool hasEnvelopeMacroModifiers() const = 0;
    virtual bool hasPitchLfoMacroModifiers() const = 0;
    /** The first assignable macro modifier programs address; 0. */
    virtual int32_t getFirstAssignableMacroModifier() const = 0;
    /** Whether the server name follows the network node; false. */
    virtual bool derivesServerNameFromNetworkNode() const = 0;
    /** The server name for a network node number; "". */
    virtual std::string makeServerNameForNetworkNode(int32_t node) const = 0;
    /** Whether modulator lists and programs read the message the other way; false. */
    virtual bool usesAlternateModulatorRead(const google::protobuf::Message& message) const = 0;
    /** Whether a sample collection's bank is factory content, whose 16-bit
        sample words are scrambled (voices then play its unencoded data with
        the sample scramble mask): false only when byte 4 of its UUID (the
        bank number of a built-in collection) is 2. */
    virtual bool isSampleBankAvailable(const Poco::UUID& collection) const = 0;

    // --- Performances and programs ---------------------------------------------
    /** A performance became the sounding one; nothing by default. */
    virtual void performanceActivated(Performance& performance) = 0;
    /** The product's own object of a new performance, its last child; it
        stores itself through its buffer operations. Null (none) by default. */
    virtual std::unique_ptr<ServerObject> createPerformanceExtension(Performance& performance, Context& context) = 0;
    /** A performance has been read from its stored form; nothing by default. */
    virtual void performanceRead(Performance& performance) = 0;
    /** A track loaded a program; nothing by default. */
    virtual void programLoaded(Program& program) = 0;
    /** Before and after a performance's program at index is refreshed from
        the library; nothing by default. */
    virtual void willUpdateProgram(Performance& performance, int32_t index, Program& program) = 0;
    virtual void didUpdateProgram(Performance& performance, int32_t index, Program& program) = 0;

    // --- MIDI -----------------------------------------------------------------
    /** The control change that hands a held sustain pedal to the next
        performance: B0 | channel (clamped to 0..15), 64, the held value
        (clamped to 0..127). */
    static MidiMessage makeSustainTransfer(int32_t globalChannel, int32_t heldValue);
    /** Hands the sustain pedal that oldPerformance holds over to
        newPerformance: makeSustainTransfer with the system preferences'
        global channel (0 without them) and the held value, into the new
        performance's MIDI input as if it had arrived. */
    virtual void transferSustain(Performance& oldPerformance, Performance& newPerformance) = 0;
    /** Under the context's write lock, sets "Select" of the server's
        "Current Performance" to the row id that the system preferences keep
        as the last selected performance, without undo. Nothing without a
        server selection or system preferences. */
    virtual void recallCurrentPerformanceSelection(Context& context) = 0;
    /** For every item i of the bundle, in order: its ObjectInfo (made when
        missing) gets collection_name = the collection object's name and
        index_in_collection = i; an item that holds a performance (member
        10) is then handed to collectionEntryStamped. */
    virtual void stampCollectionEntries(const Object& collection, ZarvProtocolMessage::SoundListBundle& message) = 0;
    /** A performance item of a bundle was stamped; nothing by default. */
    virtual void collectionEntryStamped(ZarvProtocolMessage::Performance& payload) = 0;

    /** The product's MIDI handler (program changes and SysEx), owned by the
        engine; none by default. */
    virtual std::unique_ptr<MidiHandler> createMidiHandler(Context& context) = 0;
    /** The instrument's own keys and controls as a MIDI input of the
        engine's internal group (localMidi: the context's local-MIDI
        argument), owned by the engine; none by default. */
    virtual std::unique_ptr<MidiInputDevice> createLocalMidiDevice(Context& context, int32_t localMidi) = 0;

    /** The one-byte MIDI manufacturer id of the identity reply; 0x7D. */
    virtual uint8_t getMidiManufacturerId() const = 0;
    /** The 13 data bytes of the universal identity reply (the engine's answer
        to an identity request); false when the product gives none. */
    virtual bool buildIdentityReply(Context& context, std::array<uint8_t, 13>& bytes) = 0;

    // --- MIDI-CI --------------------------------------------------------------
    /** The 14-bit family and model ids of the discovery data and the identity reply. */
    virtual int32_t getMidiCiFamilyId() const = 0;
    virtual int32_t getMidiCiModelId() const = 0;
    /** The capability inquiry category of the discovery data; 0. */
    virtual int32_t getMidiCiCategory() const = 0;
    /** The largest SysEx message the product sends or takes; 128. */
    virtual int32_t getMidiCiMaxSysExSize(Context& context, uint32_t muid) const = 0;
    virtual int32_t getMidiCiDeviceFlags() const = 0;
    /** The two resource lists of the device information; empty. */
    virtual std::vector<Midi::MidiCi::ResourceListEntry> getMidiCiResources() const = 0;
    virtual std::vector<Midi::MidiCi::ResourceListSchemaEntry> getMidiCiProperties() const = 0;

    /** Whether the product offers MIDI-CI (by default: a resource is
        registered). Contexts build their MIDI-CI device manager only then. */
    virtual bool hasMidiCiResources() const = 0;

    /** The Reply to Discovery body (29 bytes): 7E 7F 0D 71 01, the own MUID,
        the destination MUID (each clamped), the own 16 identity bytes. False
        (bytes emptied) when the context has no MIDI-CI device manager. */
    bool makeDiscoveryReply(Context& context, std::vector<uint8_t>& bytes, uint32_t destinationMuid) override = 0;
    /** Empties replies and fills them from the resource the header names;
        false (replies empty) for a resource that is not registered. */
    bool getPropertyData(const Midi::MidiCi::HeaderProperties& header, Context& context, PropertyReplies& replies,
                         uint32_t muid) override = 0;
    /** A subscription request; false makes the caller send an error reply.
        A product that accepts one records it with the context's
        subscription manager. */
    bool subscribe(const Midi::MidiCi::HeaderProperties& header, const std::string& command,
                   const std::string& subscribeId, Context& context,
                   Midi::MidiCi::MidiCiPropertyExchangeMessagePayloadBase& reply, uint32_t muid) override = 0;
    /** After a subscription notification was sent. */
    void subscriptionNotified(Context& context, const std::string& subscriptionId) override = 0;
    /** Which subscriptions a value change of a watched object concerns. */
    bool getSubscriptionChanges(Context& context, Object& changed,
                                std::vector<Midi::MidiCi::SubscriptionChange>& changes) override = 0;
    /** After the engine broadcast Invalidate MUID. */
    virtual void midiCiMuidInvalidated(Context& context) = 0;

    /** Status 200 and the resource list of the own device. */
    virtual PropertyReplies replyResourceList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                              uint32_t muid) = 0;
    /** Status 200 and the device information of the own device. */
    virtual PropertyReplies replyDeviceInfo(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                            uint32_t muid) = 0;
    /** No reply. */
    virtual PropertyReplies replyChannelList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                             uint32_t muid) = 0;
    /** No reply. */
    virtual PropertyReplies replyProgramList(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                             uint32_t muid) = 0;
    /** Status 200 with getJsonSchema(resId) as data, or 404 with no data when
        that is empty. */
    virtual PropertyReplies replyJsonSchema(const Midi::MidiCi::HeaderProperties& header, Context& context,
                                            uint32_t muid) = 0;
    /** The JSON schema text of a schema id; "". */
    virtual std::string getJsonSchema(const std::string& schemaId) const = 0;
};

} // namespace Calypter
