#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Calypter::Common
{

/** Where the user's preferred display language comes from.

    The process uses one instance (by default a LocaleUserLanguage); tests put
    their own in place with setInstance. Main thread only. */
class UserLanguage
{
public:
    virtual ~UserLanguage() = default;

    /** The display language as a language tag, for example "ja-JP" or "en-US";
        empty when unknown. */
    virtual juce::String getDisplayLanguage() const = 0;

    /** The instance in force. */
    static const UserLanguage& getInstance();

    /** Puts an instance in force (takes ownership); nullptr restores the default. */
    static void setInstance(std::unique_ptr<UserLanguage> language);
};

/** The display language from the POSIX locale variables, in the order the C
    library looks at them for messages: LANGUAGE (its first entry), LC_ALL,
    LC_MESSAGES, LANG. "ja_JP.UTF-8" gives "ja-JP"; "C" and "POSIX" give "en". */
class LocaleUserLanguage : public UserLanguage
{
public:
    juce::String getDisplayLanguage() const override;

    /** Turns one locale name ("ja_JP.UTF-8@variant") into a language tag ("ja-JP"). */
    static juce::String localeToLanguageTag(const juce::String& localeName);
};

/** True when the user's display language is "ja" or begins with "ja-". */
bool isJapaneseUserLanguage();

} // namespace Calypter::Common
