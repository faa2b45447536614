// The bus server against a raw client that speaks the wire protocol byte for byte.
#include "hidlib/bus_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/hidlib/bus_client.h"
#include "tests/hidlib/recording_peer.h"

using namespace hidbus;

namespace {

// The process ID keeps test programs that run side by side off each other's sockets. The whole
// path has to fit into sun_path, so names stay short.
std::string socket_path(const char* name) {
  return ::testing::TempDir() + "bus-" + name + "-" + std::to_string(::getpid());
}

// product stays unset, so tests can tell an absent string from an empty one.
DeviceInfo sample_info(uint16_t pid, bool read_write = true) {
  DeviceInfo info;
  info.vendor_id = 0x1234;
  info.product_id = pid;
  info.release = 0x0102;
  info.read_write = read_write;
  info.manufacturer = "QORA-T";
  info.serial = "S1";
  info.report_descriptor = {0x06, 0x00, 0xFF};
  return info;
}

// Access 1 asks to read and write, 0 only to query. The body is five bytes, so the two-byte open
// in the garbage test is too short.
std::vector<uint8_t> open_body(uint32_t id, uint8_t access) {
  BodyWriter w;
  w.u32(id).u8(access);
  return w.data();
}

// Gives the first body byte, the status. EXPECT does not stop the test, so a missing or empty
// message is caught before it is read and yields 0xFF, which no caller expects.
uint8_t status_of(const std::optional<Message>& m, MsgType expected) {
  EXPECT_TRUE(m.has_value());
  if (!m) return 0xFF;
  EXPECT_EQ(m->type, expected);
  EXPECT_FALSE(m->body.empty());
  return m->body.empty() ? 0xFF : m->body[0];
}

// Waits up to 10 s for a state that the server's own thread may reach later. The condition is
// tried before the deadline, so it runs at least once.
template <typename Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(BusServer, EnumerationListsDevicesInOrderWithTheirIdentity) {
  BusServer server(socket_path("enum"));
  const uint32_t a = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
  const uint32_t b = server.add_device(sample_info(2, false), std::make_shared<RecordingPeer>());
  EXPECT_NE(a, b);
  RawBusClient client(server.socket_path());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(MsgType::enumerate));
  std::vector<DeviceRecord> seen;
  // Ends at the first message that is not a device record and takes that message, END, off the
  // stream; the receive() at the bottom therefore sees what comes after END.
  for (auto m = client.receive(); m && m->type == MsgType::device; m = client.receive()) {
    auto rec = decode_device(m->body);
    ASSERT_TRUE(rec.has_value());
    seen.push_back(*rec);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, a);
  EXPECT_EQ(seen[1].id, b);
  EXPECT_EQ(seen[1].info.product_id, 2);
  EXPECT_FALSE(seen[1].info.read_write);
  EXPECT_EQ(seen[0].info.manufacturer, "QORA-T");
  EXPECT_FALSE(seen[0].info.product.has_value());
  EXPECT_EQ(seen[0].info.serial, "S1");
  EXPECT_EQ(seen[0].info.report_descriptor, (std::vector<uint8_t>{0x06, 0x00, 0xFF}));
  EXPECT_FALSE(client.receive().has_value()) << "the server closes after END";
}

TEST(BusServer, OpenAnswersStatusByDeviceAndAccess) {
  BusServer server(socket_path("open"));
  const uint32_t rw = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
  const uint32_t ro = server.add_device(sample_info(2, false), std::make_shared<RecordingPeer>());
  struct Case { uint32_t id; uint8_t access; uint8_t status; };
  // Status 0 means opened, 1 an unknown device and 2 an access the device does not allow: a device
  // that is not read_write can still be opened with access 0. A refused connection is closed, so
  // each case makes a new client.
  for (const Case& c : {Case{rw, 1, 0}, Case{rw, 0, 0}, Case{ro, 0, 0}, Case{ro, 1, 2}, Case{999, 0, 1}}) {
    RawBusClient client(server.socket_path());
    ASSERT_TRUE(client.send(MsgType::open, open_body(c.id, c.access)));
    EXPECT_EQ(status_of(client.receive(), MsgType::opened), c.status) << c.id << "/" << int(c.access);
    if (c.status != 0) {
      EXPECT_FALSE(client.receive().has_value());
    } else {
      EXPECT_TRUE(eventually([&] { return server.has_open_connection(c.id); }));
    }
  }
}

