// The stubs generated for the system's own schema, against a server whose
// client service overrides only IdentifyServer.
#include <gtest/gtest.h>

#include "API/Message/ClientMessages.rpcz.h"
#include "TestServer.h"

using namespace ZarvProtocolMessage;

namespace {

class IdentifyOnly : public ClientService {
 public:
  // The one override; calls to the other methods end up in the generated base class, which answers
  // them with an error.
  void IdentifyServer(const ClientIdentifyServerRequest&,
                      rpcz::reply<ClientIdentifyServerResponse> response) override {
    ClientIdentifyServerResponse answer;
    answer.set_api_name("Calypter Development");
    answer.set_api_version(1);
    response.send(answer);
  }
};

}  // namespace

TEST(ClientServiceStub, OverriddenMethodAnswersAndTheRestAreUnimplemented) {
  const std::string endpoint = rpcz_test::free_tcp_endpoint();
  rpcz::application app(rpcz_test::options_with_workers(3));
  IdentifyOnly service;
  rpcz::server server(app);
  server.register_service(&service);
  server.bind(endpoint);
  ClientService_Stub stub(app.create_rpc_channel(endpoint));

  ClientIdentifyServerResponse identity;
  // The blocking form throws rpc_error when the call fails, so getting past this line already
  // means OK within the 1000 ms.
  stub.IdentifyServer(ClientIdentifyServerRequest(), &identity, 1000);
  EXPECT_EQ("Calypter Development", identity.api_name());
  EXPECT_EQ(1, identity.api_version());

  ClientPingResponse pong;
  try {
    stub.Ping(ClientPingRequest(), &pong, 1000);
    FAIL();
  } catch (const rpcz::rpc_error& error) {
    EXPECT_EQ(rpcz::status::APPLICATION_ERROR, error.get_status());
    // The server knows the service but the method is not overridden: the base replies with -5 and
    // a text naming the method.
    EXPECT_EQ(-5, error.get_application_error_code());
    EXPECT_EQ("Method Ping() not implemented.", error.get_error_message());
  }
  CheckpointResponse checkpoint;
  try {
    stub.Checkpoint(CheckpointRequest(), &checkpoint, 1000);
    FAIL();
  } catch (const rpcz::rpc_error& error) {
    // A second method shows that the name in the text follows the method called.
    EXPECT_EQ("Method Checkpoint() not implemented.", error.get_error_message());
  }
  EXPECT_EQ("ClientService", ClientService::descriptor()->name());
  // Counts the methods declared in the schema, overridden or not, so adding one there changes this
  // number.
  EXPECT_EQ(7, ClientService::descriptor()->method_count());
}
