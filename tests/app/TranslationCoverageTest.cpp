// Every text the program passes to the translation lookup either has an entry
// in the Japanese table or is one that stays English on purpose: a new text is
// a decision, not an accident.
#include "BinaryData.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace
{

using Texts = std::set<std::string>;

// Looked up, with no entry in the table: English in every language.
const Texts leftEnglish = {
    // Command names (the short names pass through the lookup).
    "Main Window",
    "Undo",
    "Redo",
    // The connection panel's texts.
    "Waiting for reboot...",
    "Please select a device",
    "Multiple devices detected. Please select one from the Devices menu.",
    // Differ from the table's keys ("version info", "Calculated").
    "Failed to download product info.",
    "Caluclated total file size is 0",
    // The toolkit's file chooser and the default button of its boxes.
    "file:",
    "Open",
    "Choose",
    "New Folder",
    "OK",
};

// Shown without the lookup: the connection boxes, the Device menu's empty
// entry and the self-update check's boxes.
const Texts shownWithoutLookup = {
    "Connection Error",
    "Unable to connect to the device\\n\\n",
    "Communication Error",
    "Unable to communicate with device",
    "Please update device to minimum version: ",
    "Ok",
    "No connected devices",
    "You are up to date!",
    "This is the latest version of ",
    "Unable to communicate with server.",
};

// Texts of the toolkit's own widgets that the program shows; the toolkit
// looks them up.
const Texts toolkitTexts = {"file:", "Open", "Choose", "New Folder", "Cancel", "OK"};

// Calls that look up what another part of the program gives them, by file:
// the validator's texts (each passed as a literal to withDetail), the
// instrument's own result texts, and the online manual's address.
const Texts lookupsOfGivenTexts = {
    "UpdateImageValidator.cpp: translate(text)",
    "InstallUpdateComponent.cpp: translate(juce::String::fromUTF8(resultText.c_str()))",
    "SystemUpdaterApplication.cpp: translate(getDefaultManualUrl())",
    "ApplicationBase.cpp: translate(url)",
};

// Calls whose first argument goes to the lookup.
const Texts lookupForms = {"TRANS", "translate", "withDetail"};

/** A C++ source as tokens: identifiers, punctuation, and string literals (as
    written between the quotes, escapes kept; adjacent literals joined).
    Comments and character literals are dropped. */
struct Token
{
    enum Kind
    {
        identifier,
        literal,
        punctuation
    } kind;
    std::string text;
};

std::vector<Token> tokenize(const std::string& source)
{
    std::vector<Token> tokens;
    size_t i = 0;
    const auto n = source.size();
    while (i < n)
    {
        const char c = source[i];
        if (source.compare(i, 2, "//") == 0)
            i = source.find('\n', i) == std::string::npos ? n : source.find('\n', i);
        else if (source.compare(i, 2, "/*") == 0)
            i = source.find("*/", i + 2) == std::string::npos ? n : source.find("*/", i + 2) + 2;
        else if (c == '"' || c == '\'')
        {
            std::string text;
            for (++i; i < n && source[i] != c; ++i)
            {
                if (source[i] == '\\' && i + 1 < n)
                    text += source[i++];
                text += source[i];
            }
            ++i;
            if (c == '\'')
                continue;
            if (!tokens.empty() && tokens.back().kind == Token::literal)
                tokens.back().text += text;
            else
                tokens.push_back({Token::literal, text});
        }
        else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
        {
            const auto start = i;
            while (i < n && (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '_'))
                ++i;
            tokens.push_back({Token::identifier, source.substr(start, i - start)});
        }
        else
        {
            if (!std::isspace(static_cast<unsigned char>(c)))
                tokens.push_back({Token::punctuation, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

struct Scan
{
    Texts lookedUp;     // literal texts passed to the lookup
    Texts givenLookups; // lookups of a text given by other code
    Texts literals;     // every string literal
};

Scan scanSources()
{
    Scan scan;
    const juce::File folder(ZARV_APP_SOURCE_DIR);
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*.cpp;*.h"))
    {
        const auto tokens = tokenize(file.loadFileAsString().toStdString());
        for (size_t t = 0; t < tokens.size(); ++t)
        {
            if (tokens[t].kind == Token::literal)
                scan.literals.insert(tokens[t].text);
            if (tokens[t].kind != Token::identifier || lookupForms.count(tokens[t].text) == 0 || t + 2 >= tokens.size()
                || tokens[t + 1].text != "(")
                continue;
            // A definition of a form (withDetail's own) is no call.
            if (t > 0 && tokens[t - 1].kind == Token::identifier && tokens[t - 1].text != "return")
                continue;
            if (tokens[t + 2].kind == Token::literal && t + 3 < tokens.size()
                && (tokens[t + 3].text == ")" || tokens[t + 3].text == ","))
            {
                scan.lookedUp.insert(tokens[t + 2].text);
                continue;
            }
            std::string call = tokens[t].text + "(";
            int depth = 1;
            for (size_t u = t + 2; u < tokens.size() && depth > 0; ++u)
            {
                depth += tokens[u].text == "(" ? 1 : tokens[u].text == ")" ? -1 : 0;
                call += tokens[u].kind == Token::literal ? "\"" + tokens[u].text + "\"" : tokens[u].text;
            }
            scan.givenLookups.insert(file.getFileName().toStdString() + ": " + call);
        }
    }
    return scan;
}

/** The keys of the Japanese table, escapes as the sources write them. */
Texts japaneseKeys()
{
    int size = 0;
    const char* data = Calypter::BinaryData::getNamedResource("jaJP_txt", size);
    const juce::LocalisedStrings table(juce::String::fromUTF8(data, size), false);
    Texts keys;
    for (const auto& key : table.getMappings().getAllKeys())
        keys.insert(key.replace("\\", "\\\\").replace("\n", "\\n").replace("\"", "\\\"").toStdString());
    return keys;
}

std::string list(const Texts& texts)
{
    std::string joined;
    for (const auto& text : texts)
        joined += "\n  \"" + text + "\"";
    return joined.empty() ? " (none)" : joined;
}

Texts minus(const Texts& a, const Texts& b)
{
    Texts rest;
    for (const auto& text : a)
        if (b.count(text) == 0)
            rest.insert(text);
    return rest;
}

} // namespace

TEST(TranslationCoverage, EveryLookedUpTextIsTranslatedOrLeftEnglishOnPurpose)
{
    const auto scan = scanSources();
    ASSERT_GT(scan.lookedUp.size(), 50u) << "the sources were read";
    const auto keys = japaneseKeys();

    auto lookedUp = scan.lookedUp;
    lookedUp.insert(toolkitTexts.begin(), toolkitTexts.end());
    const auto untranslated = minus(lookedUp, keys);
    EXPECT_EQ(minus(untranslated, leftEnglish), Texts())
        << "looked up without an entry: give each an entry in Resources/ja-JP.txt.in, or list it as left English:"
        << list(minus(untranslated, leftEnglish));
    EXPECT_EQ(minus(leftEnglish, untranslated), Texts())
        << "listed as left English, but translated or no longer looked up:" << list(minus(leftEnglish, untranslated));

    EXPECT_EQ(scan.givenLookups, lookupsOfGivenTexts) << "lookups of texts from elsewhere:" << list(scan.givenLookups);

    for (const auto& text : shownWithoutLookup)
    {
        EXPECT_EQ(scan.literals.count(text), 1u) << "no longer in the program: \"" << text << "\"";
        EXPECT_EQ(scan.lookedUp.count(text), 0u) << "looked up: \"" << text << "\"";
    }
}