TEST(BusServer, RequestsReachTheHandlerAndItsAnswersComeBack) {
  BusServer server(socket_path("io"));
  auto device = std::make_shared<RecordingPeer>();
  const uint32_t id = server.add_device(sample_info(1), device);
  RawBusClient client(server.socket_path());
  ASSERT_TRUE(client.send(MsgType::open, open_body(id, 1)));
  ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);

  const std::vector<uint8_t> out = {1, 2, 3};
  ASSERT_TRUE(client.send(MsgType::write, out));
  EXPECT_EQ(status_of(client.receive(), MsgType::written), 0);

  // The first byte is the report kind, 2 for output and 3 for feature; the rest goes to the
  // device. {2, 7, 8} is recorded as output with data {7, 8}.
  ASSERT_TRUE(client.send(MsgType::set_report, std::vector<uint8_t>{2, 7, 8}));
  EXPECT_EQ(status_of(client.receive(), MsgType::set_done), 0);
  // Kind 3, report ID 5, then the length 3 with its low byte first. The answer is a status byte
  // and three report bytes, of which the first is the ID.
  ASSERT_TRUE(client.send(MsgType::get_report, std::vector<uint8_t>{3, 5, 3, 0}));
  auto got = client.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->type, MsgType::get_done);
  EXPECT_EQ(got->body, (std::vector<uint8_t>{0, 5, 101, 102}));

  device->refuse = true;  // the device's "no" reaches the library as status 1
  ASSERT_TRUE(client.send(MsgType::write, out));
  EXPECT_EQ(status_of(client.receive(), MsgType::written), 1);
  ASSERT_TRUE(client.send(MsgType::set_report, std::vector<uint8_t>{3, 9}));
  EXPECT_EQ(status_of(client.receive(), MsgType::set_done), 1);
  ASSERT_TRUE(client.send(MsgType::get_report, std::vector<uint8_t>{1, 5, 65, 0}));
  EXPECT_EQ(status_of(client.receive(), MsgType::get_done), 1);
  // Kind 1, input, is not refused by the device but breaks the protocol: the connection ends with
  // no status.
  ASSERT_TRUE(client.send(MsgType::set_report, std::vector<uint8_t>{1, 9}));
  EXPECT_FALSE(client.receive().has_value()) << "no set-report of an input report";

  {
    // The server's thread fills these lists, hence the lock. Both writes are there, since a
    // refused one still reached the device, while the set-report of kind 1 is missing from sets.
    std::lock_guard lock(device->mutex);
    ASSERT_EQ(device->writes.size(), 2u);
    EXPECT_EQ(device->writes[0], out);
    ASSERT_EQ(device->sets.size(), 2u);
    EXPECT_EQ(device->sets[0].first, ReportKind::output);
    EXPECT_EQ(device->sets[0].second, (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(device->sets[1].first, ReportKind::feature);
  }
}

// Whatever a device offers, no frame leaves the server over the limit, which would break the
// whole stream for the peer: a record too long is left out of the list, an answer too long is
// refused, an input report too long is dropped, and the connection goes on.
TEST(BusServer, NoFrameLeavesOverTheLimit) {
  BusServer server(socket_path("limit"));
  // Size of a record apart from its serial's characters. A serial of max_body_length - bare
  // characters then makes a record of exactly the limit, provided that the IDs do not change a
  // record's size.
  const std::size_t bare = encode_device({0, sample_info(1)}).size() - 2;  // less "S1"
  const auto with_serial = [](uint16_t pid, std::size_t length) {
    DeviceInfo info = sample_info(pid);
    info.serial = std::string(length, 'S');
    return info;
  };
  server.add_device(with_serial(1, 70000), std::make_shared<RecordingPeer>());
  const uint32_t widest = server.add_device(with_serial(2, max_body_length - bare), std::make_shared<RecordingPeer>());
  server.add_device(with_serial(3, max_body_length - bare + 1), std::make_shared<RecordingPeer>());
  const uint32_t plain = server.add_device(sample_info(4), std::make_shared<RecordingPeer>());

  RawBusClient lister(server.socket_path());
  ASSERT_TRUE(lister.send(MsgType::enumerate));
  std::vector<uint32_t> listed;
  for (auto m = lister.receive(); m && m->type == MsgType::device; m = lister.receive()) {
    EXPECT_LE(m->body.size(), max_body_length);
    auto rec = decode_device(m->body);
    ASSERT_TRUE(rec.has_value());
    listed.push_back(rec->id);
  }
  EXPECT_EQ(listed, (std::vector<uint32_t>{widest, plain}));

  RawBusClient client(server.socket_path());
  ASSERT_TRUE(client.send(MsgType::open, open_body(plain, 1)));
  ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);
  struct Case { uint16_t length; uint8_t status; std::size_t body; };
  // The answer's status byte counts too: 65,534 + 1 is the largest body, while 65,535 + 1 is over
  // it, so only a status of 1 comes back, in a body of one byte.
  for (const Case& c : {Case{65534, 0, max_body_length}, Case{65535, 1, 1}}) {
    ASSERT_TRUE(client.send(MsgType::get_report, std::vector<uint8_t>{3, 5, uint8_t(c.length), uint8_t(c.length >> 8)}));
    const auto answer = client.receive();
    EXPECT_EQ(status_of(answer, MsgType::get_done), c.status) << c.length;
    EXPECT_EQ(answer ? answer->body.size() : 0, c.body) << c.length;
  }
  server.send_input(plain, std::vector<uint8_t>(max_body_length, 1));
  server.send_input(plain, std::vector<uint8_t>(max_body_length + 1, 2));
  server.send_input(plain, std::vector<uint8_t>{1, 3});
  for (const std::size_t size : {max_body_length, std::size_t{2}}) {
    const auto m = client.receive();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, MsgType::input);
    EXPECT_EQ(m->body.size(), size);
  }
}

