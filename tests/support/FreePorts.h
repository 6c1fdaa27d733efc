#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>

namespace TestSupport
{

/** True when a TCP socket can be bound to port on every interface. */
inline bool tcpPortIsFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

/** Claims port for the rest of this process against every other caller of
    freeTcpPorts on the machine: an exclusive lock on a file named after it,
    held until the process ends (the descriptor is kept open on purpose). */
inline bool claimTcpPort(int port)
{
    const std::string folder = "/tmp/zarv-test-ports";
    ::mkdir(folder.c_str(), 01777);
    const std::string path = folder + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return true; // no shared folder: the bind check alone decides
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(fd);
    return false;
}

/** The first of count consecutive TCP ports that are free now.

    Chosen at random below the kernel's ephemeral range (32768 and up), so
    that no outgoing connection of a test running beside this one can take
    the port between this check and the test's own bind, and claimed so that
    no other test process (nor this one again) is given it while this one
    runs. */
inline int freeTcpPorts(int count = 1)
{
    static thread_local std::minstd_rand random { std::random_device {}() };
    constexpr int first = 20000;
    constexpr int last = 32000;
    std::uniform_int_distribution<int> pick(first, last - count);
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const int port = pick(random);
        bool free = true;
        for (int i = 0; i < count && free; ++i)
            free = tcpPortIsFree(port + i) && claimTcpPort(port + i);
        if (free)
            return port;
    }
    throw std::runtime_error("no free TCP port below the ephemeral range");
}

} // namespace TestSupport
