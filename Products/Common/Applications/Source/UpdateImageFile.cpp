#include "UpdateImageFile.h"

#include "Platform/MemoryAdvice.h"

#include <new>

namespace Calypter::Common
{

UpdateImageFile::UpdateImageFile(const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return;
    stream = std::make_unique<juce::FileInputStream>(file);
    if (! stream->openedOk())
        return;
    const auto size = stream->getTotalLength();
    if (size >= 0 && size <= maxImageBytes)
        length = size;
}

bool UpdateImageFile::readInto(juce::MemoryBlock& image)
{
    image.reset();
    if (! openedOk())
        return false;
    try
    {
        image.setSize(static_cast<size_t>(length));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    MemoryAdvice::prepareForWholeWrite(image.getData(), image.getSize());

    auto* bytes = static_cast<char*>(image.getData());
    juce::int64 count = 0;
    while (count < length)
    {
        const int wanted = static_cast<int>(juce::jmin<juce::int64>(length - count, readBytes));
        const int received = stream->read(bytes + count, wanted);
        if (received <= 0)
            break;
        count += received;
    }
    if (count < length)
    {
        image.setSize(static_cast<size_t>(count));
        return false;
    }
    // A file that has grown since its length was taken is not the image
    // that was chosen either.
    char extra = 0;
    return stream->read(&extra, 1) <= 0;
}

bool UpdateImageFile::load(const juce::File& file, juce::MemoryBlock& image)
{
    UpdateImageFile imageFile(file);
    return imageFile.readInto(image);
}

} // namespace Calypter::Common