TEST(BusServer, InputReachesTheOpenConnectionsInOrder) {
  BusServer server(socket_path("input"));
  auto device = std::make_shared<RecordingPeer>();
  const uint32_t id = server.add_device(sample_info(1), device);
  RawBusClient client(server.socket_path());
  ASSERT_TRUE(client.send(MsgType::open, open_body(id, 1)));
  ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);
  RawBusClient query_only(server.socket_path());
  ASSERT_TRUE(query_only.send(MsgType::open, open_body(id, 0)));
  ASSERT_EQ(status_of(query_only.receive(), MsgType::opened), 0);
  ASSERT_TRUE(query_only.send(MsgType::write, std::vector<uint8_t>{1}));
  EXPECT_EQ(status_of(query_only.receive(), MsgType::written), 1) << "a query-only connection moves no report";

  for (uint8_t i = 0; i < 100; ++i) server.send_input(id, std::vector<uint8_t>{1, i});
  for (uint8_t i = 0; i < 100; ++i) {
    auto m = client.receive();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, MsgType::input);
    EXPECT_EQ(m->body, (std::vector<uint8_t>{1, i}));
  }
  {
    std::lock_guard lock(device->mutex);
    EXPECT_TRUE(device->writes.empty());
  }
  // Messages on one connection keep their order. Had this report been passed to query_only, it
  // would come out ahead of the later answer, so its absence shows without a timed wait.
  server.send_input(id, std::vector<uint8_t>{1, 0xEE});
  ASSERT_TRUE(query_only.send(MsgType::get_report, std::vector<uint8_t>{3, 1, 2, 0}));
  auto answer = query_only.receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->type, MsgType::get_done) << "no INPUT reached the query-only connection first";
}

// The server learns of a removal from the call alone: nothing else wakes it, so each of
// several removals, made while it waits, must end the open connection and reach the monitor.
TEST(BusServer, RemovingADeviceCutsItsConnectionsAndTellsMonitors) {
  BusServer server(socket_path("remove"));
  RawBusClient monitor(server.socket_path());
  ASSERT_TRUE(monitor.send(MsgType::monitor));
  // Waiting for WATCHING first makes sure that the monitor is registered before the first device
  // is added, so that no change is missed.
  auto watching = monitor.receive();
  ASSERT_TRUE(watching.has_value());
  EXPECT_EQ(watching->type, MsgType::watching);

  // Kind 1 reports an added device, 2 a removed one, followed by the ID with its low byte first:
  // ID 258 added would be {1, 2, 1, 0, 0}.
  const auto change = [](uint8_t kind, uint32_t id) {
    return std::vector<uint8_t>{kind, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
  };
  std::vector<uint32_t> removed;
  for (int round = 0; round < 20; ++round) {
    const uint32_t id = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
    RawBusClient client(server.socket_path());
    ASSERT_TRUE(client.send(MsgType::open, open_body(id, 1)));
    ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);
    server.remove_device(id);
    EXPECT_FALSE(client.receive().has_value());
    // receive() also gives up after 10 s of silence, so its nullopt alone does not prove a cut;
    // ended() does.
    ASSERT_TRUE(client.ended()) << "round " << round << ": the open connection is cut";
    EXPECT_FALSE(server.has_open_connection(id));
    for (const auto& expected : {change(1, id), change(2, id)}) {
      auto m = monitor.receive();
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->type, MsgType::change);
      EXPECT_EQ(m->body, expected);
    }
    removed.push_back(id);
  }
  RawBusClient again(server.socket_path());
  ASSERT_TRUE(again.send(MsgType::open, open_body(removed[0], 1)));
  EXPECT_EQ(status_of(again.receive(), MsgType::opened), 1) << "ids are never reused";
}

