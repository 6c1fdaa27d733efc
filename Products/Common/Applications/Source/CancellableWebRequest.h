#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Calypter::Common
{

/** How long the owner of a worker thread that makes such requests waits for
    the thread to stop. */
constexpr int webRequestThreadStopTimeoutMs = 3000;

/** One GET request made on a worker thread, which the thread's stop request
    (juce::Thread::signalThreadShouldExit) cancels at once, also while it
    connects or waits for data.

    Create, use and delete it on the worker thread only; the thread object must
    outlive it. An address of the local-file kind reads the file instead (no
    status code then: 200 when the file opened). */
class CancellableWebRequest : private juce::Thread::Listener
{
public:
    struct Options
    {
        /** Extra request header lines ("Name: value"), or empty. */
        juce::String extraHeaders;
        /** Connection time-out; 0 leaves the toolkit's default. */
        int connectionTimeoutMs = 0;
        int numRedirectsToFollow = 5;
    };

    CancellableWebRequest(juce::Thread& worker, const juce::URL& url, const Options& options);
    ~CancellableWebRequest() override;

    CancellableWebRequest(const CancellableWebRequest&) = delete;
    CancellableWebRequest& operator=(const CancellableWebRequest&) = delete;

    /** Opens the connection; false when none was made or the thread was asked
        to stop. */
    bool open();

    /** The response's status code (0 before open or without an answer). */
    int getStatusCode() const { return statusCode; }
    /** The announced length of the body, or -1 when none was announced. */
    juce::int64 getTotalLength() const;
    /** Reads up to maxBytes; 0 at the end, on an error or after a stop request. */
    int read(void* buffer, int maxBytes);

    /** Opens, then reads the whole body as UTF-8 text, whatever the status.
        Empty when nothing could be read, when the thread was asked to stop, or
        when the body is longer than maxBytes. */
    juce::String readText(juce::int64 maxBytes);

private:
    void exitSignalSent() override;

    juce::Thread& worker;
    juce::URL url;
    std::unique_ptr<juce::WebInputStream> webStream;
    std::unique_ptr<juce::InputStream> fileStream;
    int statusCode = 0;
};

} // namespace Calypter::Common
