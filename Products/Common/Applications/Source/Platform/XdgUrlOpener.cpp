/*
 * Checks the address's scheme, then starts the opener program in a session of its own through two
 * forks. The caller waits only for the short-lived intermediate child, whose exit status becomes
 * the result.
 */
#include "Platform/XdgUrlOpener.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Calypter::Common
{

bool XdgUrlOpener::open(const juce::String& url)
{
    const juce::URL parsed(url);
    const auto scheme = parsed.getScheme();
    if (scheme != "http" && scheme != "https")
        return false;

    const char* configured = std::getenv("ZARV_URL_OPENER");
    const std::string program = configured != nullptr && *configured != 0 ? configured : "xdg-open";
    const std::string address = url.toStdString();
    // Built before the fork: in a process with several threads, allocating in the child could
    // block on a heap lock that another thread held.
    char* const argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>(address.c_str()), nullptr };

    // Fork twice: the intermediate child exits at once and is reaped here, the
    // opener itself is adopted by init.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        setsid();
        const pid_t opener = fork();
        if (opener == 0)
        {
            execvp(argv[0], argv);
            _exit(127);
        }
        _exit(opener < 0 ? 1 : 0);
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // Status 0 from the intermediate child means that the second fork succeeded.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Calypter::Common