TEST(BusServer, GarbageClosesOnlyThatConnection) {
  BusServer server(socket_path("garbage"));
  const uint32_t id = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
  // The second entry announces a huge length but sends almost nothing, so no full frame ever
  // follows. The last two are well framed and fail only by their type or body size.
  const std::vector<std::vector<uint8_t>> garbage = {
      {0, 0, 0, 0},                     // zero length
      {0xFF, 0xFF, 0xFF, 0x7F, 1},      // beyond the limit
      frame(MsgType::input, {}),        // a server-to-library message
      frame(MsgType::open, std::vector<uint8_t>{1, 0}),  // short body
  };
  for (const auto& bytes : garbage) {
    RawBusClient client(server.socket_path());
    ASSERT_TRUE(client.send_raw(bytes));
    EXPECT_FALSE(client.receive().has_value());
  }
  RawBusClient good(server.socket_path());
  ASSERT_TRUE(good.send(MsgType::open, open_body(id, 1)));
  EXPECT_EQ(status_of(good.receive(), MsgType::opened), 0);
}

// What lies at the socket's path decides whether a new server may take it.
TEST(BusServer, TakesThePathOnlyFromASocketNobodyServes) {
  enum class There { nothing, stale_socket, live_server, regular_file };
  struct Case { const char* name; There there; bool taken; };
  // A path is free if nothing is there or if a socket file is there that nobody listens on. A live
  // server and a file of another kind both keep it.
  for (const Case& c : {Case{"nothing", There::nothing, true}, Case{"stale", There::stale_socket, true},
                        Case{"live", There::live_server, false}, Case{"file", There::regular_file, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = socket_path(c.name);
    std::unique_ptr<BusServer> live;
    uint32_t live_device = 0;
    if (c.there == There::stale_socket) {
      // Bound and closed without removing its file, as a killed server leaves it.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    } else if (c.there == There::live_server) {
      live = std::make_unique<BusServer>(path);
      live_device = live->add_device(sample_info(7), std::make_shared<RecordingPeer>());
    } else if (c.there == There::regular_file) {
      std::ofstream(path) << "keep me";
    }

    std::unique_ptr<BusServer> server;
    try {
      server = std::make_unique<BusServer>(path);
    } catch (const std::system_error&) {
    }
    EXPECT_EQ(server != nullptr, c.taken);
    if (server) {
      RawBusClient client(path);
      EXPECT_TRUE(client.connected());
    }
    // The device ID is known to the live server, so an accepted open shows that the failed attempt
    // neither removed nor replaced its socket.
    if (live) {
      RawBusClient client(path);
      ASSERT_TRUE(client.send(MsgType::open, open_body(live_device, 1)));
      EXPECT_EQ(status_of(client.receive(), MsgType::opened), 0) << "the live server still serves";
    }
    if (c.there == There::regular_file) {
      std::ifstream kept(path);
      std::string text;
      std::getline(kept, text);
      EXPECT_EQ(text, "keep me");
      ::unlink(path.c_str());
    }
    // Removing the socket file is the destructor's work, so both servers must be gone before the
    // path is looked at. The test itself removed the regular file above.
    server.reset();
    live.reset();
    struct stat st{};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "a server removes its socket at the end";
  }
}

// Whoever can connect can rewrite the panel: the socket is its owner's only, whatever the umask.
TEST(BusServer, SocketIsTheOwnersAloneWhateverTheUmask) {
  // A new socket file starts as 0777 less the umask: 0 would let everyone in, and 0277 gives 0500,
  // without the owner's write permission that connecting needs on Linux. The result has to be 0600
  // each time.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    // The umask belongs to the whole process, so it is put back as soon as the socket exists.
    const mode_t before = ::umask(mask);
    const std::string path = socket_path("mode");
    {
      BusServer server(path);
      ::umask(before);
      struct stat st{};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << std::oct << mask;
      RawBusClient client(path);
      EXPECT_TRUE(client.connected());
    }
  }
}

// Reports sent before an unplug are not taken back: the host reads them, then the end.
TEST(BusServer, InputQueuedBeforeRemovalIsDeliveredBeforeTheEnd) {
  BusServer server(socket_path("drain"));
  const uint32_t id = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
  RawBusClient client(server.socket_path());
  ASSERT_TRUE(client.send(MsgType::open, open_body(id, 1)));
  ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);
  // Far more than the socket buffers hold, so most of it still waits in the server.
  const std::vector<uint8_t> report(65, 0x5A);
  // 8000 * 65 is 520,000 bytes, all sent before the client reads a report. The number must stay
  // below what gets a silent client cut, which ClientThatNeverReadsIsCut reaches within 250,000
  // reports.
  constexpr int reports = 8000;
  for (int i = 0; i < reports; ++i) server.send_input(id, report);
  server.remove_device(id);
  int received = 0;
  while (auto m = client.receive()) {
    ASSERT_EQ(m->type, MsgType::input);
    ++received;
  }
  EXPECT_EQ(received, reports);
  EXPECT_FALSE(server.has_open_connection(id));
}

