/*
 * Stands up an echo server, and a client for it, inside one test process. The fixture's
 * constructor registers the handler, binds the endpoint and only then opens the stub's channel to
 * it, all on one application, so a call made through the stub is answered by the same runtime. The
 * endpoint helpers give each fixture its own address.
 */
#include "TestServer.h"
#include "../support/FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace rpcz_test {

void EchoService::Echo(const zarv::rpcz_test::EchoRequest& request,
                       rpcz::reply<zarv::rpcz_test::EchoResponse> response) {
  // Counted before the delay, so a test polling the counter can tell that a slow call has started.
  ++echo_calls;
  if (request.delay_ms() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(request.delay_ms()));
  }
  zarv::rpcz_test::EchoResponse answer;
  answer.set_text(request.text());
  answer.set_payload(request.payload());
  response.send(answer);
}

std::string free_tcp_endpoint() {
  return "tcp://127.0.0.1:" + std::to_string(TestSupport::freeTcpPorts());
}

std::string unique_inproc_endpoint() {
  static std::atomic<int> counter{0};
  return "inproc://rpcz-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

rpcz::application_options options_with_workers(int worker_threads) {
  rpcz::application_options options;
  options.worker_threads = worker_threads;
  return options;
}

EchoFixture::EchoFixture(const std::string& endpoint_, int worker_threads)
    : endpoint(endpoint_), app(options_with_workers(worker_threads)), server(app) {
  server.register_service(&service);
  server.bind(endpoint);
  stub.reset(new zarv::rpcz_test::TestService_Stub(app.create_rpc_channel(endpoint)));
}

EchoFixture::~EchoFixture() { stub.reset(); }

}  // namespace rpcz_test
