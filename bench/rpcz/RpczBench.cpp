// Round trip and throughput of blocking calls through a generated stub and an
// rpcz server, side by side with a raw ZeroMQ DEALER/ROUTER echo of the same
// frames on tcp loopback, and with the design's floor: the raw echo plus the
// five in-process hand-offs a call makes, each measured as half an in-process
// DEALER/ROUTER echo in the same run. Prints the ratios at the end, and for
// the large call where its time goes (also timing the serialising and parsing
// of the bodies in the same run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "../../tests/support/FreePorts.h"
#include "RpczBench.rpcz.h"
#include "rpcz/rpcz.h"

namespace {

using zarv::rpcz_bench::BenchMessage;
using Clock = std::chrono::steady_clock;

const size_t kSmallPayload = 100;
const size_t kLargePayload = 128 * 1024;
// In-process hand-offs of one blocking call: caller to broker; on the server
// broker to worker and worker to broker; on the client broker to worker and
// worker to the waiting caller.
const double kHandOffs = 5;

std::string free_tcp_endpoint() {
  return "tcp://127.0.0.1:" + std::to_string(TestSupport::freeTcpPorts());
}

class EchoImpl : public zarv::rpcz_bench::BenchService {
 public:
  void Echo(const BenchMessage& request, rpcz::reply<BenchMessage> response) override {
    response.send(request);
  }
};

// An rpcz server in an application of its own, and a client application
// with a stub to it: two brokers, as two processes would have.
struct RpczPair {
  RpczPair() : endpoint(free_tcp_endpoint()), server_app(options()), server(server_app),
               client_app(options()) {
    server.register_service(&service);
    server.bind(endpoint);
    stub.reset(new zarv::rpcz_bench::BenchService_Stub(client_app.create_rpc_channel(endpoint)));
  }
  static rpcz::application_options options() {
    rpcz::application_options o;
    o.worker_threads = 3;
    return o;
  }
  std::string endpoint;
  rpcz::application server_app;
  EchoImpl service;
  rpcz::server server;
  rpcz::application client_app;
  std::unique_ptr<zarv::rpcz_bench::BenchService_Stub> stub;
};

// A ROUTER echo thread and a DEALER client, each with its own context (on
// tcp), or sharing one (on inproc).
struct RawPair {
  explicit RawPair(const std::string& where)
      : endpoint(where), in_process(endpoint.rfind("inproc:", 0) == 0),
        router(server_context, ZMQ_ROUTER),
        dealer(in_process ? server_context : client_context, ZMQ_DEALER) {
    router.set(zmq::sockopt::linger, 0);
    dealer.set(zmq::sockopt::linger, 0);
    router.bind(endpoint);
    dealer.connect(endpoint);
    echo = std::thread([this] {
      zmq::pollitem_t item = {router.handle(), 0, ZMQ_POLLIN, 0};
      std::vector<zmq::message_t> frames;
      while (!stop) {
        if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0) continue;
        frames.clear();
        do {
          frames.emplace_back();
          (void)router.recv(frames.back());
        } while (frames.back().more());
        for (size_t i = 0; i < frames.size(); ++i) {
          router.send(frames[i], i + 1 < frames.size() ? zmq::send_flags::sndmore
                                                        : zmq::send_flags::none);
        }
      }
    });
  }
  ~RawPair() {
    stop = true;
    echo.join();
  }
  // The frames an rpcz call puts on the wire: delimiter, event id, header,
  // body. On tcp the body is copied into its message, as a raw client would;
  // in process it is sent by reference, as the runtime hands frames on.
  void round_trip(const std::string& header, const std::string& body) {
    static const char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dealer.send(zmq::message_t(), zmq::send_flags::sndmore);
    dealer.send(zmq::buffer(id, 8), zmq::send_flags::sndmore);
    dealer.send(zmq::buffer(header), zmq::send_flags::sndmore);
    if (in_process) {
      // Constant data: ZeroMQ neither copies nor frees it.
      dealer.send(zmq::message_t(const_cast<char*>(body.data()), body.size(), nullptr, nullptr),
                  zmq::send_flags::none);
    } else {
      dealer.send(zmq::buffer(body), zmq::send_flags::none);
    }
    zmq::message_t frame;
    do {
      (void)dealer.recv(frame);
    } while (frame.more());
  }
  std::string endpoint;
  bool in_process;
  zmq::context_t server_context;
  zmq::context_t client_context;
  zmq::socket_t router;
  zmq::socket_t dealer;
  std::atomic<bool> stop{false};
  std::thread echo;
};

struct Stats {
  double median_us = 0;
  double p99_us = 0;
  double bytes_per_second = 0;
};
std::map<std::string, Stats> results;

void record(benchmark::State& state, const std::string& name, std::vector<double>& samples,
            size_t payload) {
  std::sort(samples.begin(), samples.end());
  Stats stats;
  stats.median_us = samples[samples.size() / 2];
  stats.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  double total_us = 0;
  for (double sample : samples) total_us += sample;
  stats.bytes_per_second = payload * samples.size() / (total_us / 1e6);
  results[name] = stats;
  state.counters["median_us"] = stats.median_us;
  state.counters["p99_us"] = stats.p99_us;
  state.counters["MB/s"] = stats.bytes_per_second / 1e6;
  state.SetLabel("counters without raw_: rpcz");
}

