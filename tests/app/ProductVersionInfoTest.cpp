/*
 * Checks how a product version list is read from XML and fetched over HTTP. Small helpers build
 * the XML text; parse() hands it straight to the list, while fetch() runs the list's own thread
 * against a local server and waits for its end. The outcome is read back through getVersions(),
 * getState() and the onFinished callback.
 */
#include "../support/FreePorts.h"
#include "LocalHttpServer.h"

#include "ProductVersionInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Calypter::Common::ProductVersionInfo;

namespace
{

const char* const rootTag = "ProductVersionInfo";
// entry() spells this element name out in its text, so the two must change together.
const char* const entryTag = "SystemUpdateVersionInfo";

// Takes the raw attribute text, for cases that leave out or empty an attribute the longer overload
// writes itself.
std::string entry(const std::string& attributes)
{
    return "<SystemUpdateVersionInfo " + attributes + "/>";
}

std::string entry(const std::string& product, const std::string& version, const std::string& url = "u",
                  const std::string& extra = "")
{
    return entry("product=\"" + product + "\" version=\"" + version + "\" architecture=\"arm64\" url=\"" + url
                 + "\" " + extra);
}

std::string document(const std::string& entries, const std::string& root = rootTag)
{
    return "<?xml version=\"1.0\"?><" + root + ">" + entries + "</" + root + ">";
}

// Joins version and url, as in "2.0@b", so that one comparison covers the order and also tells
// entries of equal version apart.
std::vector<std::string> versionsOf(const ProductVersionInfo& info, const char* product)
{
    std::vector<std::string> result;
    for (const auto& e : info.getVersions(product))
        result.push_back((e.version + "@" + e.url).toStdString());
    return result;
}

bool parse(ProductVersionInfo& info, const std::string& text)
{
    const auto xml = juce::parseXML(juce::String(text));
    return xml != nullptr && info.parse(*xml);
}

/** Runs the list's thread to its end; answers what onFinished received. */
bool fetch(ProductVersionInfo& info)
{
    // -1 means the callback never ran. Atomic, because the list's thread may be the one that
    // writes it.
    std::atomic<int> finished { -1 };
    // The callback refers to a local of this function, so the list must not be started again with
    // it after the return.
    info.onFinished = [&finished](bool result) { finished = result ? 1 : 0; };
    info.startThread();
    EXPECT_TRUE(info.waitForThreadToExit(20000));
    // A callback that never came answers false too, so callers expecting a failure also check the
    // state.
    return finished == 1;
}

} // namespace

TEST(ProductVersionInfoTest, FilesEntriesPerProductNewestFirst)
{
    const struct
    {
        const char* name;
        std::string entries;
        const char* product;
        std::vector<std::string> expected;
    } cases[] = {
        { "two products, one entry", entry("Zarv morphline, Zarv quadrix", "1.0"), "Zarv quadrix", { "1.0@u" } },
        { "the first of two", entry("Zarv morphline, Zarv quadrix", "1.0"), "Zarv morphline", { "1.0@u" } },
        { "dotted-number order",
          entry("P", "1.9.0", "a") + entry("P", "2.0", "b") + entry("P", "1.10.0", "c"),
          "P",
          { "2.0@b", "1.10.0@c", "1.9.0@a" } },
        { "equal versions keep document order",
          entry("P", "1.0", "first") + entry("P", "1.1") + entry("P", "1.0", "second") + entry("P", "1.0.0", "third"),
          "P",
          { "1.1@u", "1.0@first", "1.0@second", "1.0.0@third" } },
        { "a trailing comma files under the empty name", entry("Zarv morphline,", "1.0"), "anything", { "1.0@u" } },
        { "a key that begins the name", entry("Zarv morph", "1.0"), "Zarv morphline", { "1.0@u" } },
        { "another letter case", entry("zarv morphline", "1.0"), "Zarv morphline", {} },
        { "public empty", entry("P", "1.0", "u", "public=\"\""), "P", {} },
        { "public no", entry("P", "1.0", "u", "public=\"no\""), "P", {} },
        { "public with a blank before yes", entry("P", "1.0", "u", "public=\" yes\""), "P", { "1.0@u" } },
        { "public TRUE", entry("P", "1.0", "u", "public=\"TRUE\""), "P", { "1.0@u" } },
        { "public 1", entry("P", "1.0", "u", "public=\"1\""), "P", { "1.0@u" } },
        { "public 0", entry("P", "1.0", "u", "public=\"0\""), "P", {} },
        { "empty architecture",
          entry("product=\"P\" version=\"1.0\" architecture=\"\" url=\"u\"") + entry("P", "0.9"),
          "P",
          { "0.9@u" } },
        { "no url", entry("product=\"P\" version=\"1.0\" architecture=\"a\""), "P", {} },
        { "no version", entry("product=\"P\" architecture=\"a\" url=\"u\""), "P", {} },
        { "nested and other elements are ignored",
          "<Other product=\"P\" version=\"3\" architecture=\"a\" url=\"u\"/><Group>" + entry("P", "2") + "</Group>"
              + entry("P", "1"),
          "P",
          { "1@u" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProductVersionInfo info("", rootTag, entryTag);
        // The result is not checked: a case with nothing public parses as false, and only the
        // listing matters here.
        parse(info, document(c.entries));
        EXPECT_EQ(versionsOf(info, c.product), c.expected);
    }
}

// Blanks around a comma do not belong to the names, and each name gets an entry of its own with
// that single name as product. The incompatible products stay one text. Parsing into the same list
// again replaces what it held.
TEST(ProductVersionInfoTest, EntryFieldsAndParseResult)
{
    ProductVersionInfo info("", rootTag, entryTag);
    EXPECT_TRUE(parse(info, document(entry("Zarv morphline , Zarv tidewell", "1.2.0", "https://x/y.zip",
                                           "releaseNotesUrl=\"https://x/notes\" incompatibleProducts=\"Q, R\""))));
    const auto list = info.getVersions("Zarv tidewell");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].product, "Zarv tidewell");
    EXPECT_EQ(list[0].version, "1.2.0");
    EXPECT_EQ(list[0].architecture, "arm64");
    EXPECT_EQ(list[0].url, "https://x/y.zip");
    EXPECT_EQ(list[0].releaseNotesUrl, "https://x/notes");
    EXPECT_EQ(list[0].incompatibleProducts, "Q, R");
    EXPECT_EQ(info.getVersions("Zarv morphline").at(0).product, "Zarv morphline");

    // Nothing public: no product, false. Another root: false and empty.
    EXPECT_FALSE(parse(info, document(entry("P", "1.0", "u", "public=\"false\""))));
    EXPECT_TRUE(info.getVersions("P").empty());
    // Fills the list first, so that the wrong root after it has something to clear.
    EXPECT_TRUE(parse(info, document(entry("P", "1.0"))));
    EXPECT_FALSE(parse(info, document(entry("P", "1.0"), "Other")));
    EXPECT_TRUE(info.getVersions("P").empty());
}

