#pragma once

#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZarvTest
{

/** A small HTTP server on 127.0.0.1 (a port the system picks) with answers
    set per path. Answers for paths that were not set are 404. Handlers run on
    the server's own threads. */
class LocalHttpServer
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
        /** How the body's length is announced. */
        enum class Length
        {
            announced, // Content-Length: size of body
            none,      // no length; the connection's end ends the body
            tooLong    // announces announcedLength, sends body, then closes
        } length = Length::announced;
        long long announcedLength = 0;
        /** Location header (for redirects). */
        std::string location;
        /** A slow body: written in pieces of this many bytes, each after
            pieceDelayMs; 0 writes it at once. */
        int pieceBytes = 0;
        int pieceDelayMs = 0;
    };

    struct Request
    {
        std::string uri;
        std::string accept;
    };

    LocalHttpServer();
    ~LocalHttpServer();

    void setAnswer(const std::string& path, Answer answer);
    /** A 200 answer with the body and its length. */
    void setBody(const std::string& path, std::string body);
    /** An answer with the status and a short body. */
    void setStatus(const std::string& path, int status);
    /** A 302 answer to another path of this server. */
    void setRedirect(const std::string& path, const std::string& toPath);

    /** "http://127.0.0.1:<port>" followed by the path. */
    std::string url(const std::string& path) const;
    int port() const { return serverPort; }

    /** The requests received so far, in order. */
    std::vector<Request> getRequests() const;

private:
    class Handler;
    class Factory;
    /** Shared with the handlers, which Poco may still run after this
        object is gone. */
    struct State;

    std::shared_ptr<State> state;
    int serverPort = 0;
    /** The connections' threads; they end with the server (Poco's default
        pool would keep them for the rest of the process). */
    Poco::ThreadPool threads{1, 8};
    std::unique_ptr<Poco::Net::HTTPServer> server;
};

} // namespace ZarvTest
