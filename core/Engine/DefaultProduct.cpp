/*
 * Gives a product its default behaviour: the preload of sound data, the MIDI messages that depend
 * on the global channel, and the answers to MIDI-CI requests. The preload loads the sample banks
 * behind a flag guarded by productMutex and lets releaseGlobals reset that flag. Sustain transfers
 * and identity replies take their channel from the system preferences, or 0 without them. Property
 * requests go through a table from resource name to reply function, which registerMidiCiResources
 * must fill before getPropertyData can find a built-in resource.
 */
#include "Engine/DefaultProduct.h"

#include "Bank/PCM/SampleResources.h"
#include "Engine/EngineResources.h"
#include "MIDI/MidiHandler.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiResources.h"
#include "Performance/PerformanceResources.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Database/SoundList.pb.h"
#include "Engine/Engine.h"
#include "Engine/SystemPreferences.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MidiCiJson.h"
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"
#include "MIDI/MidiMessage.h"
#include "Object/ServerObject.h"
#include "Parameter/DatabaseIdParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ProgressItem.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSelect.h"
#include "Thread/TimingProbe.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace Calypter
{
namespace
{

SystemPreferences* systemPreferencesOf(Context& context)
{
    Engine* engine = context.get<EngineResources>().engine;
    return engine != nullptr ? engine->getSystemPreferences() : nullptr;
}

/** The system preferences' global MIDI channel of the context; 0 while the
    context has no system preferences. */
int32_t globalMidiChannelOf(Context& context)
{
    SystemPreferences* preferences = systemPreferencesOf(context);
    return preferences != nullptr ? preferences->getGlobalChannel().getStoredValue() : 0;
}

} // namespace

namespace MidiCi = Midi::MidiCi;

// Each of the nine parts handed to ProductBase is this same object. It is still under construction
// at that moment, so the base constructor must not call into the parts.
DefaultProduct::DefaultProduct() : ProductBase(Parts{*this, *this, *this, *this, *this, *this, *this, *this, *this}) {}

void DefaultProduct::registerEffectsAndVoiceModels(EffectAlgorithmManager&, VoiceModelManager&) {}

// Makes the next preload load the sample banks again. The preload holds the same mutex while it
// loads them, so this call waits for a running load to finish.
void DefaultProduct::releaseGlobals()
{
    std::lock_guard<std::mutex> guard(productMutex);
    preloadDone = false;
}

void DefaultProduct::contextCreated(Context&)
{
}

void DefaultProduct::preloadSoundData(Context& context, const std::atomic<bool>& cancel)
{
    const TimingProbe probe("PreloadData");
    // Both shares are counted before the progress item exists, because the item takes its total
    // when it is made.
    const int32_t total = getExtraPreloadUnits(context) + getSampleBankPreloadUnits(context);
    std::unique_ptr<GlobalProgressItem> progress;
    {
        // The write lock covers only the making of the item. It has to be released here: the long
        // load below would otherwise keep others out of the context, and Release takes the lock
        // again at the end.
        Context::WriteLock lock(context);
        progress = std::make_unique<GlobalProgressItem>(context, "Loading Sound Data", total);
    }
    // The item goes under the write lock however the preload ends.
    struct Release
    {
        // Declared after progress and therefore destroyed before it, so the reference to the
        // pointer is still valid. By the time progress itself is destroyed it is empty, and no
        // item is deleted outside the lock.
        Context& context;
        std::unique_ptr<GlobalProgressItem>& item;
        ~Release()
        {
            Context::WriteLock lock(context);
            item.reset();
        }
    } release{context, progress};

    if (!cancel.load())
    {
        // Held for the whole load, not just for the flag: a second context that preloads meanwhile
        // waits here, then finds the flag set and skips the banks. The product's own data below
        // lies outside the mutex and is loaded on each call that is not cancelled.
        std::lock_guard<std::mutex> guard(productMutex);
        if (!preloadDone)
        {
            preloadSampleBanks(context, *progress, cancel);
            preloadDone = true;
        }
    }
    if (!cancel.load())
        preloadProductData(context, *progress);
}

int32_t DefaultProduct::getSampleBankPreloadUnits(Context& context)
{
    const SampleBankManager* manager = context.get<SampleResources>().sampleBankManager;
    if (manager == nullptr)
        return 0;
    // Summed in 64 bits, since the number of files times bytesPerPcmFile can exceed an int32_t,
    // and then capped: a sum of 3000000000 is returned as 2147483647.
    const int64_t units = int64_t{SampleBankManager::loadBanksForProduct(context)}
                          + int64_t{manager->countPcmFiles()} * SampleBankManager::bytesPerPcmFile;
    return static_cast<int32_t>(std::min<int64_t>(units, std::numeric_limits<int32_t>::max()));
}

// Each opened file is passed the same bytesPerPcmFile that getSampleBankPreloadUnits counts for
// it; changing one alone would put the progress out of step with its total. The flag is read again
// between the steps, so a cancel during the bank load also skips the files.
void DefaultProduct::preloadSampleBanks(Context& context, ProgressItem& progress, const std::atomic<bool>& cancel)
{
    SampleBankManager* manager = context.get<SampleResources>().sampleBankManager;
    if (manager == nullptr)
        return;
    if (!cancel.load())
        manager->loadBanksWithProgress(&progress, cancel);
    if (!cancel.load())
        manager->openAllPcmFiles(&progress, SampleBankManager::bytesPerPcmFile, cancel);
}

bool DefaultProduct::isPreloadDone()
{
    // The preload keeps this mutex while it loads the banks, so a call made during the load blocks
    // until it ends rather than returning false at once.
    std::lock_guard<std::mutex> guard(productMutex);
    return preloadDone;
}

// --- MIDI ----------------------------------------------------------------------------

void DefaultProduct::transferSustain(Performance& oldPerformance, Performance& newPerformance)
{
    // The pedal value held in the old performance reaches the new one as an ordinary incoming
    // message, so a pedal that is down stays in effect across the change. The channel comes from
    // the new performance's context.
    Context* context = newPerformance.getContext();
    const int32_t channel = context != nullptr ? globalMidiChannelOf(*context) : 0;
    newPerformance.receiveMidiMessage(makeSustainTransfer(channel, oldPerformance.getHeldSustainValue()));
}

void DefaultProduct::recallCurrentPerformanceSelection(Context& context)
{
    EngineServer* server = context.get<PerformanceResources>().engineServer;
    PerformanceSelect* selection = server != nullptr ? server->getPerformanceSelect() : nullptr;
    SystemPreferences* preferences = systemPreferencesOf(context);
    if (selection == nullptr || preferences == nullptr)
        return;
    // Covers both the read of the stored row id and the write to the selection, so no other holder
    // of the lock can change the id in between.
    Context::WriteLock exclusive(context);
    const int64_t rowId = preferences->getLastSelectedPerformance().getRowId();
    selection->getSelect().setValue(ParameterValue(rowId), Object::ChangedInternallyDirect);
}

void DefaultProduct::stampCollectionEntries(const Object& collection, ZarvProtocolMessage::SoundListBundle& message)
{
    const std::string name = collection.getName();
    for (int i = 0; i < message.item_size(); ++i)
    {
        ZarvProtocolMessage::SoundListBundle::Item& item = *message.mutable_item(i);
        ZarvProtocolMessage::ObjectInfo& info = *item.mutable_info();
        info.set_collection_name(name);
        // The index is the position within this message, counted from 0: the third item gets 2.
        info.set_index_in_collection(static_cast<uint32_t>(i));
        // The case is tested before mutable_performance is called, because on a protobuf oneof
        // that call would replace any other kind of item with an empty performance.
        if (item.sound_list_item_case() == ZarvProtocolMessage::SoundListBundle::Item::kPerformance)
            collectionEntryStamped(*item.mutable_performance());
    }
}

// Fills a Universal SysEx identity reply without the enclosing F0 and F7. The mask keeps the
// device id a valid data byte, so -1 becomes 0x7F. Family and model take two bytes each from
// positions 5 and 7, and the last four bytes, the software revision, keep the 0 from the fill.
void DefaultProduct::makeIdentityReplyBytes(int32_t deviceId, std::array<uint8_t, 13>& bytes) const
{
    bytes.fill(0);
    bytes[0] = 0x7E;
    bytes[1] = static_cast<uint8_t>(deviceId & 0x7F);
    bytes[2] = 0x06;
    bytes[3] = 0x02;
    bytes[4] = getMidiManufacturerId();
    Midi::MidiCi::writeSevenBitGroups(getMidiCiFamilyId(), 2, &bytes[5]);
    Midi::MidiCi::writeSevenBitGroups(getMidiCiModelId(), 2, &bytes[7]);
}

void DefaultProduct::makeIdentityReplyBytes(Context& context, std::array<uint8_t, 13>& bytes) const
{
    makeIdentityReplyBytes(globalMidiChannelOf(context), bytes);
}

// --- MIDI-CI ---------------------------------------------------------------------------

bool DefaultProduct::hasMidiCiResources() const
{
    return !midiCiResources.empty();
}

void DefaultProduct::registerMidiCiResources()
{
    using Member = PropertyReplies (DefaultProduct::*)(const MidiCi::HeaderProperties&, Context&, uint32_t);
    const std::pair<const char*, Member> resources[] = {
        {"ResourceList", &DefaultProduct::replyResourceList}, {"DeviceInfo", &DefaultProduct::replyDeviceInfo},
        {"ChannelList", &DefaultProduct::replyChannelList},   {"ProgramList", &DefaultProduct::replyProgramList},
        {"JSONSchema", &DefaultProduct::replyJsonSchema},
    };
    for (const auto& resource : resources)
    {
        // Copied out of the local table, which no longer exists when the lambda runs. The lambda
        // also captures this, so the entries are usable only as long as the product lives.
        const Member member = resource.second;
        registerMidiCiResource(resource.first,
                               [this, member](const MidiCi::HeaderProperties& header, Context& context,
                                              uint32_t muid) { return (this->*member)(header, context, muid); });
    }
}

void DefaultProduct::registerMidiCiResource(const std::string& name, ResourceFunction reply)
{
    // Registering a name a second time replaces its reply, so a built-in resource can be
    // overridden by registering it again afterwards.
    midiCiResources[name] = std::move(reply);
}

bool DefaultProduct::makeDiscoveryReply(Context& context, std::vector<uint8_t>& bytes, uint32_t destinationMuid)
{
    bytes.clear();
    MidiCi::MIDI_CI_DeviceManager* devices = context.get<MidiResources>().midiCiDeviceManager;
    if (devices == nullptr)
        return false;
    bytes = {0x7E, 0x7F, 0x0D, replyToDiscovery, 0x01};
    // The layout is 5 header bytes, the own MUID at 5 to 8, the destination at 9 to 12 and the
    // identity from 13. An identity longer than the 16 bytes left would be copied past the end of
    // the vector.
    bytes.resize(29);
    MidiCi::writeMuid(devices->getOwnMuid(), &bytes[5]);
    MidiCi::writeMuid(destinationMuid, &bytes[9]);
    const MidiCi::DeviceIdentity identity = devices->getOwnDevice().identity;
    std::copy(identity.begin(), identity.end(), bytes.begin() + 13);
    return true;
}

// The result says whether the resource is registered, not whether there is anything to send:
// ChannelList gives true with no replies. Old replies are cleared first, so an unknown resource
// leaves the list empty.
bool DefaultProduct::getPropertyData(const MidiCi::HeaderProperties& header, Context& context,
                                     PropertyReplies& replies, uint32_t muid)
{
    replies.clear();
    const auto found = midiCiResources.find(header.resource);
    if (found == midiCiResources.end())
        return false;
    replies = found->second(header, context, muid);
    return true;
}

DefaultProduct::PropertyReplies DefaultProduct::replyResourceList(const MidiCi::HeaderProperties&, Context& context,
                                                                  uint32_t muid)
{
    PropertyReplies replies;
    if (MidiCi::MIDI_CI_DeviceManager* devices = context.get<MidiResources>().midiCiDeviceManager)
    {
        const MidiCi::DeviceDescription own = devices->getOwnDevice().description;
        buildPropertyReply(replies, context, muid, MidiCi::buildStatusHeader(200),
                           MidiCi::buildResourceListJson(own.resources, own.schemaResources));
    }
    return replies;
}

DefaultProduct::PropertyReplies DefaultProduct::replyDeviceInfo(const MidiCi::HeaderProperties&, Context& context,
                                                                uint32_t muid)
{
    PropertyReplies replies;
    if (MidiCi::MIDI_CI_DeviceManager* devices = context.get<MidiResources>().midiCiDeviceManager)
        buildPropertyReply(replies, context, muid, MidiCi::buildStatusHeader(200),
                           MidiCi::buildDeviceInfoJson(devices->getOwnDevice()));
    return replies;
}

DefaultProduct::PropertyReplies DefaultProduct::replyChannelList(const MidiCi::HeaderProperties&, Context&, uint32_t)
{
    return {};
}

DefaultProduct::PropertyReplies DefaultProduct::replyProgramList(const MidiCi::HeaderProperties&, Context&, uint32_t)
{
    return {};
}

DefaultProduct::PropertyReplies DefaultProduct::replyJsonSchema(const MidiCi::HeaderProperties& header,
                                                                Context& context, uint32_t muid)
{
    PropertyReplies replies;
    const std::string schema = getJsonSchema(header.resId);
    // An empty schema stands for an unknown id. The requester still gets an answer, as
    // buildPropertyReply sends one message even without data.
    if (schema.empty())
        buildPropertyReply(replies, context, muid, MidiCi::buildStatusHeader(404), std::string());
    else
        buildPropertyReply(replies, context, muid, MidiCi::buildStatusHeader(200), schema);
    return replies;
}

std::string DefaultProduct::getJsonSchema(const std::string&) const
{
    return std::string();
}

// Splits the data over as many messages as the size limit requires. Suppose the limit is 512, the
// data 1000 bytes, and the body 60 bytes long with the status header but 30 without. The first
// message then carries 512 - 60 - 5 = 447 bytes, the second 477 and the third the remaining 76.
void DefaultProduct::buildPropertyReply(PropertyReplies& replies, Context& context, uint32_t muid,
                                        const std::string& statusHeader, const std::string& data)
{
    MidiCi::MIDI_CI_DeviceManager* devices = context.get<MidiResources>().midiCiDeviceManager;
    if (devices == nullptr)
        return;
    const int32_t ownMuid = devices->getOwnMuid();

    int64_t room = getMidiCiMaxSysExSize(context, muid);
    const MidiCi::DeviceIdentity remote = devices->getDevice(static_cast<int32_t>(muid)).identity;
    // The smaller of the two sides' limits applies. An announced size of 0 is ignored, since it
    // would leave no room at all.
    const int64_t announced = MidiCi::readSevenBitGroups(&remote[MidiCi::maxSysExSizeOffset]);
    if (announced > 0)
        room = std::min(room, announced);

    size_t taken = 0;
    bool first = true;
    // The test of first lets empty data through once, so that a reply consisting only of a status
    // is still sent.
    while (first || taken < data.size())
    {
        MidiCi::MidiCiReplyToGetPropertyDataPayload message;
        MidiCi::makeMessageHeader(message, replyToGetPropertyData, ownMuid, muid);
        if (first)
            message.setHeader(statusHeader);
        // Measured after setHeader, so the status header's length is already taken off the first
        // chunk. The signed type lets a header larger than the limit show up as a negative number
        // instead of wrapping to a huge one.
        const int64_t chunkRoom = room - message.getSysExBodyLength() - 5;
        size_t chunk = data.size() - taken;
        // Without room the rest goes in one message rather than none.
        if (chunkRoom > 0)
            chunk = std::min<size_t>(chunk, static_cast<size_t>(
                                                std::min<int64_t>(chunkRoom, message.maxFourteenBit)));
        message.setPropertyData(data.substr(taken, chunk));
        taken += chunk;
        replies.push_back(std::move(message));
        first = false;
    }
}

} // namespace Calypter
