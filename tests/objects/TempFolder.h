/*
 * Gives a test its own directory on disk, plus helpers that read, write and probe files by full
 * path. The directory is there from construction until destruction, so paths built from it are
 * usable only while the folder object lives.
 */
#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <iterator>
#include <string>

namespace ObjectsTest
{

/** A fresh folder, removed with everything in it at the end of the test. */
class TempFolder
{
public:
    TempFolder() : folder(Poco::TemporaryFile::tempName()) { Poco::File(folder).createDirectories(); }
    ~TempFolder()
    {
        try
        {
            // An exception that left a destructor would end the program, so a failed removal is
            // swallowed.
            Poco::File(folder).remove(true);
        }
        catch (...)
        {
        }
    }

    std::string path(const std::string& name) const { return Poco::Path(folder).append(name).toString(); }

private:
    std::string folder;
};

inline std::string readFile(const std::string& path)
{
    // Binary mode keeps line ends untouched; an unopenable file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string& path)
{
    return Poco::File(path).exists();
}

} // namespace ObjectsTest
