#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace Calypter::Common
{

class ApplicationContext;

/** The result of a self-update check, handed to the message thread. */
class UpdateMessage : public juce::Message
{
public:
    UpdateMessage(const juce::String& newVersion, const juce::String& address) : version(newVersion), url(address) {}

    /** The newer version, or empty. */
    const juce::String version;
    /** Its download address; or "error" (with an empty version) when the
        check failed; or empty when the application is up to date. */
    const juce::String url;
};

/** Finds out on a "VersionChecker" thread whether a newer version of the
    application is offered, from the appcast feed on the support site.

    The feed's first channel is searched for the first item whose title is the
    application's name and whose category is "Windows" (element names in any
    letter case; texts exactly). Its enclosure's "sparkle:version" is newer when
    compareVersions puts it above the application's version and it is not the
    skipped version (exact text). A newer version goes to onNewVersion; a user
    check also reports "up to date" and "error" in message boxes; an automatic
    check reports nothing else. A matching item without an enclosure is the
    error outcome.

    One check per object. Threads: run on the worker (it reads only its own
    members and the context's name and version); handleMessage and the callback
    on the message thread. The destructor stops the thread (at most 3000 ms);
    a result posted by a deleted checker is dropped. */
class VersionChecker : public juce::Thread, private juce::MessageListener
{
public:
    using NewVersionCallback = std::function<void(const juce::String& version, const juce::String& url)>;

    static constexpr const char* feedPath = "/softwareupdate/api/v1_0_0_0/products/index.ashx";
    static constexpr const char* feedQuery = "c=QX";
    static constexpr const char* errorUrl = "error";
    /** Longest feed accepted; a longer one counts as a failed check. */
    static constexpr juce::int64 maxFeedBytes = 16 * 1024 * 1024;

    /** The owner then starts the thread. The context must outlive the checker. */
    VersionChecker(ApplicationContext& context, bool userInitiated, const juce::String& skippedVersion,
                   NewVersionCallback onNewVersion);
    ~VersionChecker() override;

    /** The feed's address on the support site in force (WebAddresses). */
    static juce::String getFeedUrl();

    /** What a feed offers the application: the outcome and, for a newer
        version, the version and its address. */
    struct Offer
    {
        enum class Outcome
        {
            newVersion,
            upToDate,
            error
        } outcome = Outcome::error;
        juce::String version;
        juce::String url;
    };
    /** Evaluates a feed document (nullptr: none could be read). */
    static Offer evaluateFeed(const juce::XmlElement* feed, const juce::String& applicationName,
                              const juce::String& applicationVersion, const juce::String& skippedVersion);

    void run() override;

private:
    void handleMessage(const juce::Message& message) override;

    const juce::String applicationName;
    const juce::String applicationVersion;
    const bool userInitiated;
    const juce::String skippedVersion;
    NewVersionCallback onNewVersion;
};

} // namespace Calypter::Common
