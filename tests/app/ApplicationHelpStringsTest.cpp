/*
 * Looks up help texts by page and key in pages that each test supplies from memory. A test fills a
 * table with page texts, hands its lookup function and an updater context to the help object, and
 * compares the answers with the default passed in each call. The lookup function refers back to
 * the table, so the table must outlive the help object. That link also lets a page added halfway
 * through a test be seen by later lookups.
 */
#include "AppTestSupport.h"

#include "ApplicationContext.h"
#include "UpdaterTestContext.h"
#include "ApplicationHelpStrings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Calypter::Common;

namespace
{

/** The test's own resources, by identifier. */
class Resources
{
public:
    void add(const std::string& identifier, std::string text) { table[identifier] = std::move(text); }

    // The returned pointer leads into the stored string, so it holds only until that entry is
    // replaced or the table is destroyed. An unknown identifier gives null and size 0.
    ApplicationHelpStrings::ResourceLookup lookup()
    {
        return [this](const char* identifier, int& size) -> const char* {
            const auto found = table.find(identifier);
            if (found == table.end())
            {
                size = 0;
                return nullptr;
            }
            size = static_cast<int>(found->second.size());
            return found->second.data();
        };
    }

private:
    std::map<std::string, std::string> table;
};

} // namespace

TEST(ApplicationHelpStringsTest, ReadsEntriesOfAPage)
{
    UpdaterTestContext context;
    Resources resources;
    // The literals join into one page text in which each line tries one form of entry. The
    // identifier is the page key plus "_txt", so "Main Window" is read from MainWindow_En_txt.
    resources.add("MainWindow_En_txt",
                  "// help of the main window\n"
                  "\"list\" { \"a\", \"b\" }\n"
                  "\"single\"\t,\"one text\"\n"
                  "    \"indented\" \"blanks before the first quote\"\n"
                  "\"other app\" \"x\" \"Zarv Librarian\"\n"
                  "\"this app\" \"y\" \"Zarv System Updater\"\n"
                  "\"say \\\"hi\\\"\" \"quoted key\"\n"
                  "\"escapes\" \"tab\\tline\\nbrace\\{\\}quote\\'\"\n"
                  "\"empty\" \"\"\n"
                  "\"empty list\" { \"\", \"\" }\n"
                  "\"\" \"no key\"\n"
                  "\"open\" \"ends with the line\r\n"
                  "\"twice\" \"first\"\n"
                  "\"twice\" \"second\"\n"
                  "not an entry \"key\" \"text\"\n");
    ApplicationHelpStrings help(context, resources.lookup());
    EXPECT_EQ(help.getLanguage(), "En");
    EXPECT_EQ(help.getPageKey("Main Window"), "MainWindow_En");
    EXPECT_EQ(help.getPageKey("a/b (c).d-e"), "abcde_En");

    // A list answers its first text, a repeated key its last one, and an empty text counts as
    // missing. A third text ties the entry to one application, so "other app" falls back to the
    // default while "this app" answers "y". The key ending in a backslash would be found only if
    // the parser stopped at the escaped quote.
    const struct
    {
        const char* key;
        const char* expected;
    } cases[] = {
        { "list", "a" },
        { "single", "one text" },
        { "indented", "blanks before the first quote" },
        { "other app", "default" },
        { "this app", "y" },
        { "say \"hi\"", "quoted key" },
        { "say \\", "default" },
        { "escapes", "tab\tline\nbrace{}quote'" },
        { "empty", "default" },
        { "empty list", "default" },
        { "", "default" },
        { "open", "ends with the line" },
        { "twice", "second" },
        { "key", "default" },
        { "missing", "default" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(help.getString("Main Window", c.key, "default"), c.expected) << c.key;
}

TEST(ApplicationHelpStringsTest, MissingPagesAnswerTheDefault)
{
    UpdaterTestContext context;
    Resources resources;
    // The page exists, but its single entry belongs to another application. Nothing usable
    // remains, so loading reports failure just as for a missing page.
    resources.add("OnlyOthers_En_txt", "\"k\" \"v\" \"Another App\"\n");
    ApplicationHelpStrings help(context, resources.lookup());
    EXPECT_FALSE(help.loadPage("No Page"));
    EXPECT_EQ(help.getString("No Page", "k", "fallback"), "fallback");
    EXPECT_FALSE(help.loadPage("Only Others"));
    EXPECT_EQ(help.getString("Only Others", "k", "fallback"), "fallback");

    // A page added later is found at the next lookup: missing pages are not remembered.
    resources.add("No Page_En_txt", "\"k\" \"ignored: the page key has no blank\"\n");
    resources.add("NoPage_En_txt", "\"k\" \"v\"\n");
    EXPECT_EQ(help.getString("No Page", "k", "fallback"), "v");

    // The updater carries no page: every lookup answers its default.
    EXPECT_EQ(context.getHelpStrings().getString("Main Window", "list", "fallback"), "fallback");
    // Equal addresses show that the context hands out one lasting object, not a new one per call.
    EXPECT_EQ(&context.getHelpStrings(), &context.getHelpStrings());
}
