// The checksum pass reads entries in large pieces, while its progress and
// cancel still go by chunk of 131072 bytes.
#include "UpdateImageMaker.h"

#include "UpdateImageValidator.h"

#include "Utility/Md5.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Calypter::Common::UpdateImageValidator;
using Maker = ZarvTest::UpdateImageMaker;

namespace
{

/** Notes the count at every report; sets the cancel flag once cancelAt bytes
    are done, as the message thread may between two chunks. */
class RecordingProgress : public Calypter::ProgressUpdater
{
public:
    void setProgress(float) override
    {
        reported.push_back(doneBytes);
        if (cancelAt != 0 && doneBytes >= cancelAt)
            cancelled = true;
    }

    std::vector<std::uint64_t> reported;
    std::uint64_t cancelAt = 0;
};

} // namespace

TEST(ChecksumPassTest, ProgressAndCancelGoByChunkWithinEachRead)
{
    constexpr std::uint64_t chunk = UpdateImageValidator::chunkBytes;
    const auto payload = Maker::patternBytes(2 * UpdateImageValidator::readBytes + 3 * chunk + 1000);
    for (const int level : { 0, 6 })
    {
        const auto image = Maker::zip({ { "a", "a" }, { "firmware.bin", payload } }, level);
        juce::MemoryInputStream input(image, false);
        juce::ZipFile zip(input);
        const auto size = zip.getEntry(1)->uncompressedSize;
        ASSERT_EQ(size, static_cast<juce::int64>(payload.size()));

        RecordingProgress progress;
        progress.totalBytes = payload.size();
        UpdateImageValidator validator(zip, progress);
        std::uint8_t digest[Calypter::Md5::digestSize];
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(1));
        ASSERT_TRUE(validator.computeMd5(*stream, size, digest, 0)) << level;
        EXPECT_EQ(Calypter::Md5::toHexString(digest), Maker::md5(payload)) << level;
        ASSERT_EQ(progress.reported.size(), payload.size() / chunk + 1) << level << ": one report per chunk";
        for (std::size_t i = 0; i + 1 < progress.reported.size(); ++i)
            EXPECT_EQ(progress.reported[i], (i + 1) * chunk) << level;
        EXPECT_EQ(progress.reported.back(), payload.size()) << level;

        // A cancel in the middle of a read stops at the next chunk.
        RecordingProgress cancelling;
        cancelling.totalBytes = payload.size();
        cancelling.cancelAt = UpdateImageValidator::readBytes + 2 * chunk;
        UpdateImageValidator cancelledValidator(zip, cancelling);
        stream.reset(zip.createStreamForEntry(1));
        EXPECT_FALSE(cancelledValidator.computeMd5(*stream, size, digest, 0)) << level;
        EXPECT_EQ(cancelling.doneBytes, cancelling.cancelAt) << level;
    }
}
