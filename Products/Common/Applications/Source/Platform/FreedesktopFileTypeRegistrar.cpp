/*
 * Registers a file type by writing two files below the user's data folder: a MIME package that
 * ties the extensions to a MIME type, and a desktop entry that names the program for that type.
 * Both take the type from getMimeType, and this shared name is what links them. registerFileType
 * checks the type name, which becomes the name of both files, then builds and writes one after the
 * other.
 */
#include "Platform/FreedesktopFileTypeRegistrar.h"

#include <cstdlib>

namespace Calypter::Common
{
namespace
{

// Removes characters that would break a single-line value of a desktop entry.
juce::String singleLine(const juce::String& text)
{
    return text.replaceCharacters("\r\n", "  ");
}

// The extension becomes part of a glob pattern, so characters with a meaning there, such as * or
// [, rule it out. So does a dot: "zip" passes, ".zip" and "tar.gz" do not.
bool isSafeExtension(const juce::String& extension)
{
    return extension.isNotEmpty()
        && extension.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+");
}

bool writeFile(const juce::File& file, const juce::String& text)
{
    // Creates missing parent folders as well; a folder that already exists counts as success.
    if (! file.getParentDirectory().createDirectory())
        return false;
    // replaceWithText writes a temporary file beside the target and renames it.
    return file.replaceWithText(text, false, false, "\n");
}

} // namespace

FreedesktopFileTypeRegistrar::FreedesktopFileTypeRegistrar(juce::File folder)
    : dataFolder(std::move(folder))
{
}

juce::File FreedesktopFileTypeRegistrar::getUserDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
    {
        const auto path = juce::String::fromUTF8(xdg);
        // An empty or relative XDG_DATA_HOME is treated as if it were not set.
        if (juce::File::isAbsolutePath(path))
            return juce::File(path);
    }
    return juce::File("~/.local/share");
}

juce::String FreedesktopFileTypeRegistrar::getMimeType(const FileTypeRegistration& registration)
{
    // "ZarvSystemUpdaterfile" gives "application/x-zarvsystemupdaterfile". Names that differ only
    // in case share one MIME type.
    return "application/x-" + registration.typeName.toLowerCase().retainCharacters("abcdefghijklmnopqrstuvwxyz0123456789+-._");
}

juce::String FreedesktopFileTypeRegistrar::quoteExecArgument(const juce::String& argument)
{
    // Inside double quotes, the Exec key needs a backslash before ", `, $ and \;
    // a literal percent sign is written twice.
    juce::String quoted;
    // Two rounds of escaping: /opt/a$b becomes /opt/a\$b in the loop and "/opt/a\\$b" on return,
    // so a backslash in the path ends up as four. A percent sign is only doubled, as 50% to 50%%.
    for (auto c : argument)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\';
        if (c == '%')
            quoted << '%';
        quoted << juce::String::charToString(c);
    }
    // The key's value is itself a string value, where a backslash is written twice.
    return "\"" + quoted.replace("\\", "\\\\") + "\"";
}

juce::String FreedesktopFileTypeRegistrar::createDesktopEntry(const FileTypeRegistration& registration)
{
    juce::String text;
    // %f stands outside the quoted program path, because field codes inside quotes are not
    // expanded; the desktop puts the opened file there. NoDisplay keeps the entry out of menus
    // while it still serves its MIME type.
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << singleLine(registration.applicationName) << "\n"
         << "Comment=" << singleLine(registration.description) << "\n"
         << "Exec=" << singleLine(quoteExecArgument(registration.executable.getFullPathName())) << " %f\n"
         << "MimeType=" << getMimeType(registration) << ";\n"
         << "NoDisplay=true\n"
         << "Terminal=false\n";
    return text;
}

juce::String FreedesktopFileTypeRegistrar::createMimePackage(const FileTypeRegistration& registration)
{
    // Built as XML elements, so characters such as < or & in the description are escaped on
    // output.
    juce::XmlElement root("mime-info");
    root.setAttribute("xmlns", "http://www.freedesktop.org/standards/shared-mime-info");
    auto* type = root.createNewChildElement("mime-type");
    type->setAttribute("type", getMimeType(registration));
    type->createNewChildElement("comment")->addTextElement(registration.description);
    // An unsuitable extension is skipped without failing the registration; with none left, the
    // type has no file name pattern.
    for (const auto& extension : registration.extensions)
        if (isSafeExtension(extension))
            type->createNewChildElement("glob")->setAttribute("pattern", "*." + extension);
    return root.toString();
}

bool FreedesktopFileTypeRegistrar::registerFileType(const FileTypeRegistration& registration)
{
    try
    {
        // Without a slash in the name, both files stay directly in their folders.
        if (registration.typeName.isEmpty()
            || ! registration.typeName.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."))
            return false;

        // An empty dataFolder stands for the user's own data folder, looked up again at each
        // registration.
        const auto folder = dataFolder == juce::File() ? getUserDataFolder() : dataFolder;
        // Each result has its own variable so that the desktop entry is written even when the MIME
        // package fails; a single && expression over both calls would skip it.
        const bool mimeWritten = writeFile(folder.getChildFile("mime/packages").getChildFile(registration.typeName + ".xml"),
                                           createMimePackage(registration));
        const bool entryWritten = writeFile(folder.getChildFile("applications").getChildFile(registration.typeName + ".desktop"),
                                            createDesktopEntry(registration));
        return mimeWritten && entryWritten;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace Calypter::Common
