/*
 * Reads a web address or a local file through one interface that gives up when the worker thread
 * is told to stop. Either the web stream or the file stream is in use, and read picks whichever
 * exists. The calls go open, then read until it returns 0; readText does both itself.
 */
#include "CancellableWebRequest.h"

namespace Calypter::Common
{

CancellableWebRequest::CancellableWebRequest(juce::Thread& thread, const juce::URL& address, const Options& options)
    : worker(thread), url(address)
{
    // Without a web stream there is no transfer to cancel, so no listener is added. The destructor
    // tests the same pointer to decide whether to remove one.
    if (url.isLocalFile())
        return;
    webStream = std::make_unique<juce::WebInputStream>(url, false);
    webStream->withNumRedirectsToFollow(options.numRedirectsToFollow);
    if (options.extraHeaders.isNotEmpty())
        webStream->withExtraHeaders(options.extraHeaders);
    if (options.connectionTimeoutMs > 0)
        webStream->withConnectionTimeout(options.connectionTimeoutMs);
    // From here on a stop request cancels the transfer; removing the listener
    // waits for a cancel that is under way.
    worker.addListener(this);
}

CancellableWebRequest::~CancellableWebRequest()
{
    if (webStream != nullptr)
        worker.removeListener(this);
}

void CancellableWebRequest::exitSignalSent()
{
    // Runs on the thread that asks for the stop. The stream exists here because the listener is
    // added only after it was made.
    webStream->cancel();
}

bool CancellableWebRequest::open()
{
    if (worker.threadShouldExit())
        return false;
    if (url.isLocalFile())
    {
        fileStream = url.getLocalFile().createInputStream();
        statusCode = fileStream != nullptr ? 200 : 0;
        return fileStream != nullptr;
    }
    if (! webStream->connect(nullptr) || worker.threadShouldExit())
        return false;
    statusCode = webStream->getStatusCode();
    return statusCode != 0;
}

juce::int64 CancellableWebRequest::getTotalLength() const
{
    if (fileStream != nullptr)
        return fileStream->getTotalLength();
    return webStream != nullptr ? webStream->getTotalLength() : -1;
}

int CancellableWebRequest::read(void* buffer, int maxBytes)
{
    if (worker.threadShouldExit())
        return 0;
    juce::InputStream* stream = fileStream != nullptr ? fileStream.get() : webStream.get();
    if (stream == nullptr)
        return 0;
    return juce::jmax(0, stream->read(buffer, maxBytes));
}

juce::String CancellableWebRequest::readText(juce::int64 maxBytes)
{
    if (! open())
        return {};
    juce::MemoryOutputStream text;
    char buffer[8192];
    for (;;)
    {
        const int count = read(buffer, static_cast<int>(sizeof(buffer)));
        if (count <= 0)
            break;
        // With a limit of 10000 bytes, a first block of 8192 is kept, and a second of 2000 makes
        // the result empty instead of cut short.
        if (static_cast<juce::int64>(text.getDataSize()) + count > maxBytes)
            return {};
        text.write(buffer, static_cast<size_t>(count));
    }
    // A stop makes read return 0 just as the end of the body does; without this check a partial
    // text would pass as complete.
    if (worker.threadShouldExit())
        return {};
    return text.toUTF8();
}

} // namespace Calypter::Common
