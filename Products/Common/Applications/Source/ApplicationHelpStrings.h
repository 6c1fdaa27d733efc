#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace Calypter::Common
{

class ApplicationContext;

/** Help texts per page and language, read on demand from embedded text
    resources.

    A page is the resource named by its page key (the page name without blanks,
    "/", "(", ")", "." and "-", then "_" and the language: "MainWindow_En")
    followed by "_txt". Each line of a page, trimmed, that begins with a double
    quote is an entry: a quoted key; after blanks, tabs or commas one quoted
    text or a list of quoted texts in "{" "}"; then optionally a quoted
    application name, which restricts the entry to that application. A quoted
    text ends at the next double quote that does not follow a backslash (or at
    the end of the line); \" \' \t \r \n \{ \} are decoded. Other lines are
    ignored.

    Pages are loaded on first use and kept. Main thread only; no lock. */
class ApplicationHelpStrings
{
public:
    /** Looks up an embedded resource: its bytes and size, or nullptr. */
    using ResourceLookup = std::function<const char*(const char* identifier, int& sizeInBytes)>;

    /** The context must outlive the object. Without a lookup, the
        application's embedded resources are used. */
    explicit ApplicationHelpStrings(ApplicationContext& context, ResourceLookup lookup = {});
    virtual ~ApplicationHelpStrings() = default;

    /** The first text stored under key on the page, or defaultText. */
    juce::String getString(const juce::String& pageName, const juce::String& key, const juce::String& defaultText);

    /** Loads (or reloads) a page; false when there is no such resource or it
        holds no entry for this application. */
    bool loadPage(const juce::String& pageName);

    /** The page key of a page name in this object's language. */
    juce::String getPageKey(const juce::String& pageName) const;

    const juce::String& getLanguage() const { return language; }

private:
    using Page = std::map<juce::String, juce::StringArray>;

    std::map<juce::String, Page> pages;
    ApplicationContext& context;
    juce::String language { "En" };
    ResourceLookup lookup;
};

} // namespace Calypter::Common
