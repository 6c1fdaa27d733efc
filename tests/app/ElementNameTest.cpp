// Element names of the image's version info and of the product version list
// are compared exactly: another letter case is refused or ignored.
#include "UpdateImageMaker.h"

#include "ProductVersionInfo.h"
#include "UpdateImageValidator.h"

#include <gtest/gtest.h>

#include <memory>

using Calypter::Common::ProductVersionInfo;
using Calypter::Common::UpdateImageValidator;
using Maker = ZarvTest::UpdateImageMaker;

namespace
{

class NoProgress : public Calypter::ProgressUpdater
{
public:
    void setProgress(float) override {}
};

/** The version info check of an image whose ".versioninfo.xml" is xml. */
juce::String checkVersionInfo(const std::string& xml)
{
    auto entries = Maker::validEntries();
    entries[0].bytes = xml;
    const auto image = Maker::zip(entries);
    juce::MemoryInputStream input(image, false);
    juce::ZipFile zip(input);
    NoProgress progress;
    UpdateImageValidator validator(zip, progress);
    return validator.checkVersionInfo("Zarv morphline 61", "cm3");
}

/** The versions that a version list document files for "Zarv morphline". */
std::size_t listedVersions(const std::string& root, const std::string& entry)
{
    const auto xml = juce::parseXML("<" + root + "><" + entry
                                    + " product=\"Zarv morphline\" version=\"1.3.0\" architecture=\"cm3\" url=\"u\"/></"
                                    + root + ">");
    ProductVersionInfo info("", "ProductVersionInfo", "SystemUpdateVersionInfo");
    if (xml == nullptr || ! info.parse(*xml))
        return 0;
    return info.getVersions("Zarv morphline").size();
}

} // namespace

TEST(ElementNameTest, OnlyTheExactNamesCount)
{
    const std::string attributes = " product=\"Zarv morphline\" version=\"1.3.0\" architecture=\"cm3\"/>";
    const struct
    {
        const char* what;
        std::string imageRoot;
        std::string listRoot;
        std::string listEntry;
        bool accepted;
    } cases[] = {
        { "exact names", "SystemUpdateVersionInfo", "ProductVersionInfo", "SystemUpdateVersionInfo", true },
        { "lower-case first letter", "systemUpdateVersionInfo", "productVersionInfo", "systemUpdateVersionInfo", false },
        { "all lower case", "systemupdateversioninfo", "productversioninfo", "systemupdateversioninfo", false },
        { "all upper case", "SYSTEMUPDATEVERSIONINFO", "PRODUCTVERSIONINFO", "SYSTEMUPDATEVERSIONINFO", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checkVersionInfo("<" + c.imageRoot + attributes),
                  c.accepted ? juce::String() : juce::String("This is not a valid System Update file"));
        // A wrong root refuses the whole list; a wrong entry name is skipped.
        EXPECT_EQ(listedVersions(c.listRoot, "SystemUpdateVersionInfo"), c.accepted ? 1u : 0u);
        EXPECT_EQ(listedVersions("ProductVersionInfo", c.listEntry), c.accepted ? 1u : 0u);
    }

    // A wrong-case entry beside a right one: only the right one is filed.
    ProductVersionInfo info("", "ProductVersionInfo", "SystemUpdateVersionInfo");
    const auto xml = juce::parseXML(
        "<ProductVersionInfo>"
        "<systemupdateversioninfo product=\"Zarv morphline\" version=\"2.0.0\" architecture=\"cm3\" url=\"a\"/>"
        "<SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.3.0\" architecture=\"cm3\" url=\"b\"/>"
        "</ProductVersionInfo>");
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(info.parse(*xml));
    const auto versions = info.getVersions("Zarv morphline");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].version, "1.3.0");
}
