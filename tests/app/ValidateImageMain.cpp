// Checks an update image the way the updater's install panel does, with the
// updater's own validation.
//
//   zarv_validate_image --product NAME --version V --architecture A IMAGE.zip
//
// NAME is the instrument's product (service) name, V its current system
// version and A the architecture it reports (may be empty). Prints the
// panel's text for the outcome: the header lines and the version to install
// when the image is valid (exit status 0), "Failed validation: ..." when it is
// not (exit status 1). Bad arguments or an unreadable file: exit status 2.
#include "UpdateImageFile.h"
#include "UpdateImageValidator.h"
#include "UpdaterInstallComponentBase.h"

#include <cstdio>
#include <cstring>

namespace
{

class SilentProgress : public Calypter::ProgressUpdater
{
public:
    void setProgress(float) override {}
};

int usage()
{
    std::fprintf(stderr, "usage: zarv_validate_image --product NAME --version V --architecture A IMAGE.zip\n");
    return 2;
}

int cannotRead(const juce::File& file)
{
    std::fprintf(stderr, "Cannot read %s\n", file.getFullPathName().toRawUTF8());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    juce::String product, version, architecture, imagePath;
    bool haveProduct = false, haveVersion = false, haveArchitecture = false;
    for (int i = 1; i < argc; ++i)
    {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--product") == 0 && hasValue)
        {
            product = juce::String::fromUTF8(argv[++i]);
            haveProduct = true;
        }
        else if (std::strcmp(argv[i], "--version") == 0 && hasValue)
        {
            version = juce::String::fromUTF8(argv[++i]);
            haveVersion = true;
        }
        else if (std::strcmp(argv[i], "--architecture") == 0 && hasValue)
        {
            architecture = juce::String::fromUTF8(argv[++i]);
            haveArchitecture = true;
        }
        else if (argv[i][0] != '-' && imagePath.isEmpty())
        {
            imagePath = juce::String::fromUTF8(argv[i]);
        }
        else
        {
            return usage();
        }
    }
    if (! haveProduct || ! haveVersion || ! haveArchitecture || imagePath.isEmpty())
        return usage();

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(imagePath);
    // The image is checked while it is read.
    juce::MemoryBlock image;
    Calypter::Common::UpdateImageFile imageFile(file);
    if (!imageFile.startReading(image))
        return cannotRead(file);

    using Calypter::Common::UpdateImageValidator;
    using Calypter::Common::UpdaterInstallComponentBase;
    juce::String failure;
    juce::String versionToInstall;
    {
        const auto input = imageFile.createArrivingStream();
        juce::ZipFile zip(*input);
        SilentProgress progress;
        failure = UpdaterInstallComponentBase::UpdaterThread::validateArchive(
            zip,
            [&](juce::ZipFile& archive)
            {
                UpdateImageValidator validator(archive, progress, &image, &imageFile);
                const auto text = validator.validate(product, architecture);
                versionToInstall = validator.versionToInstall;
                return text;
            });
    }
    if (!imageFile.finishReading())
        return cannotRead(file);
    if (failure.isNotEmpty())
    {
        std::printf("%s\n", failure.toRawUTF8());
        return 1;
    }
    std::printf("Device: %s\nCurrent version: %s\nVersion to install: %s\n", product.toRawUTF8(),
                version.toRawUTF8(), versionToInstall.toRawUTF8());
    return 0;
}
