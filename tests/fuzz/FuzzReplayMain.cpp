// The main of a fuzz target in the normal build: runs the target once on
// every input named on the command line (files, or folders whose files are
// taken in name order). A libFuzzer build links libFuzzer's own main instead.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target that does not define it still links; its address is then null, which main
// tests before calling.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace
{

// Gives false when stat fails, so a mistyped path is treated as a file and ends in the "cannot
// read" message. stat follows links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> filesOf(const std::string& folder)
{
    // Stays empty when the folder can't be opened. Subfolders are skipped, not descended into.
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && !isFolder(folder + "/" + name))
                files.push_back(folder + "/" + name);
        }
        ::closedir(dir);
    }
    // readdir returns entries in no fixed order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the arguments are read, because the target may change argc and argv.
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (isFolder(arg))
        {
            const std::vector<std::string> files = filesOf(arg);
            inputs.insert(inputs.end(), files.begin(), files.end());
        }
        else
            inputs.push_back(arg);
    }
    // Also reached when the named folders hold no files, so an empty corpus does not pass as
    // success.
    if (inputs.empty())
    {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...  (no input found)\n", argv[0]);
        return 2;
    }
    for (const std::string& path : inputs)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
        // Flushed before the target runs, so that the name of the input is visible if the target
        // aborts.
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
