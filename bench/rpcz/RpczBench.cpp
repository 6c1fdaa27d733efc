// Round trip and throughput of blocking calls through a generated stub and an
// rpcz server, side by side with a raw ZeroMQ DEALER/ROUTER echo of the same
// frames on tcp loopback, and with the design's floor: the raw echo plus the
// five in-process hand-offs a call makes, each measured as half an in-process
// DEALER/ROUTER echo in the same run. Prints the ratios at the end, and where
// a call's time goes: for the large call the hand-offs and the copies of the
// bodies; for the small call also its two legs (timed from the service), the
// hand-off to the waiting caller (a futex, timed as half a sync_event ping-
// pong), the heap allocations and the thread wake-ups per call.
#include "BenchGoal.h"

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "../../tests/support/FreePorts.h"
#include "RpczBench.rpcz.h"
#include "rpcz/rpcz.h"

// Every heap allocation of the process, from every thread (the runtime's own,
// ZeroMQ's and protobuf's included): the benchmark's malloc stands in front of
// the C library's and counts.
extern "C" void* __libc_malloc(size_t size);
namespace {
std::atomic<uint64_t> malloc_calls{0};
}  // namespace
extern "C" void* malloc(size_t size) {
  malloc_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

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

// Notes when a request reaches it and when its reply has been handed on, so
// that a call splits into its request leg, the service and its reply leg.
class EchoImpl : public zarv::rpcz_bench::BenchService {
 public:
  void Echo(const BenchMessage& request, rpcz::reply<BenchMessage> response) override {
    reached.store(Clock::now(), std::memory_order_relaxed);
    response.send(request);
    replied.store(Clock::now(), std::memory_order_relaxed);
  }
  std::atomic<Clock::time_point> reached{};
  std::atomic<Clock::time_point> replied{};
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
          if (frames.size() == 1) received.store(Clock::now(), std::memory_order_relaxed);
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
  // When the echo thread took in the last request's first frame.
  std::atomic<Clock::time_point> received{};
  std::thread echo;
};

// The hand-off from a worker to the caller waiting in rpc::wait(): one
// sync_event signalled by one thread and waited on by another. A round trip
// is two of them; the events of each round trip are fresh, as a call's are.
struct EventPair {
  explicit EventPair(size_t rounds) : there(rounds), back(rounds) {
    for (auto& event : there) event.reset(new rpcz::sync_event);
    for (auto& event : back) event.reset(new rpcz::sync_event);
    echo = std::thread([this] {
      for (size_t i = 0; i < there.size(); ++i) {
        there[i]->wait();
        woken.store(Clock::now(), std::memory_order_relaxed);
        back[i]->signal();
      }
    });
  }
  ~EventPair() {
    while (next < there.size()) round_trip();
    echo.join();
  }
  void round_trip() {
    there[next]->signal();
    back[next]->wait();
    ++next;
  }
  std::vector<std::unique_ptr<rpcz::sync_event>> there, back;
  size_t next = 0;
  std::atomic<Clock::time_point> woken{};  // when the echo thread last woke
  std::thread echo;
};

// The times the threads of this process went to sleep and were woken again
// (their voluntary context switches), summed over all of them.
uint64_t process_wake_ups() {
  uint64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  closedir(tasks);
  return total;
}

// Per call of `run`, done `count` times alone (nothing else in the process
// busy): the heap allocations and the thread wake-ups it costs.
struct Counts {
  double allocations = 0;
  double wake_ups = 0;
};
template <typename Run>
Counts count_per_call(int count, Run run) {
  const uint64_t wakes = process_wake_ups();
  const uint64_t allocs = malloc_calls.load();
  for (int i = 0; i < count; ++i) run();
  Counts counts;
  counts.allocations = double(malloc_calls.load() - allocs) / count;
  counts.wake_ups = double(process_wake_ups() - wakes) / count;
  return counts;
}
std::map<std::string, Counts> counts;

// Microseconds one malloc and free of a small block take here, in one thread.
double malloc_free_us() {
  const int kBlocks = 100000;
  std::vector<void*> blocks(64);
  const auto start = Clock::now();
  for (int i = 0; i < kBlocks; i += 64) {
    for (auto& block : blocks) block = std::malloc(96);
    for (void* block : blocks) std::free(block);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBlocks;
}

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
  EventPair event_pair(static_cast<size_t>(state.max_iterations) + 50);
  BenchMessage request = make_message(payload);
  BenchMessage response;
  const std::string header = request_header();
  const std::string body = request.SerializeAsString();
  for (int i = 0; i < 50; ++i) {  // warm up
    rpcz_pair.stub->Echo(request, &response, 5000);
    raw_pair.round_trip(header, body);
    inproc_pair.round_trip(header, body);
    event_pair.round_trip();
  }
  std::vector<double> raw_samples, rpcz_samples, inproc_samples, copy_samples, event_samples;
  std::vector<double> request_leg_samples, service_samples, reply_leg_samples;
  // One-way hand-offs: to a thread asleep since the last iteration (cold),
  // and back to the one that went to sleep just before (warm).
  std::vector<double> inproc_cold_samples, inproc_warm_samples, event_cold_samples;
  const auto us = [](Clock::duration span) {
    return std::chrono::duration<double, std::micro>(span).count();
  };
  for (auto _ : state) {
    auto start = Clock::now();
    raw_pair.round_trip(header, body);
    auto middle = Clock::now();
    rpcz_pair.stub->Echo(request, &response, 5000);
    auto end = Clock::now();
    inproc_pair.round_trip(header, body);
    const auto copies = Clock::now();
    inproc_samples.push_back(std::chrono::duration<double, std::micro>(copies - end).count());
    const Clock::time_point echoed = inproc_pair.received.load(std::memory_order_relaxed);
    inproc_cold_samples.push_back(us(echoed - end));
    inproc_warm_samples.push_back(us(copies - echoed));
    copy_samples.push_back(copy_round(request, response));
    const Clock::time_point reached = rpcz_pair.service.reached.load(std::memory_order_relaxed);
    const Clock::time_point replied = rpcz_pair.service.replied.load(std::memory_order_relaxed);
    request_leg_samples.push_back(us(reached - middle));
    service_samples.push_back(us(replied - reached));
    reply_leg_samples.push_back(us(end - replied));
    const auto event_start = Clock::now();
    event_pair.round_trip();
    event_samples.push_back(us(Clock::now() - event_start));
    event_cold_samples.push_back(us(event_pair.woken.load(std::memory_order_relaxed) - event_start));
    raw_samples.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    rpcz_samples.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  const std::string size = std::to_string(payload);
  record(state, "request_leg/" + size, request_leg_samples, payload);
  record(state, "service/" + size, service_samples, payload);
  record(state, "reply_leg/" + size, reply_leg_samples, payload);
  record(state, "event/" + size, event_samples, payload);
  record(state, "inproc_cold/" + size, inproc_cold_samples, payload);
  record(state, "inproc_warm/" + size, inproc_warm_samples, payload);
  record(state, "event_cold/" + size, event_cold_samples, payload);
  counts["rpcz/" + size] =
      count_per_call(1000, [&] { rpcz_pair.stub->Echo(request, &response, 5000); });
  counts["raw/" + size] = count_per_call(1000, [&] { raw_pair.round_trip(header, body); });
  counts["inproc/" + size] = count_per_call(1000, [&] { inproc_pair.round_trip(header, body); });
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
    ZarvBench::reportGoal("rpcz_round_trip/raw", rpc.median_us / raw.median_us, "<=", 1.6);
    ZarvBench::reportGoal("rpcz_round_trip/floor", rpc.median_us / floor, "<=", 1.15);
    // Four hand-offs go through in-process ZeroMQ sockets: three wake a
    // thread asleep since the previous call (caller to client broker, server
    // broker to worker, client broker to worker), one the server broker that
    // went to sleep just after handing the request on. The fifth wakes the
    // caller, asleep since it made the call, through its sync_event.
    const double zmq_cold = results["inproc_cold/" + small].median_us;
    const double zmq_warm = results["inproc_warm/" + small].median_us;
    const double event_hop = results["event_cold/" + small].median_us;
    const double hand_offs = 3 * zmq_cold + zmq_warm + event_hop;
    const double copies = results["copies/" + small].median_us;
    const Counts& rpcz_counts = counts["rpcz/" + small];
    const Counts& raw_counts = counts["raw/" + small];
    const double malloc_us = malloc_free_us();
    const double allocations = (rpcz_counts.allocations - raw_counts.allocations) * malloc_us;
    std::printf("  where a call's time goes (medians):\n");
    std::printf("    raw round trip %.1f us\n", raw.median_us);
    std::printf("    request leg, caller to service: %.1f us (raw/2 + %.1f: caller to client broker, "
                "server broker to worker)\n",
                results["request_leg/" + small].median_us,
                results["request_leg/" + small].median_us - raw.median_us / 2);
    std::printf("    service, request parsed to reply handed on: %.1f us\n",
                results["service/" + small].median_us);
    std::printf("    reply leg, service to caller: %.1f us (raw/2 + %.1f: worker to server broker, "
                "client broker to worker, worker to caller)\n",
                results["reply_leg/" + small].median_us,
                results["reply_leg/" + small].median_us - raw.median_us / 2);
    std::printf("    hand-offs %.1f us: through in-process sockets 3 to a thread asleep since the "
                "last call at %.1f us and 1 to one asleep briefly at %.1f us (the floor takes "
                "%.1f for each); to the waiting caller through its event %.1f us\n",
                hand_offs, zmq_cold, zmq_warm, inproc.median_us / 2, event_hop);
    std::printf("    bodies serialised and parsed both ways %.1f us\n", copies);
    std::printf("    heap allocations %.1f per call (raw %.1f), the extra ones about %.1f us at "
                "%.3f us each\n",
                rpcz_counts.allocations, raw_counts.allocations, allocations, malloc_us);
    std::printf("    thread wake-ups per call: rpcz %.1f, raw %.1f, inproc echo %.1f\n",
                rpcz_counts.wake_ups, raw_counts.wake_ups, counts["inproc/" + small].wake_ups);
    // The service's span holds the reply's serialising, also counted in the
    // copies (well under a microsecond for this body).
    std::printf("    the rest, the brokers' and workers' own work: %.1f us\n",
                rpc.median_us - raw.median_us - hand_offs - results["service/" + small].median_us -
                    copies - allocations);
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
    ZarvBench::reportGoal("rpcz_throughput/raw", rpc.bytes_per_second / raw.bytes_per_second, ">=", 0.75);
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
