/*
 * Runs an HTTP server inside the test process that serves preset answers and logs what was asked
 * for. The constructor binds a loopback socket and starts Poco's server, whose factory makes a
 * handler per request. A handler logs the request, copies the answer stored for its path and
 * writes it, in delayed pieces if asked. Test code and handler threads share State, whose answers
 * and log are guarded by one mutex. Destruction sets a stop flag, wakes delayed writers and waits
 * for the connections before joining the pool.
 */
#include "LocalHttpServer.h"

#include "../support/WaitFor.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace ZarvTest
{

struct LocalHttpServer::State
{
    // Copies the answer out under the lock, so a slow body is sent without holding it and a later
    // setAnswer doesn't alter one in progress. For an unknown path the caller's answer is left
    // untouched.
    bool findAnswer(const std::string& path, Answer& answer) const
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = answers.find(path);
        if (found == answers.end())
            return false;
        answer = found->second;
        return true;
    }

    void record(Request request)
    {
        const std::lock_guard<std::mutex> guard(lock);
        requests.push_back(std::move(request));
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    /** Waits before a piece of a slow body; false when the server stops. */
    bool pause(int ms)
    {
        // The wait releases the lock, so other handlers and the test can go on meanwhile. The
        // predicate covers spurious wakeups and a stop that came before the wait.
        std::unique_lock<std::mutex> guard(lock);
        return ! stopped.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
    }

    mutable std::mutex lock;
    std::condition_variable stopped;
    std::map<std::string, Answer> answers;
    std::vector<Request> requests;
    // Atomic because the write loop reads it without the lock.
    std::atomic<bool> stopping { false };
    int port = 0;
};

class LocalHttpServer::Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(std::shared_ptr<State> s) : server(std::move(s)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        // Logged before the lookup, so requests answered with 404 count too. The log keeps the
        // full URI, while the lookup uses the path alone: "/a?x=1" is logged whole and answered as
        // "/a".
        server->record({ request.getURI(), request.get("Accept", "") });
        Answer answer;
        if (! server->findAnswer(Poco::URI(request.getURI()).getPath(), answer))
        {
            answer.status = 404;
            answer.body = "not found";
        }

        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
        response.setContentType("application/octet-stream");
        if (! answer.location.empty())
            response.set("Location", server->url(answer.location));
        switch (answer.length)
        {
            case Answer::Length::announced:
                response.setContentLength64(static_cast<Poco::Int64>(answer.body.size()));
                break;
            case Answer::Length::none:
                // With neither a length nor chunks, closing the connection is the one end mark
                // left, so keep-alive must be off.
                response.setChunkedTransferEncoding(false);
                response.setKeepAlive(false);
                break;
            case Answer::Length::tooLong:
                response.setContentLength64(answer.announcedLength);
                response.setKeepAlive(false);
                break;
        }

        try
        {
            std::ostream& out = response.send();
            // With pieceBytes 4, a 10-byte body goes out as 4, 4 and 2 bytes. With 0 the piece is
            // the whole body; an empty body skips the loop, so a step of 0 can't spin.
            const size_t piece = answer.pieceBytes > 0 ? static_cast<size_t>(answer.pieceBytes) : answer.body.size();
            for (size_t offset = 0; offset < answer.body.size() && ! server->stopping; offset += piece)
            {
                if (answer.pieceDelayMs > 0 && ! server->pause(answer.pieceDelayMs))
                    break;
                out.write(answer.body.data() + offset,
                          static_cast<std::streamsize>(std::min(piece, answer.body.size() - offset)));
                // Pushes the piece out now; left in the stream's buffer, the pieces would arrive
                // together and the delay would not show.
                out.flush();
                if (! out)
                    break; // the client went away
            }
        }
        catch (const std::exception&)
        {
            // The client closed the connection.
        }
    }

private:
    const std::shared_ptr<State> server;
};

class LocalHttpServer::Factory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit Factory(std::shared_ptr<State> s) : server(std::move(s)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(server);
    }

private:
    const std::shared_ptr<State> server;
};

LocalHttpServer::LocalHttpServer() : state(std::make_shared<State>())
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    serverPort = socket.address().port();
    // Stored before start(), so handlers can read it without the lock when they build redirect
    // URLs.
    state->port = serverPort;
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(8);
    params->setKeepAlive(false);
    // Poco takes over the factory and the parameters, so neither is deleted here.
    server = std::make_unique<Poco::Net::HTTPServer>(new Factory(state), threads, socket, params);
    server->start();
}

LocalHttpServer::~LocalHttpServer()
{
    {
        // Set under the lock: otherwise a handler could see the flag unset, miss the notification
        // and sleep out its whole delay.
        const std::lock_guard<std::mutex> guard(state->lock);
        state->stopping = true;
    }
    state->stopped.notify_all();
    server->stopAll(true);
    // The connections run on Poco's pool threads, which outlive the server:
    // a slow answer still being written would otherwise run on into the next
    // test, or into the end of the process.
    TestSupport::waitFor([this] { return server->currentConnections() == 0; }, 10000);
    server.reset();
    threads.joinAll();
}

void LocalHttpServer::setAnswer(const std::string& path, Answer answer)
{
    const std::lock_guard<std::mutex> guard(state->lock);
    state->answers[path] = std::move(answer);
}

void LocalHttpServer::setBody(const std::string& path, std::string body)
{
    Answer answer;
    answer.body = std::move(body);
    setAnswer(path, std::move(answer));
}

void LocalHttpServer::setStatus(const std::string& path, int status)
{
    Answer answer;
    answer.status = status;
    answer.body = "status " + std::to_string(status);
    setAnswer(path, std::move(answer));
}

void LocalHttpServer::setRedirect(const std::string& path, const std::string& toPath)
{
    Answer answer;
    answer.status = 302;
    answer.location = toPath;
    setAnswer(path, std::move(answer));
}

std::string LocalHttpServer::url(const std::string& path) const
{
    return state->url(path);
}

std::vector<LocalHttpServer::Request> LocalHttpServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return state->requests;
}

} // namespace ZarvTest