TEST(ProductVersionInfoTest, FetchSetsTheStateOnce)
{
    ZarvTest::LocalHttpServer server;
    server.setBody("/ProductVersionInfo.xml", document(entry("Zarv morphline", "1.0")));
    server.setBody("/other-root.xml", document(entry("Zarv morphline", "1.0"), "Versions"));
    server.setBody("/garbage.xml", "<html><body>Service unavailable");

    {
        ProductVersionInfo info(server.url("/ProductVersionInfo.xml"), rootTag, entryTag);
        EXPECT_EQ(info.getState(), ProductVersionInfo::waiting);
        EXPECT_EQ(info.getThreadName(), "VersionInfoDownloader");
        EXPECT_TRUE(fetch(info));
        EXPECT_EQ(info.getState(), ProductVersionInfo::succeeded);
        EXPECT_EQ(info.getVersions("Zarv morphline").size(), 1u);
    }
    // A well-formed document with another root, text whose elements are never closed, and a path
    // given no body.
    for (const char* path : { "/other-root.xml", "/garbage.xml", "/missing.xml" })
    {
        SCOPED_TRACE(path);
        ProductVersionInfo info(server.url(path), rootTag, entryTag);
        EXPECT_FALSE(fetch(info));
        EXPECT_EQ(info.getState(), ProductVersionInfo::failed);
        EXPECT_TRUE(info.getVersions("Zarv morphline").empty());
    }

    // Nobody listening.
    const auto closedPort = "http://127.0.0.1:" + std::to_string(TestSupport::freeTcpPorts()) + "/ProductVersionInfo.xml";
    ProductVersionInfo unreachable(closedPort, rootTag, entryTag);
    EXPECT_FALSE(fetch(unreachable));
    EXPECT_EQ(unreachable.getState(), ProductVersionInfo::failed);
}

TEST(ProductVersionInfoTest, StopRequestEndsASlowFetchAsFailed)
{
    ZarvTest::LocalHttpServer server;
    ZarvTest::LocalHttpServer::Answer slow;
    // More than 4000 bytes at 10 a piece make over 400 pieces. With 100 ms for each, the whole
    // answer takes over 40 seconds, far longer than the 10 seconds the stop may take.
    slow.body = document(std::string(4000, ' ') + entry("P", "1.0"));
    slow.pieceBytes = 10;
    slow.pieceDelayMs = 100;
    server.setAnswer("/slow.xml", slow);

    ProductVersionInfo info(server.url("/slow.xml"), rootTag, entryTag);
    std::atomic<int> finished { -1 };
    info.onFinished = [&finished](bool result) { finished = result ? 1 : 0; };
    info.startThread();
    // The stop must come while the fetch is under way, so it waits until the server has seen the
    // request.
    while (server.getRequests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(info.stopThread(10000));
    // 0 and not -1: a stopped fetch still calls onFinished.
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(info.getState(), ProductVersionInfo::failed);
}
