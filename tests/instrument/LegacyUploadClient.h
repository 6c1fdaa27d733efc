#pragma once
// The sender's side of the legacy PCM upload over TCP, and the earlier
// workstation's records it sends, for tests.
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace LegacyUpload
{

/** The old sender's side: one command line per send, one reply line read at a time. */
class LegacyClient
{
public:
    explicit LegacyClient(int port) : socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)))
    {
        socket.setReceiveTimeout(Poco::Timespan(20, 0));
        socket.setNoDelay(true);
    }

    /** The line with CR LF, then its reply. */
    std::string command(const std::string& line)
    {
        sendRaw(line + "\r\n");
        return reply();
    }
    void sendRaw(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
            sent += static_cast<size_t>(socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent)));
    }
    void sendRaw(const std::vector<uint8_t>& bytes) { sendRaw(std::string(bytes.begin(), bytes.end())); }
    /** The next reply without its CR LF; "" when the server closed first. */
    std::string reply()
    {
        for (;;)
        {
            const size_t end = pending.find("\r\n");
            if (end != std::string::npos)
            {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return line;
            }
            char buffer[256];
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                return pending.empty() ? std::string() : "unterminated: " + pending;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    /** The command, its "200 OK", the payload, then the second reply (or
        the first when it is not "200 OK"). */
    std::string write(const std::string& line, const std::vector<uint8_t>& payload)
    {
        const std::string accepted = command(line);
        if (accepted != "200 OK")
            return accepted;
        sendRaw(payload);
        return reply();
    }
    /** Whether the server closed the connection with nothing more to say. */
    bool closedByServer() { return reply().empty(); }

private:
    Poco::Net::StreamSocket socket;
    std::string pending;
};

inline void putBe16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

inline void putBe32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

inline void putName(std::vector<uint8_t>& out, size_t at, const std::string& name)
{
    std::string padded = name;
    padded.resize(24, ' ');
    std::memcpy(out.data() + at, padded.data(), 24);
}

/** Flags of a sample record. */
constexpr uint8_t oneShotFlag = 0x02;

/** Mono 16-bit samples of frames frames at dataOffset of image 0 (a loop
    over all of them unless flags say one-shot). */
inline std::vector<uint8_t> sampleRecord(uint32_t frames, uint32_t dataOffset, uint8_t channels = 1, uint8_t flags = 0)
{
    std::vector<uint8_t> r(86, 0);
    putBe32(r, 0, 44100);
    r[5] = flags;
    r[6] = channels;
    r[7] = 2;
    putBe32(r, 20, frames);
    putBe32(r, 60, dataOffset);
    putBe16(r, 84, 0xFFFF);
    return r;
}

inline std::vector<uint8_t> zoneRecord(uint16_t sample)
{
    std::vector<uint8_t> r(22, 0);
    putBe16(r, 0, sample);
    r[3] = 127;
    r[4] = 60;
    r[8] = 99; // level 100 %
    r[21] = 99;
    return r;
}

inline std::vector<uint8_t> multiSampleRecord(uint16_t firstZone, uint8_t zones, const std::string& name)
{
    std::vector<uint8_t> r(28, 0);
    putBe16(r, 0, firstZone);
    r[2] = zones;
    putName(r, 4, name);
    return r;
}

inline std::vector<uint8_t> drumRecord(uint16_t sample, const std::string& name)
{
    std::vector<uint8_t> r(28, 0);
    putBe16(r, 0, sample);
    putName(r, 4, name);
    return r;
}

inline std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace LegacyUpload