// A client that never reads may not make the server hold its output without end.
TEST(BusServer, ClientThatNeverReadsIsCut) {
  BusServer server(socket_path("flood"));
  const uint32_t id = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
  {
    SCOPED_TRACE("input reports");
    RawBusClient client(server.socket_path());
    ASSERT_TRUE(client.send(MsgType::open, open_body(id, 1)));
    ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);
    const std::vector<uint8_t> report(65, 1);
    constexpr int flood = 250'000;  // 16 MiB of reports
    int sent = 0;
    for (; sent < flood && server.has_open_connection(id); ++sent) server.send_input(id, report);
    EXPECT_LT(sent, flood);
  }
  {
    SCOPED_TRACE("answers");
    RawBusClient client(server.socket_path());
    ASSERT_TRUE(client.send(MsgType::open, open_body(id, 1)));
    ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);
    // Each request asks for the longest answer a frame carries; the answers are never read.
    const auto request = frame(MsgType::get_report, std::vector<uint8_t>{1, 1, 0xFE, 0xFF});
    // 0xFE, 0xFF is 65,534, so 1024 answers with their status bytes come to nearly 64 MiB, far
    // above what socket buffers usually hold.
    constexpr int flood = 1024;
    int sent = 0;
    while (sent < flood && client.send_raw(request)) ++sent;
    EXPECT_LT(sent, flood);
    EXPECT_TRUE(eventually([&] { return !server.has_open_connection(id); }));
  }
  RawBusClient good(server.socket_path());
  ASSERT_TRUE(good.send(MsgType::open, open_body(id, 1)));
  EXPECT_EQ(status_of(good.receive(), MsgType::opened), 0) << "the server serves on";
}

