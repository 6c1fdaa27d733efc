/*
 * Downloads an XML document on a worker thread and files its entries into a map from product name
 * to a sorted version list. run goes from download to parse, then publishes the state and calls
 * onFinished. The map is shared between the worker and the callers of getVersions, so both sides
 * take the same mutex.
 */
#include "ProductVersionInfo.h"

#include "CancellableWebRequest.h"

#include "Utility/VersionCompare.h"

#include <algorithm>

namespace Calypter::Common
{
namespace
{

bool isPublic(const juce::XmlElement& entry)
{
    // A missing attribute means public, but a present one must begin with 1, t or y in either
    // case: "Yes" passes, while "0" and an empty value hide the entry.
    if (! entry.hasAttribute("public"))
        return true;
    const auto value = entry.getStringAttribute("public").trimStart();
    return value.isNotEmpty() && juce::String("1tTyY").containsChar(value[0]);
}

/** Every item between commas, empty ones included ("a," gives "a" and ""). */
juce::StringArray splitAtCommas(const juce::String& text)
{
    juce::StringArray items;
    int start = 0;
    for (int comma = text.indexOfChar(','); comma >= 0; comma = text.indexOfChar(start, ','))
    {
        items.add(text.substring(start, comma));
        start = comma + 1;
    }
    items.add(text.substring(start));
    return items;
}

} // namespace

ProductVersionInfo::ProductVersionInfo(const juce::String& address, const juce::String& root,
                                       const juce::String& entry)
    : juce::Thread("VersionInfoDownloader"), url(address), rootTag(root), entryTag(entry)
{
}

ProductVersionInfo::~ProductVersionInfo()
{
    stopThread(webRequestThreadStopTimeoutMs);
}

void ProductVersionInfo::run()
{
    juce::String text;
    {
        CancellableWebRequest request(*this, juce::URL(url), {});
        text = request.readText(maxDocumentBytes);
    }
    const auto document = juce::parseXML(text);
    // A stop request seen here skips parsing and counts as a failure; onFinished is still called,
    // with false.
    const bool result = document != nullptr && ! threadShouldExit() && parse(*document);
    // Set before the callback, so that getState already gives the final result inside onFinished.
    state = result ? succeeded : failed;
    if (onFinished)
        onFinished(result);
}

bool ProductVersionInfo::parse(const juce::XmlElement& root)
{
    // Held for the whole refill, so getVersions never sees a half-built list. Clearing comes
    // first: a document with the wrong root leaves the map empty.
    const std::lock_guard<std::mutex> guard(lock);
    versions.clear();
    if (root.getTagName() != rootTag)
        return false;

    // Element names are exact: the toolkit's tag-name lookups ignore letter
    // case.
    for (auto* entry : root.getChildIterator())
    {
        if (entry->getTagName() != entryTag)
            continue;
        VersionEntry record;
        const auto products = entry->getStringAttribute("product");
        record.version = entry->getStringAttribute("version");
        record.architecture = entry->getStringAttribute("architecture");
        record.url = entry->getStringAttribute("url");
        record.releaseNotesUrl = entry->getStringAttribute("releaseNotesUrl");
        record.incompatibleProducts = entry->getStringAttribute("incompatibleProducts");
        if (! isPublic(*entry) || products.isEmpty() || record.version.isEmpty() || record.architecture.isEmpty()
            || record.url.isEmpty())
            continue;

        // One entry is filed once under each of its names: "A, B" puts a copy in the list of A and
        // another in that of B, each with its own product field.
        for (const auto& name : splitAtCommas(products))
        {
            record.product = name.trim();
            auto& list = versions[record.product];
            // Newest first; after every entry of an equal version.
            const auto place = std::upper_bound(list.begin(), list.end(), record,
                                                [](const VersionEntry& a, const VersionEntry& b) {
                                                    // The comparison is reversed to sort downwards. With
                                                    // 3, 2, 1 in the list, another 2 goes in just before
                                                    // the 1, which keeps document order among equals.
                                                    return compareVersions(a.version.toStdString(),
                                                                           b.version.toStdString())
                                                           > 0;
                                                });
            list.insert(place, record);
        }
    }
    return ! versions.empty();
}

std::vector<ProductVersionInfo::VersionEntry> ProductVersionInfo::getVersions(const juce::String& product) const
{
    const std::lock_guard<std::mutex> guard(lock);
    // The map runs in ascending name order, so a shorter name is met before a longer one that
    // begins with it: with "A" and "AB" filed, "ABC" gets the list of "A".
    for (const auto& [name, list] : versions)
        if (product.startsWith(name))
            return list;
    return {};
}

} // namespace Calypter::Common