BenchMessage make_message(size_t size) {
  BenchMessage message;
  message.set_payload(std::string(size, 'z'));
  return message;
}

std::string request_header() {
  rpcz::rpc_request_header header;
  header.set_service("BenchService");
  header.set_method("Echo");
  return header.SerializeAsString();
}

// The copies a call makes of its bodies beyond the raw echo's: the request
// serialised into its message and parsed on the server, the reply the same
// way back. Returns the microseconds they take here.
double copy_round(const BenchMessage& request, BenchMessage& response) {
  const auto start = Clock::now();
  for (int leg = 0; leg < 2; ++leg) {
    const BenchMessage& from = leg == 0 ? request : response;
    zmq::message_t body(from.ByteSizeLong());
    from.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(body.data()));
    BenchMessage parsed;
    parsed.ParseFromArray(body.data(), static_cast<int>(body.size()));
    benchmark::DoNotOptimize(parsed);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Each iteration makes one raw round trip and one rpcz call, so both see the
// same machine load; the two are timed apart.
void BM_SideBySide(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  RpczPair rpcz_pair;
  RawPair raw_pair(free_tcp_endpoint());
  // Two in-process hand-offs (there and back); a call makes kHandOffs of
  // them beyond the raw echo's path.
  RawPair inproc_pair("inproc://bench-" + std::to_string(payload));
  BenchMessage request = make_message(payload);
  BenchMessage response;
  const std::string header = request_header();
  const std::string body = request.SerializeAsString();
  for (int i = 0; i < 50; ++i) {  // warm up
    rpcz_pair.stub->Echo(request, &response, 5000);
    raw_pair.round_trip(header, body);
    inproc_pair.round_trip(header, body);
  }
  std::vector<double> raw_samples, rpcz_samples, inproc_samples, copy_samples;
  for (auto _ : state) {
    auto start = Clock::now();
    raw_pair.round_trip(header, body);
    auto middle = Clock::now();
    rpcz_pair.stub->Echo(request, &response, 5000);
    auto end = Clock::now();
    inproc_pair.round_trip(header, body);
    const auto copies = Clock::now();
    inproc_samples.push_back(std::chrono::duration<double, std::micro>(copies - end).count());
    copy_samples.push_back(copy_round(request, response));
    raw_samples.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    rpcz_samples.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  record(state, "inproc/" + std::to_string(payload), inproc_samples, payload);
  record(state, "copies/" + std::to_string(payload), copy_samples, payload);
  record(state, "raw/" + std::to_string(payload), raw_samples, payload);
  const Stats raw = results["raw/" + std::to_string(payload)];
  record(state, "rpcz/" + std::to_string(payload), rpcz_samples, payload);
  state.counters["raw_median_us"] = raw.median_us;
  state.counters["raw_p99_us"] = raw.p99_us;
  state.counters["raw_MB/s"] = raw.bytes_per_second / 1e6;
  const Stats inproc = results["inproc/" + std::to_string(payload)];
  state.counters["inproc_median_us"] = inproc.median_us;
  // The floor in the same run: medians for the round trip, means (from the
  // throughput) for the time per call.
  const double floor_median_us = raw.median_us + kHandOffs / 2 * inproc.median_us;
  const double floor_mean_us = payload / raw.bytes_per_second * 1e6 +
                               kHandOffs / 2 * payload / inproc.bytes_per_second * 1e6;
  state.counters["floor_median_us"] = floor_median_us;
  state.counters["rpcz/floor_median"] = results["rpcz/" + std::to_string(payload)].median_us /
                                        floor_median_us;
  state.counters["rpcz/floor_mean"] =
      payload / results["rpcz/" + std::to_string(payload)].bytes_per_second * 1e6 / floor_mean_us;
}

BENCHMARK(BM_SideBySide)->Arg(kSmallPayload)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SideBySide)->Arg(kLargePayload)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// A peer that sends Echo requests as fast as it can and never reads a reply
// (it takes in at most one), while flooding is set.
struct Flooder {
  explicit Flooder(const std::string& endpoint) : socket(context, ZMQ_DEALER) {
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvhwm, 1);
    socket.set(zmq::sockopt::rcvbuf, 4096);
    socket.connect(endpoint);
    const std::string header = request_header();
    const std::string body = make_message(kSmallPayload).SerializeAsString();
    thread = std::thread([this, header, body] {
      uint64_t id = 0;
      while (!stop) {
        if (!flooding) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        ++id;
        socket.send(zmq::message_t(), zmq::send_flags::sndmore);
        socket.send(zmq::buffer(&id, 8), zmq::send_flags::sndmore);
        socket.send(zmq::buffer(header), zmq::send_flags::sndmore);
        socket.send(zmq::buffer(body), zmq::send_flags::none);
        ++sent;
      }
    });
  }
  ~Flooder() {
    stop = true;
    thread.join();
  }
  zmq::context_t context;
  zmq::socket_t socket;
  std::atomic<bool> flooding{false};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::thread thread;
};