// The child's side of the test below: serves at the descriptor limit, then frees descriptors.
// Tells the parent through `to_parent`: 'F' once full, then the processor time (ms) the
// process used during one second at the limit, with a client waiting to be accepted.
[[noreturn]] void serve_at_descriptor_limit(const std::string& path, int to_parent, int from_parent) {
  // Made after the fork: a child process inherits only the thread that called fork(), so a server
  // made earlier would have no thread here.
  BusServer server(path);
  server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
  // The soft limit goes just above the highest descriptor in use, so few dup() calls fill the
  // table. If the highest is 12, the limit is 20 and numbers up to 19 may be used.
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(highest) + 8;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  // dup() fails once no number below the limit is free; from then on accept() in the server has no
  // descriptor to return.
  for (int fd; (fd = ::dup(to_parent)) >= 0;) taken.push_back(fd);
  char byte = 'F';
  [[maybe_unused]] auto w = ::write(to_parent, &byte, 1);
  [[maybe_unused]] auto r = ::read(from_parent, &byte, 1);  // a client is waiting now
  // The process clock counts all threads. This one sleeps during the measured second, so nearly
  // all the time counted is the server's.
  timespec before{}, after{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  // Freed before the result is sent, so the parent starts to wait for its answer when the server
  // can accept again.
  for (int fd : taken) ::close(fd);
  // The nanosecond part may be negative and still add up: from 0.990 s to 1.004 s gives 1000 - 986
  // = 14 ms.
  const long used_ms = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1'000'000;
  w = ::write(to_parent, &used_ms, sizeof used_ms);
  // The 60 s are a limit for a child whose parent never kills it. _exit() then leaves without
  // running the exit handlers copied from the parent or returning into the test.
  std::this_thread::sleep_for(std::chrono::seconds(60));  // serving until the parent is done
  ::_exit(0);
}

// Out of descriptors, the server cannot accept; it must wait for them, not spin, and accept
// the client that waited once they are back.
TEST(BusServer, AtTheDescriptorLimitAcceptingRestsAndResumes) {
  const std::string path = socket_path("fdlimit");
  // Two pipes keep the steps in order: the child reports that it is full, the parent connects and
  // says so, the child measures and sends the result. Without a waiting client, accept() would
  // have no work to measure.
  int to_parent[2], from_parent[2];
  ASSERT_EQ(::pipe2(to_parent, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_parent, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) serve_at_descriptor_limit(path, to_parent[1], from_parent[0]);
  char byte = 0;
  ASSERT_EQ(::read(to_parent[0], &byte, 1), 1);
  RawBusClient client(path);
  // The kernel completes the connection and holds the request while it waits in the listen queue,
  // so both work though the server cannot accept yet.
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(MsgType::enumerate));
  ASSERT_EQ(::write(from_parent[1], &byte, 1), 1);
  long used_ms = -1;
  ASSERT_EQ(::read(to_parent[0], &used_ms, sizeof used_ms), static_cast<ssize_t>(sizeof used_ms));
  // A spinning accept loop takes whatever processor time it is given; a resting one next to none.
  EXPECT_LT(used_ms, 200) << "ms of processor time in one second at the limit";
  auto device = client.receive();
  EXPECT_TRUE(device && device->type == MsgType::device) << "the waiting client is served";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child was killed, so no destructor removed its socket; the parent does that here.
  for (int fd : {to_parent[0], to_parent[1], from_parent[0], from_parent[1]}) ::close(fd);
  ::unlink(path.c_str());
}

TEST(BusDeframer, GivesTheSameMessagesHoweverTheStreamIsSplit) {
  std::vector<uint8_t> stream;
  std::vector<Message> expected;
  for (uint8_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> body(i * 3u, i);
    auto bytes = frame(MsgType::input, body);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    expected.push_back({MsgType::input, body});
  }
  // Both ends count: a cut at 0 or at stream.size() makes one part empty. Draining after the first
  // part leaves a half message in the Deframer, which the second part has to complete.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Deframer d;
    std::vector<Message> got;
    d.feed(std::span(stream).first(cut));
    while (auto m = d.next()) got.push_back(*m);
    d.feed(std::span(stream).subspan(cut));
    while (auto m = d.next()) got.push_back(*m);
    ASSERT_EQ(got.size(), expected.size()) << "cut at " << cut;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].body, expected[i].body);
    EXPECT_FALSE(d.broken());
  }
}

TEST(BusWire, DeviceRecordsRoundTripAndTruncationsFail) {
  DeviceRecord rec{77, sample_info(5)};
  // Set but empty, which must come back as such and not as absent.
  rec.info.product = "";
  auto body = encode_device(rec);
  auto back = decode_device(body);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, 77u);
  EXPECT_EQ(back->info.product, std::optional<std::string>(""));
  EXPECT_EQ(back->info.manufacturer, "QORA-T");
  EXPECT_EQ(back->info.release, 0x0102);
  // Every shorter length fails, 0 included, and so does one byte too many below: a record has to
  // use up its body exactly.
  for (std::size_t n = 0; n < body.size(); ++n)
    EXPECT_FALSE(decode_device(std::span(body).first(n)).has_value()) << n;
  body.push_back(0);
  EXPECT_FALSE(decode_device(body).has_value()) << "trailing bytes";
}
