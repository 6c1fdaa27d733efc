// The check of an unpacked updater folder against its install.info, on any
// install.info text. The folder holds two payload files, a link to one of
// them and a file in a subfolder; the input is written as install.info each
// run. A folder that passes names only files that are there, each counted
// once: its total is the size of a set of them, and it has a version.
#include "FileSystem/UpdaterFolderCheck.h"

#include "../support/TempFolder.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

class QuietProgress : public ProgressUpdater
{
public:
    void setProgress(float) override {}
};

struct Folder
{
    Folder() : folder("zarv-fuzz-install", true)
    {
        const std::vector<std::string> payloads{"payload a", std::string(200000, 'b')};
        folder.write("a.bin", payloads[0]);
        folder.write("b.bin", payloads[1]);
        folder.write("sub/c.bin", "c");
        if (::symlink((folder.path + "/a.bin").c_str(), (folder.path + "/link.bin").c_str()) != 0)
            std::abort();
        // Every set of a.bin, b.bin and link.bin.
        const std::uint64_t sizes[] = {payloads[0].size(), payloads[1].size(), payloads[0].size()};
        for (unsigned set = 1; set < 8; ++set)
        {
            std::uint64_t sum = 0;
            for (unsigned i = 0; i < 3; ++i)
                sum += (set >> i & 1) != 0 ? sizes[i] : 0;
            totals.insert(sum);
        }
    }

    TestSupport::TempFolder folder;
    std::set<std::uint64_t> totals;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Folder files;
    files.folder.write("install.info", std::string(reinterpret_cast<const char*>(data), size));

    std::string version;
    std::int32_t timeEstimate = 0;
    QuietProgress progress;
    const std::uint64_t total = checkUpdaterFolder(Poco::Path(files.folder.path + "/"), version, timeEstimate,
                                                   progress, 0);
    if (total != 0 && (files.totals.count(total) == 0 || version.empty() || timeEstimate == 0))
    {
        std::fprintf(stderr, "install.info passed with a total of %llu bytes, version \"%s\"\n",
                     static_cast<unsigned long long>(total), version.c_str());
        std::abort();
    }
    return 0;
}