// Another client's blocking calls while one peer floods the server, against
// the same calls while it does not: blocks of calls alternate between the two,
// so both see the same machine load.
void BM_UnderFlood(benchmark::State& state) {
  RpczPair pair;
  Flooder flooder(pair.endpoint);
  BenchMessage request = make_message(kSmallPayload);
  BenchMessage response;
  for (int i = 0; i < 50; ++i) pair.stub->Echo(request, &response, 5000);
  const int kBlock = 500;
  std::vector<double> quiet_samples, flood_samples;
  int done = 0;
  for (auto _ : state) {
    const bool flood = (done / kBlock) % 2 == 1;
    if (flood != flooder.flooding) flooder.flooding = flood;
    auto start = Clock::now();
    pair.stub->Echo(request, &response, 5000);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    (flood ? flood_samples : quiet_samples).push_back(us);
    ++done;
  }
  flooder.flooding = false;
  record(state, "quiet", quiet_samples, kSmallPayload);
  record(state, "flood", flood_samples, kSmallPayload);
  state.counters["flood_requests"] = static_cast<double>(flooder.sent.load());
  state.SetLabel("counters: calls during the flood");
}

BENCHMARK(BM_UnderFlood)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string small = std::to_string(kSmallPayload);
  const std::string large = std::to_string(kLargePayload);
  if (results.count("raw/" + small) && results.count("rpcz/" + small)) {
    const Stats& raw = results["raw/" + small];
    const Stats& rpc = results["rpcz/" + small];
    const Stats& inproc = results["inproc/" + small];
    const double floor = raw.median_us + kHandOffs / 2 * inproc.median_us;
    std::printf("\nRound trip, %zu-byte body, tcp loopback (medians):\n", kSmallPayload);
    std::printf("  raw DEALER/ROUTER: %.1f us (p99 %.1f us)\n", raw.median_us, raw.p99_us);
    std::printf("  rpcz blocking call: %.1f us (p99 %.1f us)\n", rpc.median_us, rpc.p99_us);
    std::printf("  inproc DEALER/ROUTER echo: %.1f us\n", inproc.median_us);
    std::printf("  floor, raw + %.1f inproc echoes: %.1f us, %.2fx raw\n", kHandOffs / 2, floor,
                floor / raw.median_us);
    std::printf("  rpcz/raw: %.2fx (goal: at most 1.6x); rpcz/floor: %.2fx (goal: at most 1.15x)\n",
                rpc.median_us / raw.median_us, rpc.median_us / floor);
  }
  if (results.count("raw/" + large) && results.count("rpcz/" + large)) {
    const Stats& raw = results["raw/" + large];
    const Stats& rpc = results["rpcz/" + large];
    const Stats& inproc = results["inproc/" + large];
    const double raw_us = kLargePayload / raw.bytes_per_second * 1e6;
    const double rpcz_us = kLargePayload / rpc.bytes_per_second * 1e6;
    const double inproc_us = kLargePayload / inproc.bytes_per_second * 1e6;
    const double floor_us = raw_us + kHandOffs / 2 * inproc_us;
    std::printf("\nThroughput, 128 KiB per call, tcp loopback (means):\n");
    std::printf("  raw DEALER/ROUTER echo: %.0f MB/s, %.1f us per call\n", raw.bytes_per_second / 1e6,
                raw_us);
    std::printf("  rpcz blocking call:     %.0f MB/s, %.1f us per call\n", rpc.bytes_per_second / 1e6,
                rpcz_us);
    std::printf("  inproc echo: %.1f us; floor, raw + %.1f of them: %.1f us per call, %.2fx raw "
                "throughput\n",
                inproc_us, kHandOffs / 2, floor_us, raw_us / floor_us);
    std::printf("  rpcz/raw throughput: %.2fx (goal: at least 0.75x); rpcz/floor time: %.2fx\n",
                rpc.bytes_per_second / raw.bytes_per_second, rpcz_us / floor_us);
    const double copies_us = kLargePayload / results["copies/" + large].bytes_per_second * 1e6;
    std::printf("  where a call's time goes (means): raw %.1f us, %.1f hand-offs %.1f us, "
                "bodies serialised and parsed both ways %.1f us, the rest %.1f us\n",
                raw_us, kHandOffs, kHandOffs / 2 * inproc_us, copies_us,
                rpcz_us - raw_us - kHandOffs / 2 * inproc_us - copies_us);
  }
  if (results.count("quiet") && results.count("flood")) {
    const Stats& quiet = results["quiet"];
    const Stats& flood = results["flood"];
    std::printf("\nAnother client's call while one peer floods the server, %zu-byte body:\n",
                kSmallPayload);
    std::printf("  no flood: median %.1f us, p99 %.1f us\n", quiet.median_us, quiet.p99_us);
    std::printf("  flood:    median %.1f us, p99 %.1f us\n", flood.median_us, flood.p99_us);
    std::printf("  ratio flood/no flood: median %.2fx, p99 %.2fx\n", flood.median_us / quiet.median_us,
                flood.p99_us / quiet.p99_us);
  }
  return 0;
}
