/*
 * Serves line-based uploads of a PCM sample bank, one connection at a time. runSession() takes the
 * session lock, reads command lines and passes them to ProcessCommand(), from which runCommand()
 * picks a handler by word and argument count. The selected bank and the allocated and saved flags
 * outlive a connection, while the version confirmation does not. Handlers insist on VERS first,
 * then BANK, then ALOC, before they take data, records or SAVE. close() makes a running session
 * end, and finishSession() then drops a bank that was never saved.
 */
#include "PcmLegacy/PcmSampleLegacySession.h"

#include "Bank/PCM/LegacyBankMetadataWriter.h"
#include "Bank/PCM/LegacyImageRecords.h"
#include "Bank/PCM/LegacyMultiSampleRemapTable.h"
#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/SampleBankBellflow.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "FileSystem/FileSystem.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSelect.h"
#include "Server.h"
#include "Services/StoragePathResolver.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"
#include "Utility/ReplacementFile.h"
#include "Utility/SampleScrambleMask.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>

namespace Calypter
{
namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// Length of one wait slice in receiveSome(), and so roughly how long a waiting session takes to
// notice close().
constexpr int pollMs = 100;
// Image totals are cast to int32_t further on, so anything larger is refused before that.
constexpr int64_t largestImage = std::numeric_limits<int32_t>::max();

/** A decimal integer with an optional sign and "," between digit groups. */
int64_t parseNumber(const std::string& token)
{
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        negative = token[i++] == '-';
    // The size test comes first because back() needs a non-empty token. A bare sign and a trailing
    // comma end here.
    if (i == token.size() || token.back() == ',')
        throw Poco::SyntaxException("Not a number", token);
    uint64_t value = 0;
    bool digitBefore = false;
    for (; i < token.size(); ++i)
    {
        const char c = token[i];
        // A comma counts only directly after a digit, and group lengths are not checked: "1,024"
        // gives 1024 and "1,2" gives 12, while ",5" and "1,,2" fall through to the throw.
        if (c == ',' && digitBefore)
        {
            digitBefore = false;
            continue;
        }
        if (c < '0' || c > '9')
            throw Poco::SyntaxException("Not a number", token);
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > (uint64_t{1} << 62))
            throw Poco::SyntaxException("Number out of range", token);
        digitBefore = true;
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Narrower than isAsciiSpace(): vertical tab and form feed do not split tokens.
bool isSeparator(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// Independent of the locale, and usable on negative char values such as UTF-8 bytes, which
// std::isspace does not accept.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> tokenize(const std::string& line)
{
    std::vector<std::string> tokens;
    std::string token;
    for (const char c : line)
    {
        if (isSeparator(c))
        {
            // Runs of separators give no empty tokens: "BANK  1 2\r\n" yields BANK, 1 and 2. A
            // line of separators alone yields an empty list.
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        }
        else
            token += c;
    }
    if (!token.empty())
        tokens.push_back(token);
    return tokens;
}

std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isAsciiSpace(text[first]))
        ++first;
    // Stopping at `first` makes text of nothing but whitespace come out empty. Spaces between
    // words stay.
    while (last > first && isAsciiSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// What differs between the record commands: the byte size of one record and the line sent once
// they are applied.
struct RecordCommand
{
    int32_t size;
    const char* completion;
};

} // namespace

// Without a context the sample role comes from emptyRole(), so the methods test its
// sampleBankManager for null before using it.
PcmSampleLegacySession::PcmSampleLegacySession(Server& owner)
    : server(owner),
      samples(owner.getContext() != nullptr ? owner.getContext()->get<SampleResources>()
                                            : Context::emptyRole<SampleResources>()),
      engineParts(owner.getEngineResources())
{
}

PcmSampleLegacySession::~PcmSampleLegacySession() = default;

Context* PcmSampleLegacySession::getContext() const
{
    return server.getContext();
}

// Takes no lock, so it can be called while a connection holds sessionLock for its whole run.
void PcmSampleLegacySession::close()
{
    closing.store(true);
}

void PcmSampleLegacySession::finishSession()
{
    // Waits for a session that is still running, so close() has to be called first or this could
    // block as long as the client stays.
    std::lock_guard<std::mutex> session(sessionLock);
    // A bank that was allocated but not saved must not remain in the library as a half-finished
    // collection.
    if (allocated && !saved)
        if (SoundLibrary* library = SoundLibrary::getExistingInstance())
        {
            try
            {
                library->deleteCollection(getContext(), collectionUuid(bankNumber));
            }
            catch (const std::exception& error)
            {
                // Only reported, because the server's destructor calls this method and the state
                // below still has to be reset.
                std::fprintf(stderr, "Legacy upload: the unsaved collection stays: %s\n", error.what());
            }
        }
    allocated = false;
    bankSelected = false;
    bank = nullptr;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<char>().swap(receiveBuffer);
    insertedRows.clear();
    updatedRows.clear();
    removedRows.clear();
    collectionName.clear();
}

Poco::UUID PcmSampleLegacySession::collectionUuid(uint32_t number) const
{
    // Only the low 16 bits of the number enter the UUID, so 5 and 0x10005 mean the same
    // collection.
    return uuidFromByteArray(builtInUuidBytes(0, BuiltInUuid::storageTypeCollection,
                                              static_cast<uint16_t>(number & 0xFFFF),
                                              BuiltInUuid::collectionObjectIndex));
}

bool PcmSampleLegacySession::resolveCollectionFolder(uint32_t number, std::string& folder) const
{
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    if (library == nullptr || library->getCollectionsFolder().toString().empty())
        return false;
    const Poco::Path local = getUuidFolderPath(library->getCollectionsFolder(), collectionUuid(number));
    const StoragePathResolver resolver = StoragePathResolver::forStorageRoot();
    const std::string peer = resolver.toPeerPath(local.toString());
    Poco::Path resolved;
    // The local path is turned into a peer path and resolved again for writing, so a folder the
    // resolver does not grant counts as failure.
    if (peer.empty() || !resolver.resolve(peer, StoragePathResolver::Use::write, resolved))
        return false;
    folder = resolved.toString();
    // Removes trailing slashes but leaves a lone "/" as it is.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return true;
}

// The session does not own the bank, which the manager may have closed or replaced meanwhile.
// Comparing the kept pointer with what the manager holds now yields null in that case, so command
// handlers ask here instead of using `bank` directly.
SampleBankBellflow* PcmSampleLegacySession::currentBank()
{
    SampleBankManager* manager = samples.sampleBankManager;
    if (bank == nullptr || manager == nullptr || manager->findBank(collectionUuid(bankNumber)) != bank)
        return nullptr;
    return bank;
}

// For changes to objects that sounding voices may be using. bankLock is taken inside the callback,
// so this method does not hold it while refreshSamplesInUse() does its own work around the change.
void PcmSampleLegacySession::changeBankSafely(const std::function<void()>& change)
{
    QftManager* transitions = engineParts.qftManager;
    if (transitions == nullptr)
    {
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        change();
        return;
    }
    // Voices stop before objects they may play go; the patches look again after.
    transitions->refreshSamplesInUse(
        [this, &change] {
            std::lock_guard<std::recursive_mutex> guard(bankLock);
            change();
        },
        [] { return true; });
}

// --- Connection ----------------------------------------------------------------------------

void PcmSampleLegacySession::runSession(Poco::Net::StreamSocket& connection)
{
    // Polling with try_lock() rather than blocking lets a connection that waits its turn leave
    // when the service closes; its client gets no reply.
    std::unique_lock<std::mutex> session(sessionLock, std::defer_lock);
    while (!session.try_lock())
    {
        if (closing.load())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs / 4));
    }
    // close() may have been called between the last check and winning the lock.
    if (closing.load())
        return;
    // Only state of the connection is reset. Bank, allocation and saved flag stay as the previous
    // connection left them.
    running = true;
    noErrors = true;
    versionConfirmed = false;
    samplesWritten = false;
    socket = &connection;
    try
    {
        // The timeout is in milliseconds and Timespan counts microseconds: 3000 becomes 3,000,000.
        socket->setSendTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeout.load()) * 1000));
        // Replies are short lines the client waits for, so they should not be held back to be
        // joined with later data.
        socket->setNoDelay(true);
    }
    catch (const Poco::Exception&)
    {
        running = false;
    }
    char buffer[commandBytes];
    while (running && noErrors)
    {
        int received = 0;
        try
        {
            received = receiveSome(buffer, commandBytes);
        }
        catch (const Poco::TimeoutException&)
        {
            // A silent peer is dropped without a reply.
            break;
        }
        catch (const std::exception&)
        {
            sendReply("500 Error");
            break;
        }
        // Zero means that the peer closed the connection or that the service is closing.
        if (received <= 0)
            break;
        // A full buffer may hold only the beginning of a line, so it is refused rather than run.
        // The longest line accepted is commandBytes - 1 bytes.
        if (received == commandBytes)
        {
            sendReply("500 Error");
            break;
        }
        // What one read delivers is taken as one command, ending at the first zero byte if there
        // is one. The buffer is not terminated, hence the bound.
        const size_t length = ::strnlen(buffer, static_cast<size_t>(received));
        if (!ProcessCommand(std::string(buffer, length)))
            break;
    }
    running = false;
    socket = nullptr;
}

