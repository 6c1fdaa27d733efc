/*
 * Turns embedded text resources into help texts that getString looks up by page and key. The first
 * request for a page goes through loadPage, which fetches the bytes, splits them into lines and
 * parses each with a LineReader whose read position moves from key to texts to application name.
 * Accepted entries collect in a local map, which replaces the stored page only when it holds
 * something. A failed load is therefore not remembered, and the next getString for that page
 * searches the resources again.
 */
#include "ApplicationHelpStrings.h"

#include "ApplicationContext.h"
#include "BinaryData.h"

namespace Calypter::Common
{
namespace
{

bool isSeparator(juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == ',';
}

/** Reads the entries of one page line, character by character. */
class LineReader
{
public:
    explicit LineReader(const juce::String& lineText) : line(lineText) {}

    void skipSeparators()
    {
        while (position < line.length() && isSeparator(line[position]))
            ++position;
    }

    bool atChar(juce::juce_wchar c) const { return position < line.length() && line[position] == c; }

    /** A quoted text starting at the current double quote; empty when there
        is none here. */
    juce::String readQuoted()
    {
        if (! atChar('"'))
            return {};
        // Starts just behind the opening quote. For an empty text the closing quote comes next,
        // and the character before it is the opening quote, not a backslash, so the loop ends at
        // once.
        const int start = ++position;
        // The text ends at a double quote that does not follow a backslash.
        while (position < line.length() && ! (line[position] == '"' && line[position - 1] != '\\'))
            ++position;
        const auto raw = line.substring(start, position);
        if (position < line.length())
            ++position; // the closing quote
        return raw.replace("\\\"", "\"")
            .replace("\\'", "'")
            .replace("\\t", "\t")
            .replace("\\r", "\r")
            .replace("\\n", "\n")
            .replace("\\{", "{")
            .replace("\\}", "}");
    }

    /** One quoted text, or a list of them in braces. */
    juce::StringArray readTexts()
    {
        juce::StringArray texts;
        if (atChar('"'))
        {
            texts.add(readQuoted());
        }
        else if (atChar('{'))
        {
            ++position;
            // Stops at the first character that is neither a separator nor a quote, so a list
            // without its closing brace still yields the texts read so far.
            for (skipSeparators(); atChar('"'); skipSeparators())
                texts.add(readQuoted());
            if (atChar('}'))
                ++position;
        }
        return texts;
    }

private:
    const juce::String line;
    int position = 0;
};

bool allEmpty(const juce::StringArray& texts)
{
    for (const auto& text : texts)
        if (text.isNotEmpty())
            return false;
    return true;
}

} // namespace

ApplicationHelpStrings::ApplicationHelpStrings(ApplicationContext& appContext, ResourceLookup resourceLookup)
    : context(appContext), lookup(std::move(resourceLookup))
{
    if (! lookup)
        lookup = [](const char* identifier, int& size) { return BinaryData::getNamedResource(identifier, size); };
}

juce::String ApplicationHelpStrings::getPageKey(const juce::String& pageName) const
{
    // For example, "Master FX (1/2)" becomes "MasterFX12_En".
    return pageName.removeCharacters(" /().-") + "_" + language;
}

juce::String ApplicationHelpStrings::getString(const juce::String& pageName, const juce::String& key,
                                               const juce::String& defaultText)
{
    const auto pageKey = getPageKey(pageName);
    auto page = pages.find(pageKey);
    if (page == pages.end())
    {
        loadPage(pageName);
        // The earlier iterator was the end marker, so the page has to be found again after
        // loading.
        page = pages.find(pageKey);
        if (page == pages.end())
            return defaultText;
    }
    const auto entry = page->second.find(key);
    return entry != page->second.end() && ! entry->second.isEmpty() ? entry->second[0] : defaultText;
}

bool ApplicationHelpStrings::loadPage(const juce::String& pageName)
{
    const auto pageKey = getPageKey(pageName);
    int size = 0;
    const char* data = lookup((pageKey + "_txt").toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return false;

    Page page;
    juce::StringArray lines;
    lines.addLines(juce::String::fromUTF8(data, size));
    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();
        if (! line.startsWithChar('"'))
            continue;
        LineReader reader(line);
        const auto key = reader.readQuoted();
        if (key.isEmpty())
            continue;
        reader.skipSeparators();
        const auto texts = reader.readTexts();
        if (allEmpty(texts))
            continue;
        reader.skipSeparators();
        const auto applicationName = reader.readQuoted();
        // Skipped before it is stored, so a line for another application cannot overwrite an
        // earlier one with the same key. Among the lines that do apply, the last one wins.
        if (applicationName.isNotEmpty() && applicationName != context.getApplicationName())
            continue;
        page[key] = texts;
    }
    if (page.empty())
        return false;
    pages[pageKey] = std::move(page);
    return true;
}

} // namespace Calypter::Common
