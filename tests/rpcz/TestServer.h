#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "RpczTest.rpcz.h"
#include "rpcz/rpcz.h"

namespace rpcz_test {

// Echo answers with the request's text and payload, after delay_ms when set;
// Ping is left to the generated default.
class EchoService : public zarv::rpcz_test::TestService {
 public:
  void Echo(const zarv::rpcz_test::EchoRequest& request,
            rpcz::reply<zarv::rpcz_test::EchoResponse> response) override;

  std::atomic<int> echo_calls{0};
};

// A TCP endpoint on 127.0.0.1 with a port that the OS just handed out.
std::string free_tcp_endpoint();

// A unique in-process endpoint.
std::string unique_inproc_endpoint();

// An application with a server serving EchoService on one endpoint, and a
// client channel and stub to it.
struct EchoFixture {
  explicit EchoFixture(const std::string& endpoint, int worker_threads = 3);
  ~EchoFixture();

  std::string endpoint;
  rpcz::application app;
  EchoService service;
  rpcz::server server;
  std::unique_ptr<zarv::rpcz_test::TestService_Stub> stub;
};

rpcz::application_options options_with_workers(int worker_threads);

}  // namespace rpcz_test
