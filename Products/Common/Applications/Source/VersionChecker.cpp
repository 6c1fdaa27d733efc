/*
 * Checks once, on its own thread, whether the feed offers a newer version, and reports the result
 * on the message thread. run downloads the feed text, evaluateFeed turns it into an Offer, and the
 * outcome travels as a posted UpdateMessage to handleMessage, which calls the callback or shows a
 * box. The outcome is packed into the message's two strings, so run and handleMessage must agree
 * on their meaning. The members the worker reads are const and set in the constructor, so they
 * need no lock.
 */
#include "VersionChecker.h"

#include "ApplicationBase.h"
#include "ApplicationContext.h"
#include "CancellableWebRequest.h"
#include "WebAddresses.h"

#include "Utility/VersionCompare.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{
namespace
{

/** The first child element with the name in any letter case, or nullptr. */
const juce::XmlElement* firstChildNamed(const juce::XmlElement& parent, const char* name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

// A missing child and an empty one both give an empty string. The text is not trimmed, so a stray
// space in a title keeps the item from matching.
juce::String childText(const juce::XmlElement& parent, const char* name)
{
    const auto* child = firstChildNamed(parent, name);
    return child != nullptr ? child->getAllSubText() : juce::String();
}

} // namespace

VersionChecker::VersionChecker(ApplicationContext& context, bool isUserInitiated, const juce::String& versionToSkip,
                               NewVersionCallback callback)
    : juce::Thread("VersionChecker"),
      applicationName(context.getName()),
      applicationVersion(context.getVersion()),
      userInitiated(isUserInitiated),
      skippedVersion(versionToSkip),
      onNewVersion(std::move(callback))
{
}

VersionChecker::~VersionChecker()
{
    // run uses this object's members, so the worker has to end here, before they are destroyed.
    stopThread(webRequestThreadStopTimeoutMs);
}

juce::String VersionChecker::getFeedUrl()
{
    return WebAddresses::getOrigin(WebAddresses::Site::helpCenter) + feedPath + "?" + feedQuery;
}

VersionChecker::Offer VersionChecker::evaluateFeed(const juce::XmlElement* feed, const juce::String& name,
                                                   const juce::String& version, const juce::String& skipped)
{
    // Starts as error, so a missing feed, a missing channel, no matching item and a matching item
    // without an enclosure all return that outcome.
    Offer offer;
    const auto* channel = feed != nullptr ? firstChildNamed(*feed, "channel") : nullptr;
    if (channel == nullptr)
        return offer;

    for (const auto* item = firstChildNamed(*channel, "item"); item != nullptr; item = item->getNextElement())
    {
        // getNextElement steps to the next sibling whatever its tag, so other elements between the
        // items are passed over here.
        if (! item->getTagName().equalsIgnoreCase("item"))
            continue;
        if (childText(*item, "title") != name || childText(*item, "category") != "Windows")
            continue;

        // Only the first matching item counts.
        const auto* enclosure = firstChildNamed(*item, "enclosure");
        if (enclosure == nullptr)
            return offer;
        const auto offered = enclosure->getStringAttribute("sparkle:version");
        // With 1.2 running and 1.3 skipped, a feed offering 1.3 ends as upToDate, while one
        // offering 1.4 ends as newVersion.
        if (isNewerVersion(offered.toStdString(), version.toStdString()) && offered != skipped)
        {
            offer.outcome = Offer::Outcome::newVersion;
            offer.version = offered;
            offer.url = enclosure->getStringAttribute("url");
        }
        else
        {
            offer.outcome = Offer::Outcome::upToDate;
        }
        return offer;
    }
    return offer;
}

void VersionChecker::run()
{
    juce::String text;
    {
        CancellableWebRequest request(*this, juce::URL(getFeedUrl()), {});
        text = request.readText(maxFeedBytes);
    }
    // Text that is no XML, such as an empty string, parses to nullptr, which evaluateFeed answers
    // with error. The exit test comes before that, because a read cut short by the destructor
    // would otherwise count as a failed check.
    const auto feed = juce::parseXML(text);
    if (threadShouldExit())
        return;

    const auto offer = evaluateFeed(feed.get(), applicationName, applicationVersion, skippedVersion);
    if (threadShouldExit())
        return;
    switch (offer.outcome)
    {
        case Offer::Outcome::newVersion:
            postMessage(new UpdateMessage(offer.version, offer.url));
            break;
        case Offer::Outcome::upToDate:
            if (userInitiated)
                postMessage(new UpdateMessage({}, {}));
            break;
        case Offer::Outcome::error:
            if (userInitiated)
                postMessage(new UpdateMessage({}, errorUrl));
            break;
    }
}

void VersionChecker::handleMessage(const juce::Message& message)
{
    const auto* update = dynamic_cast<const UpdateMessage*>(&message);
    if (update == nullptr)
        return;
    // The version is tested first: an address is compared with the error marker only when no
    // version came with it.
    if (update->version.isNotEmpty())
    {
        if (onNewVersion)
            onNewVersion(update->version, update->url);
    }
    else if (update->url != errorUrl)
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, "You are up to date!",
                                               "This is the latest version of " + applicationName + ".", {}, nullptr,
                                               ApplicationBase::focusMainWindowWhenClosed());
    }
    else
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Error",
                                               "Unable to communicate with server.", {}, nullptr,
                                               ApplicationBase::focusMainWindowWhenClosed());
    }
}

} // namespace Calypter::Common
