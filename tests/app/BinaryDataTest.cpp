/*
 * Checks the resources built into the updater: how they are found by identifier, and whether
 * images, translations and fonts hold usable data. The lookup returns a pointer and writes the
 * byte count through its second argument, and the tests pass both on to JUCE or read the bytes
 * directly. A failed lookup must give null and a count of 0.
 */
#include "BinaryData.h"
#include "SystemUpdaterApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using namespace Calypter;

TEST(BinaryData, MissingOrEmptyIdentifierGivesNothing)
{
    // The leftover value 123 shows that a failed lookup really writes 0 and does not just leave
    // the size alone. It is set again before each call for that reason.
    int size = 123;
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    size = 123;
    EXPECT_EQ(BinaryData::getNamedResource("", size), nullptr);
    EXPECT_EQ(size, 0);
    size = 123;
    EXPECT_EQ(BinaryData::getNamedResource("NoSuchResource_png", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("NoSuchResource_png"), nullptr);

    // "jaK1_txt" has the same identifier hash as "jaJP_txt" (K*31+1 == J*31+P).
    size = 123;
    // Both pairs add up to the same number: 75*31+49 and 74*31+80 are 2374. A lookup that trusted
    // the hash alone would return the Japanese table here, so the name itself has to be compared
    // too.
    EXPECT_EQ(BinaryData::getNamedResource("jaK1_txt", size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(BinaryData, TableHoldsEveryResourceUnderItsFileName)
{
    const std::pair<const char*, const char*> expected[] = {
        { "NotoSansJPRegular_ttf", "NotoSansJP-Regular.ttf" },
        { "RobotoRegular_ttf", "Roboto-Regular.ttf" },
        { "ZarvLogosmall_png", "ZarvLogo-small.png" },
        { "jaJP_txt", "ja-JP.txt" },
        { "zarvusbsystemupdatericon_png", "zarv-usb-system-updater-icon.png" },
        { "ZarvSystemUpdater_png", "ZarvSystemUpdater.png" },
    };
    // The loop below indexes the expected rows up to 6, so adding a resource means changing this
    // count, the loop limit and the rows together. The order of the rows matters as well, since
    // identifiers are read by index.
    ASSERT_EQ(BinaryData::getNamedResourceCount(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(expected[i].first);
        EXPECT_STREQ(BinaryData::getNamedResourceIdentifier(i), expected[i].first);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(expected[i].first), expected[i].second);
        int size = 0;
        EXPECT_NE(BinaryData::getNamedResource(expected[i].first, size), nullptr);
        EXPECT_GT(size, 4);
    }
}

TEST(BinaryData, ImagesHaveTheirSizes)
{
    const std::tuple<const char*, int, int> images[] = {
        { "ZarvLogosmall_png", 160, 66 },
        { "zarvusbsystemupdatericon_png", 1024, 1024 },
        { "ZarvSystemUpdater_png", 885, 132 },
    };
    for (const auto& [id, width, height] : images)
    {
        SCOPED_TRACE(id);
        int size = 0;
        const char* data = BinaryData::getNamedResource(id, size);
        ASSERT_NE(data, nullptr);
        juce::MemoryInputStream stream(data, static_cast<size_t>(size), false);
        // PNG header, then the IHDR chunk with width and height (big-endian).
        const juce::MemoryBlock header(data, 24);
        EXPECT_EQ(juce::String(data + 1, 3), "PNG");
        // Plain char may be signed, and then a byte such as 160, the width of the small logo,
        // would read as -96 and spoil the sum.
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        // The width starts at byte 16, after 8 signature bytes, 4 length bytes and 4 type bytes.
        // For 885 the last two bytes are 3 and 117, and 3*256+117 gives 885.
        EXPECT_EQ((bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19], width);
        EXPECT_EQ((bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23], height);
    }
}

TEST(BinaryData, JapaneseTableIsATranslationFileWithTheUpdatersEntries)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource("jaJP_txt", size);
    ASSERT_NE(data, nullptr);
    const auto text = juce::String::fromUTF8(data, size);
    EXPECT_TRUE(text.startsWith("language: Japanese"));

    // The second argument keeps the keys case-sensitive, which the lookup of "file" below relies
    // on.
    juce::LocalisedStrings table(text, false);
    EXPECT_EQ(table.getLanguageName(), "Japanese");
    EXPECT_EQ(table.getCountryCodes(), juce::StringArray("ja"));
    // The exact count catches a row that was lost, added or no longer parses, even if it is not
    // among the samples below.
    EXPECT_EQ(table.getMappings().size(), 95);

    const std::pair<const char*, const char*> rows[] = {
        { "File", "ファイル" },
        { "Help", "ヘルプ" },
        { "About %APPNAME%", "%APPNAME% について" },
        { "Version %VERSION% of %APPNAME% is now available.", "%APPNAME% のバージョン %VERSION% が利用可能です。" },
        { "Please turn off the $product and turn it back on again.", "$productの電源をオフにして、再度オンにしてください。" },
        { "Connection to $device was lost while transferring files. The update was not installed.",
          "ファイルの転送中に $device との接続が切断されました。アップデートはインストールされていません。" },
        { "Opening saved file...", "保存したファイルを開いています..." },
        { "The device answered: $answer", "デバイスの応答: $answer" },
        { "error $result", "エラー $result" },
    };
    // Both sides are decoded as UTF-8 because a JUCE string built from a plain char pointer
    // expects ASCII only.
    for (const auto& [english, japanese] : rows)
        EXPECT_EQ(table.translate(juce::String::fromUTF8(english)), juce::String::fromUTF8(japanese)) << english;

    // Keys match exactly: another letter case stays English.
    EXPECT_EQ(table.translate("file"), "file");
    // A text without a matching key comes back unchanged, so a missed translation shows up as
    // English rather than as an error.
    EXPECT_EQ(table.translate("Check for updates..."), "Check for updates...");

    const auto manual = Common::SystemUpdaterApplication::getDefaultManualUrl();
    EXPECT_TRUE(manual.endsWith("/zarvms/support/System_Updater/Zarv_System_Updater_E.pdf"));
    EXPECT_TRUE(manual.startsWith("https://"));
    // The address of the manual is itself a key of the table. If the default address changes
    // without the table, translate returns it unchanged and this check fails.
    EXPECT_EQ(table.translate(manual), manual.replace("_E.pdf", "_J.pdf"));
}

TEST(BinaryData, FontsLoadAsTypefaces)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const std::pair<const char*, const char*> fonts[] = {
        { "RobotoRegular_ttf", "Roboto" },
        { "NotoSansJPRegular_ttf", "Noto Sans CJK JP" }, // the Japanese face of the collection
    };
    for (const auto& [id, family] : fonts)
    {
        SCOPED_TRACE(id);
        int size = 0;
        const char* data = BinaryData::getNamedResource(id, size);
        ASSERT_NE(data, nullptr);
        auto typeface = juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
        ASSERT_NE(typeface, nullptr);
        // A typeface that is not null does not yet tell which face was loaded, so the family name
        // is compared too.
        EXPECT_EQ(typeface->getName(), family);
    }
}