// Returns 0 when the service closes as well as at the end of the stream, so callers have one case
// for both. Throws Poco::TimeoutException when nothing arrives in time.
int PcmSampleLegacySession::receiveSome(char* buffer, int max)
{
    const int limitMs = timeout.load();
    for (int waited = 0;; waited += pollMs)
    {
        if (closing.load())
            return 0;
        // Errors are polled for too, so a broken connection surfaces in receiveBytes() at once
        // instead of after the time limit.
        if (socket->poll(Poco::Timespan(0, pollMs * 1000), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
            return socket->receiveBytes(buffer, max);
        // Time is counted in whole slices: with a limit of 250 ms the third empty poll gives up,
        // after about 300 ms. Even a limit of 0 polls once.
        if (waited + pollMs >= limitMs)
            throw Poco::TimeoutException("No input from the peer");
    }
}

bool PcmSampleLegacySession::sendReply(const std::string& text)
{
    const std::string line = text + "\r\n";
    try
    {
        const int sent = socket->sendBytes(line.data(), static_cast<int>(line.size()));
        if (sent != static_cast<int>(line.size()))
        {
            // After part of a reply the client can no longer match replies to commands, so the
            // command loop is made to end.
            noErrors = false;
            return false;
        }
        return true;
    }
    catch (const std::exception&)
    {
        // Handlers return this result, and a false one makes runSession() leave its loop.
        return false;
    }
}

// Returns false so that handlers can write `return fail(...)`. A rejected command thus ends the
// connection, but the selected bank stays for the next one.
bool PcmSampleLegacySession::fail(const std::string& text)
{
    sendReply(text);
    noErrors = false;
    return false;
}

bool PcmSampleLegacySession::receivePayload(int32_t byteCount)
{
    if (byteCount < 0)
        return false;
    // The buffer grows but does not shrink here, so its size may exceed the payload; callers go by
    // their own byte count.
    if (receiveBuffer.size() < static_cast<size_t>(byteCount))
        receiveBuffer.resize(static_cast<size_t>(byteCount));
    int32_t got = 0;
    try
    {
        while (got < byteCount)
        {
            // Asks for no more than is missing, so bytes that follow the payload stay in the
            // socket for the next command.
            const int n = receiveSome(receiveBuffer.data() + got, byteCount - got);
            // The stream ended or the service is closing; a partial payload counts as failure.
            if (n <= 0)
                return false;
            got += n;
        }
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

// --- Commands --------------------------------------------------------------------------------

bool PcmSampleLegacySession::ProcessCommand(const std::string& line)
{
    const std::vector<std::string> tokens = tokenize(line);
    if (tokens.empty())
    {
        running = false;
        noErrors = false;
        sendReply("506 Unknown command");
        return false;
    }
    const std::string& word = tokens[0];
    // Only VERS may come before the confirmation.
    if (word != "VERS" && !versionConfirmed)
        return fail("509 Need version confirmation");
    try
    {
        // The text after the word starts at index 5, past four letters and one separator.
        // "SAVE\r\n" has six characters and passes; "SAVE" without a line end has four and is
        // answered with 500.
        if (line.size() < 5)
            throw Poco::SyntaxException("Command line too short");
        // Kept beside the tokens because a name may contain spaces: "NAME My Kit\r\n" gives "My
        // Kit".
        const std::string rest = trimmed(line.substr(5));
        const std::vector<std::string> arguments(tokens.begin() + 1, tokens.end());
        const bool ok = runCommand(word, arguments, rest);
        if (!ok)
            noErrors = false;
        return ok;
    }
    catch (const std::exception&)
    {
        // Malformed numbers thrown by parseNumber() arrive here, as do exceptions from the
        // handlers.
        sendReply("500 Error");
        running = false;
        return false;
    }
}

// Word and argument count must both match, so "BANK 1" ends up as an unknown command. Numbers are
// parsed only in the branch that is taken.
bool PcmSampleLegacySession::runCommand(const std::string& word, const std::vector<std::string>& arguments,
                                        const std::string& rest)
{
    const size_t count = arguments.size();
    const auto number = [&arguments](size_t i) { return parseNumber(arguments[i]); };
    if (word == "VERS" && count == 1)
        return commandVersion(number(0));
    if (word == "BANK" && count == 2)
        return commandBank(number(0), number(1));
    if (word == "NAME")
        return commandName(rest);
    // The first of the five arguments is neither parsed nor used.
    if (word == "ALOC" && count == 5)
        return commandAllocate(number(1), number(2), number(3), number(4));
    if (word == "WPCM" && count == 5)
        return commandWritePcm(number(0), number(1), number(2), number(3), number(4));
    if (word == "WSMP" && count == 2)
        return commandWriteRecords(RecordKind::sample, number(0), number(1));
    if (word == "WREL" && count == 2)
        return commandWriteRecords(RecordKind::keyZone, number(0), number(1));
    if (word == "WMLT" && count == 2)
        return commandWriteRecords(RecordKind::multiSample, number(0), number(1));
    if (word == "WDRM" && count == 2)
        return commandWriteRecords(RecordKind::drum, number(0), number(1));
    if (word == "SLMS" && count == 1)
        return commandSelectMultiSample(number(0));
    if (word == "SAVE" && count == 0)
        return commandSave();
    if (word == "QUIT" && count == 0)
        return commandQuit();
    if (word == "DONE" && count == 0)
        return commandDone();
    running = false;
    return fail("506 Unknown command");
}

bool PcmSampleLegacySession::commandVersion(int64_t version)
{
    if (version != protocolVersion)
        return fail("508 Incorrect protocol version");
    versionConfirmed = true;
    return sendReply("200 OK");
}

// With fromLibrary the collection is deleted through the library; without it only the manager's
// bank is closed, and the saved collection stays.
void PcmSampleLegacySession::dropCollection(uint32_t number, bool fromLibrary)
{
    Context* context = getContext();
    // The context lock comes before bankLock, as in commandBank() and commandName(). Taking them
    // the other way round could deadlock against those.
    Context::WriteLock exclusive(context);
    std::lock_guard<std::recursive_mutex> guard(bankLock);
    // Compared on 16 bits, like the UUID and the manager's key. The pointer is cleared before the
    // bank it refers to can go.
    if (bank != nullptr && (bankNumber & 0xFFFF) == (number & 0xFFFF))
        bank = nullptr;
    if (fromLibrary)
    {
        if (SoundLibrary* library = SoundLibrary::getExistingInstance())
            library->deleteSampleCollection(context, collectionUuid(number));
    }
    else if (SampleBankManager* manager = samples.sampleBankManager)
        manager->closeBank(static_cast<int32_t>(number & 0xFFFF));
}

bool PcmSampleLegacySession::commandBank(int64_t number, int64_t storage)
{
    // A 32-bit number may be written signed or unsigned: -1 and 4294967295 both become 0xFFFFFFFF.
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<uint32_t>::max())
        return fail("500 Error");
    if (storage == 0)
        return fail("511 RAM Bank not supported");
    const uint32_t n = static_cast<uint32_t>(number);
    std::string folder;
    Context* context = getContext();
    SampleBankManager* manager = samples.sampleBankManager;
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    if (manager == nullptr || library == nullptr || !resolveCollectionFolder(n, folder))
        return fail("500 Error");
    // An unsaved bank from an earlier selection goes first. If it has the number now asked for,
    // the drop below would only repeat this one.
    bool droppedSame = false;
    if (allocated && !saved)
    {
        dropCollection(bankNumber, true);
        droppedSame = bankNumber == n;
    }
    // Selecting a bank starts it afresh: a collection already stored under this number is deleted,
    // even if it was saved.
    if (!droppedSame)
        dropCollection(n, true);
    bankNumber = n;
    saved = false;
    bankSelected = true;
    // Data and record commands are refused again until ALOC has run for the new bank.
    allocated = false;
    auto made = std::make_unique<SampleBankBellflow>(context, static_cast<uint16_t>(n & 0xFFFF),
                                                     library->getCollectionsFolder());
    made->setName(std::string());
    {
        Context::WriteLock exclusive(context);
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        // The pointer is taken before the move, since ownership passes to the manager and the
        // session keeps only this reference.
        bank = made.get();
        manager->registerBank(static_cast<int32_t>(n & 0xFFFF), std::move(made));
    }
    return sendReply("200 OK");
}

bool PcmSampleLegacySession::commandName(const std::string& text)
{
    if (!bankSelected)
        return fail("510 Commands Out Of Order");
    // The name is stored in protobuf strings, which must be UTF-8 to parse back.
    if (!StringParameterDescriptor::isValidUtf8(text))
        return fail("500 Error");
    // Kept even when no bank is current. The PCM file, the table rows and the metadata take the
    // name from here, so NAME has to precede the commands that write them.
    collectionName = text;
    if (SampleBankBellflow* current = currentBank())
    {
        // Other threads read the name of a registered bank.
        Context::WriteLock exclusive(getContext());
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        current->setName(text);
    }
    return sendReply("200 OK");
}

bool PcmSampleLegacySession::commandAllocate(int64_t sampleBytes, int64_t zoneBytes, int64_t multiSampleBytes,
                                             int64_t drumBytes)
{
    if (!bankSelected)
        return fail("510 Commands Out Of Order");
    if (sampleBytes < 0 || zoneBytes < 0 || multiSampleBytes < 0 || drumBytes < 0)
        return fail("500 Error");
    using namespace LegacyImageRecords;
    if (sampleBytes % sampleRecordSize != 0 || zoneBytes % keyZoneRecordSize != 0
        || multiSampleBytes % multiSampleRecordSize != 0 || drumBytes % drumRecordSize != 0)
        return fail("503 Size not integral multiple of data type");
    const int64_t samples = sampleBytes / sampleRecordSize;
    const int64_t zones = zoneBytes / keyZoneRecordSize;
    const int64_t multiSamples = multiSampleBytes / multiSampleRecordSize;
    // Each drum also takes one slot among the multisamples and one among the key zones, hence the
    // sums below: 10 multisamples and 3 drums need 13 multisample slots.
    const int64_t drums = drumBytes / drumRecordSize;
    // Record indices are 16-bit; 0xFFFF marks a sample's own data.
    if (samples > maxSamples || zones + drums > maxZonesOrMultiSamples
        || multiSamples + drums > maxZonesOrMultiSamples)
        return fail("500 Error");
    SampleBankBellflow* current = currentBank();
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    SoundDatabase* table = library != nullptr ? library->getDatabase() : nullptr;
    if (current == nullptr || table == nullptr)
        return fail("500 Error");

    {
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        const int64_t existing = current->getNumMultiSamples();
        // The bank shrinks, so rows past the new count would name multisamples that are gone.
        // Going from 10 to 7 deletes the rows of indices 7, 8 and 9.
        if (multiSamples < existing)
        {
            removedRows.clear();
            SQLiteDatabase::ScopedTransaction transaction(*table);
            for (int64_t i = multiSamples; i < existing; ++i)
            {
                long long row = 0;
                const Poco::UUID uuid = multiSampleUuid(static_cast<uint16_t>(bankNumber & 0xFFFF),
                                                        static_cast<uint32_t>(i));
                table->selectColumnValue(Sound::COLUMN_UUID, uuidToBase64(uuid), Sound::COLUMN_ID, row, 0, 1);
                // Zero is taken to mean that the table has no row for this UUID.
                if (row != 0)
                {
                    removedRows.insertRange(row, row + 1);
                    table->deleteRow(row);
                }
            }
            transaction.setCommit(true);
            if (!transaction.finish())
                return fail("500 Error");
        }
    }
    // Sent after the commit and outside bankLock, then cleared so that a later ALOC does not
    // report the same rows again.
    library->notifyRowsRemoved(removedRows);
    removedRows.clear();
    // Remembered because the bank is given only the sums; drum records and the remap table need
    // the drum count itself.
    drumCount = static_cast<int32_t>(drums);
    changeBankSafely([current, multiSamples, zones, samples, drums] {
        current->allocate(static_cast<int32_t>(multiSamples + drums), static_cast<int32_t>(zones + drums),
                          static_cast<int32_t>(samples));
    });
    allocated = true;
    return sendReply("200 OK");
}

bool PcmSampleLegacySession::commandWritePcm(int64_t length, int64_t offset, int64_t index, int64_t elementSize,
                                             int64_t total)
{
    if (!bankSelected || !allocated)
        return fail("510 Commands Out Of Order");
    if (length <= 0 || offset < 0 || total < 0 || elementSize <= 0 || index < 0 || index > 255)
        return fail("500 Error");
    if (length % elementSize != 0)
        return fail("503 Size not integral multiple of data type");
    // length is tested first so that adding the offset, which parseNumber() limits to 2^62, stays
    // within int64_t.
    if (length > largestImage || length + offset > largestImage || total > largestImage)
        return fail("501 Image too large");
    SampleBankBellflow* current = currentBank();
    std::string folder;
    if (current == nullptr || !resolveCollectionFolder(bankNumber, folder))
        return fail("500 Error");
    // Tells the client to send the payload, so every check on the arguments has to be done by now.
    // A second reply follows once the data is written.
    if (!sendReply("200 OK"))
        return false;

    MonolithicPcmFile file(folder, collectionName, 0, static_cast<uint16_t>(bankNumber & 0xFFFF),
                           static_cast<int32_t>(index), static_cast<int32_t>(total));
    bool opened = false;
    // An image may come in several parts. The part at offset 0 writes the header and sets
    // dataStart, to which later parts add their offset, so it has to come first.
    if (offset == 0)
    {
        opened = file.writeHeader(false);
        // The PCM data begins right after the four bytes of the size word.
        if (opened)
            dataStart = file.getSizeWordOffset() + 4;
    }
    else
        opened = file.openAt(dataStart + offset);
    if (!opened)
        return fail("512 File Write Error");

    const uint16_t mask = getSampleScrambleMask();
    for (int64_t done = 0; done < length;)
    {
        // Working in chunks keeps the buffer small however long the image is; the last chunk takes
        // what remains.
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(pcmChunkBytes, length - done));
        if (!receivePayload(chunk))
            return fail("540 Timeout - expected input not received - closing");
        // Applies to two-byte elements only, low byte first: mask 0x1234 puts 0x34 on the first
        // byte and 0x12 on the second. pcmChunkBytes has to be even, or the two would swap roles
        // in the next chunk.
        if (elementSize == 2 && mask != 0)
            for (int32_t i = 0; i + 1 < chunk; i += 2)
            {
                receiveBuffer[static_cast<size_t>(i)] ^= static_cast<char>(mask & 0xFF);
                receiveBuffer[static_cast<size_t>(i) + 1] ^= static_cast<char>(mask >> 8);
            }
        if (!file.writeRaw(receiveBuffer.data(), chunk))
            return fail("512 File Write Error");
        done += chunk;
    }
    // Only the part that reaches the total finishes the file, for example offset 600 and length
    // 400 of 1000.
    const bool complete = offset + length == total;
    if ((complete && !file.writeObjectInfo()) || !file.close())
        return fail("512 File Write Error");
    if (complete)
    {
        // The bank lets go of its earlier handle and opens the finished file, both under the file
        // lock so that no holder of that lock meets the state in between.
        std::lock_guard<std::mutex> files(current->getFileLock());
        current->closeDataFile(static_cast<int32_t>(index));
        current->openDataFile(static_cast<int32_t>(index));
    }
    return sendReply("201 PCM image update complete");
}

// Runs inside the transaction of commandWriteRecords(), which passes it to the record functions as
// a callback. Returns the row id, or 0 on failure.
long long PcmSampleLegacySession::writeMultisampleRow(const Poco::UUID& uuid, const std::string& name)
{
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    SoundDatabase* table = library != nullptr ? library->getDatabase() : nullptr;
    if (table == nullptr)
        return 0;
    Sound::Record record;
    record.set_data_type(Sound::DATA_TYPE_MULTISAMPLE);
    ZarvProtocolMessage::ObjectInfo& info = *record.mutable_info();
    uuidToBytes(uuid, *info.mutable_uuid());
    info.set_name(name);
    info.set_author(std::string(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord)));
    info.set_collection_name(collectionName);
    info.set_index_in_collection(builtInObjectIndex(uuidByteArray(uuid)));
    long long existing = 0;
    table->selectColumnValue(Sound::COLUMN_UUID, uuidToBase64(uuid), Sound::COLUMN_ID, existing, 0, 1);
    // Reusing the id found for this UUID makes a repeated upload replace the row instead of adding
    // a second one; 0 stands for a new row.
    record.set_id(existing);
    table->insertOrReplaceRecord(record);
    long long row = existing;
    if (row == 0)
        row = table->lastInsertRowId();
    if (row == 0)
        return 0;
    // Kept apart because the library announces new and changed rows separately after the commit.
    if (existing == 0)
        insertedRows.insertRange(row, row + 1);
    else
        updatedRows.insertRange(row, row + 1);
    return row;
}

bool PcmSampleLegacySession::commandWriteRecords(RecordKind kind, int64_t length, int64_t offset)
{
    using namespace LegacyImageRecords;
    if (!bankSelected || !allocated)
        return fail("510 Commands Out Of Order");
    SampleBankBellflow* current = currentBank();
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    SoundDatabase* table = library != nullptr ? library->getDatabase() : nullptr;
    if (current == nullptr || table == nullptr)
        return fail("500 Error");
    // Indexed by the RecordKind value, so the entries must stay in the order of that enum.
    static const RecordCommand commands[] = {{sampleRecordSize, "202 CSample image update complete"},
                                             {keyZoneRecordSize, "203 CSample keyZone image update complete"},
                                             {multiSampleRecordSize, "204 CMultisample image update complete"},
                                             {drumRecordSize, "205 CDrum sample image update complete"}};
    const RecordCommand& command = commands[static_cast<int>(kind)];
    const int64_t size = command.size;
    int64_t sectionCount = 0;
    switch (kind)
    {
    case RecordKind::sample:
        sectionCount = current->getNumSamples();
        break;
    case RecordKind::keyZone:
        sectionCount = current->getNumKeyZones();
        break;
    case RecordKind::multiSample:
        sectionCount = current->getNumMultiSamples();
        break;
    case RecordKind::drum:
        sectionCount = drumCount;
        break;
    }

    // Offset 0 begins a new pass over the samples, so start caches kept from earlier data are
    // cleared first, through changeBankSafely() because voices may be using them.
    if (kind == RecordKind::sample && offset == 0)
        changeBankSafely([current] {
            for (int32_t i = 0; i < current->getNumSamples(); ++i)
                current->sampleAt(i)->ownData.clearStartCaches();
        });
    if (length <= 0 || offset < 0)
        return fail("500 Error");
    if (length % size != 0)
        return fail("503 Size not integral multiple of data type");
    if (offset % size != 0)
        return fail("504 Offset not integral multiple of data type");
    // Length and offset are each checked before their sum. With 10 records in the section, 4
    // records at offset 8 pass both single tests and fail the last one, as 8 + 4 exceeds 10.
    if (sectionCount < length / size)
        return fail("513 Data Size Too Large");
    if (offset / size >= sectionCount)
        return fail("502 Offset into section too large");
    if (offset / size + length / size > sectionCount)
        return fail("513 Data Size Too Large");
    if (!sendReply("200 OK"))
        return false;
    // The notifications at the end should cover this command's rows only.
    insertedRows.clear();
    updatedRows.clear();
    if (!receivePayload(static_cast<int32_t>(length)))
        return fail("540 Timeout - expected input not received - closing");

    bool applied = true;
    std::string reply = command.completion;
    try
    {
        // Held across the whole transaction, so others using this lock do not see the bank with
        // part of the records applied.
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        SQLiteDatabase::ScopedTransaction transaction(*table);
        const RowWriter writeRow = [this](const Poco::UUID& uuid, const std::string& name) {
            return writeMultisampleRow(uuid, name);
        };
        const int32_t first = static_cast<int32_t>(offset / size);
        const int32_t count = static_cast<int32_t>(length / size);
        // Stops at the first record that is refused, which also prevents the commit.
        for (int32_t i = 0; i < count && applied; ++i)
        {
            const uint8_t* record = reinterpret_cast<const uint8_t*>(receiveBuffer.data()) + i * size;
            switch (kind)
            {
            case RecordKind::sample:
                applied = applySampleRecord(*current, first + i, record);
                // Stays set for the rest of the connection; DONE uses it to decide whether playing
                // patches need a refresh.
                samplesWritten = samplesWritten || applied;
                break;
            case RecordKind::keyZone:
                applied = applyKeyZoneRecord(*current, first + i, record);
                break;
            case RecordKind::multiSample:
                applied = applyMultisampleRecord(*current, first + i, record, writeRow);
                break;
            case RecordKind::drum:
                applied = applyDrumRecord(*current, drumCount, first + i, record, writeRow);
                break;
            }
        }
        transaction.setCommit(applied);
        // A commit that fails counts as a failed command even though each record was accepted.
        if (!transaction.finish() && applied)
            applied = false;
    }
    catch (const std::exception&)
    {
        applied = false;
    }
    if (!applied)
    {
        reply = "500 Error";
        // A rolled-back transaction wrote no rows.
        insertedRows.clear();
        updatedRows.clear();
    }
    const bool sent = applied ? sendReply(reply) : fail(reply);
    // By now the lock and the transaction are released, so listeners find committed rows. After a
    // failure both sets are empty.
    library->notifyRowsAdded(insertedRows);
    library->notifyRowsChanged(updatedRows);
    insertedRows.clear();
    updatedRows.clear();
    return applied && sent;
}

bool PcmSampleLegacySession::commandSelectMultiSample(int64_t index)
{
    if (!bankSelected || !allocated)
        return fail("510 Commands Out Of Order");
    SampleBankBellflow* current = currentBank();
    if (current == nullptr || index < 0 || index >= current->getNumMultiSamples())
        return fail("500 Error");
    Context* context = getContext();
    // Held from looking up the current performance until its parameters are set, so it cannot be
    // exchanged in between by another holder of this lock.
    Context::WriteLock exclusive(context);
    PerformanceSelect* select = server.getPerformanceSelect();
    Performance* performance = select != nullptr ? select->getCurrentPerformance() : nullptr;
    if (performance == nullptr)
        return fail("500 Error");
    // The multisample is named by the UUID derived from bank number and index, not by a pointer
    // into the bank.
    Performance::resetSampleSelectorParameters(
        *performance, ParameterValue(LegacyImageRecords::multiSampleUuid(static_cast<uint16_t>(bankNumber & 0xFFFF),
                                                     static_cast<uint32_t>(index))));
    return sendReply("200 OK");
}

bool PcmSampleLegacySession::writeMetadataFile(const std::vector<uint8_t>& buffer)
{
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    if (library == nullptr)
        return false;
    const StoragePathResolver resolver = StoragePathResolver::forStorageRoot();
    const std::string local = library->classifyObjectUuid(collectionUuid(bankNumber)).toString();
    Poco::Path path;
    if (!resolver.resolve(resolver.toPeerPath(local), StoragePathResolver::Use::write, path))
        return false;
    const std::string target = path.toString();
    const bool ok = ReplacementFile::replaceWithBytes(target, std::string(buffer.begin(), buffer.end()));
    // buildRemapTable() gives no result, so SAVE succeeds whether or not a table could be made.
    if (ok)
        buildRemapTable(target);
    return ok;
}

void PcmSampleLegacySession::buildRemapTable(const std::string& metadataPath)
{
    const StoragePathResolver resolver = StoragePathResolver::forStorageRoot();
    const std::string peerSource = "/Internal/OrvaneSampleBankMetaData/"
                                   + LegacyMultiSampleRemapTable::sourceFolderName(bankNumber) + "/BankMetaData.img";
    Poco::Path source;
    Poco::Path output;
    const std::string peerOutput = resolver.toPeerPath(Poco::Path(metadataPath).parent().toString());
    // A missing table is not an error: if either path cannot be resolved, nothing is written.
    if (!resolver.resolve(peerSource, StoragePathResolver::Use::read, source)
        || !resolver.resolve(peerOutput + "/MultiSampleRemapTable", StoragePathResolver::Use::write, output))
        return;
    // Uses `bank` without a check, which relies on commandSave() having validated it and holding
    // bankLock.
    LegacyMultiSampleRemapTable remap(*bank, drumCount, bankNumber);
    if (remap.read(source.toString(), std::cout))
        remap.write(output.toString());
}

bool PcmSampleLegacySession::commandSave()
{
    if (!bankSelected || !allocated)
        return fail("510 Commands Out Of Order");
    SampleBankBellflow* current = currentBank();
    SoundLibrary* library = SoundLibrary::getExistingInstance();
    if (current == nullptr || library == nullptr)
        return fail("500 Error");
    {
        // Held over both files so that precache and metadata describe the same state of the bank.
        std::lock_guard<std::recursive_mutex> guard(bankLock);
        if (!writePrecacheFile(*current))
            return fail("521 Error in image save");
        const std::vector<uint8_t> buffer =
            LegacyBankMetadataWriter::writeBankMetadata(*current, static_cast<int32_t>(bankNumber), collectionName);
        if (!writeMetadataFile(buffer))
            return fail("521 Error in image save");
    }
    {
        // Taken only after bankLock is released, since elsewhere the context lock comes first.
        Context::WriteLock exclusive(getContext());
        library->addSampleCollection(collectionUuid(bankNumber), true);
    }
    // Set last. From here on BANK with another number, QUIT and finishSession() no longer delete
    // the collection.
    saved = true;
    return sendReply("221 All images saved");
}

bool PcmSampleLegacySession::commandQuit()
{
    if (bankSelected && allocated)
    {
        if (!saved)
            dropCollection(bankNumber, true);
        else
        {
            // A saved bank is closed and its collection opened again through the manager, which
            // replaces the object filled during the upload.
            dropCollection(bankNumber, false);
            Context* context = getContext();
            // dropCollection() has released its own context lock by now, so reopening takes a new
            // one.
            Context::WriteLock exclusive(context);
            SampleBankManager* manager = samples.sampleBankManager;
            if (manager != nullptr && manager->openCollection(static_cast<uint16_t>(bankNumber & 0xFFFF), 0))
                if (SoundLibrary* library = SoundLibrary::getExistingInstance())
                    library->addSampleCollection(collectionUuid(bankNumber), true);
        }
    }
    bankSelected = false;
    allocated = false;
    saved = false;
    bank = nullptr;
    // A true result keeps the connection open, so the client may select another bank; DONE is what
    // ends it.
    return sendReply("225 Quit complete");
}

bool PcmSampleLegacySession::commandDone()
{
    running = false;
    // Answered before the refresh, so the client does not wait for it.
    sendReply("220 Session complete");
    QftManager* transitions = engineParts.qftManager;
    // Nothing needs to change in the bank here, hence the empty first callback; the call only
    // makes patches look at their samples again.
    if (samplesWritten && transitions != nullptr)
        transitions->refreshSamplesInUse([] {},
                                         [this] {
                                             sampleRefreshes.fetch_add(1);
                                             return true;
                                         });
    // Ends the command loop. The bank is left as it is, so an unsaved one waits for a later BANK,
    // QUIT or finishSession().
    return false;
}

} // namespace Calypter
