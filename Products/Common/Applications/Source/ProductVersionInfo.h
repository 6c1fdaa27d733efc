#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace Calypter::Common
{

/** The list of system versions offered per product, fetched once from an XML
    document on a "VersionInfoDownloader" thread.

    Document: a root element named rootTag whose direct children named
    entryTag each offer one version, with the attributes "product" (a
    comma-separated list of names), "version", "architecture" and "url" (all
    required), "public" (optional, true when absent), "releaseNotesUrl" and
    "incompatibleProducts" (optional). Each product's list is ordered newest
    first by compareVersions (equal versions keep document order).

    Threads: run and parse on the worker; getVersions and getState on any
    thread. onFinished runs on the worker, once, at the end of run: set it
    before starting the thread. The owner stops the thread (at most 3000 ms)
    before deleting the object; the destructor stops it too. */
class ProductVersionInfo : public juce::Thread
{
public:
    struct VersionEntry
    {
        juce::String product;
        juce::String version;
        juce::String architecture;
        juce::String url;
        juce::String releaseNotesUrl;
        juce::String incompatibleProducts;
    };

    enum State
    {
        waiting = 0,
        failed = 1,
        succeeded = 2
    };

    /** Longest document accepted; a longer one counts as a failed download. */
    static constexpr juce::int64 maxDocumentBytes = 16 * 1024 * 1024;

    ProductVersionInfo(const juce::String& url, const juce::String& rootTag, const juce::String& entryTag);
    ~ProductVersionInfo() override;

    /** Called with true when the list holds at least one product. */
    std::function<void(bool)> onFinished;

    void run() override;

    /** Fills the list from a parsed document; true when at least one product
        name was filed. */
    bool parse(const juce::XmlElement& root);

    /** The versions of the first product name, in name order, with which
        product begins (an empty name begins every product); a copy. */
    std::vector<VersionEntry> getVersions(const juce::String& product) const;

    /** waiting until run ends, then failed or succeeded. */
    int getState() const { return state.load(); }

private:
    const juce::String url;
    const juce::String rootTag;
    const juce::String entryTag;
    std::atomic<int> state { waiting };
    mutable std::mutex lock;
    std::map<juce::String, std::vector<VersionEntry>> versions;
};

} // namespace Calypter::Common
