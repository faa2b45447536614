// The bus server against a raw client that speaks the wire protocol byte for byte.
#include "hidlib/bus_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/hidlib/bus_client.h"
#include "tests/hidlib/recording_peer.h"

using namespace hidbus;

namespace {

std::string socket_path(const char* name) {
  return ::testing::TempDir() + "bus-" + name + "-" + std::to_string(::getpid());
}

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

std::vector<uint8_t> open_body(uint32_t id, uint8_t access) {
  BodyWriter w;
  w.u32(id).u8(access);
  return w.data();
}

uint8_t status_of(const std::optional<Message>& m, MsgType expected) {
  EXPECT_TRUE(m.has_value());
  if (!m) return 0xFF;
  EXPECT_EQ(m->type, expected);
  EXPECT_FALSE(m->body.empty());
  return m->body.empty() ? 0xFF : m->body[0];
}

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

  ASSERT_TRUE(client.send(MsgType::set_report, std::vector<uint8_t>{2, 7, 8}));
  EXPECT_EQ(status_of(client.receive(), MsgType::set_done), 0);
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
  ASSERT_TRUE(client.send(MsgType::set_report, std::vector<uint8_t>{1, 9}));
  EXPECT_FALSE(client.receive().has_value()) << "no set-report of an input report";

  {
    std::lock_guard lock(device->mutex);
    ASSERT_EQ(device->writes.size(), 2u);
    EXPECT_EQ(device->writes[0], out);
    ASSERT_EQ(device->sets.size(), 2u);
    EXPECT_EQ(device->sets[0].first, ReportKind::output);
    EXPECT_EQ(device->sets[0].second, (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(device->sets[1].first, ReportKind::feature);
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
  server.send_input(id, std::vector<uint8_t>{1, 0xEE});
  ASSERT_TRUE(query_only.send(MsgType::get_report, std::vector<uint8_t>{3, 1, 2, 0}));
  auto answer = query_only.receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->type, MsgType::get_done) << "no INPUT reached the query-only connection first";
}

TEST(BusServer, RemovingADeviceCutsItsConnectionsAndTellsMonitors) {
  BusServer server(socket_path("remove"));
  RawBusClient monitor(server.socket_path());
  ASSERT_TRUE(monitor.send(MsgType::monitor));
  auto watching = monitor.receive();
  ASSERT_TRUE(watching.has_value());
  EXPECT_EQ(watching->type, MsgType::watching);

  const uint32_t id = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
  RawBusClient client(server.socket_path());
  ASSERT_TRUE(client.send(MsgType::open, open_body(id, 1)));
  ASSERT_EQ(status_of(client.receive(), MsgType::opened), 0);
  server.remove_device(id);
  EXPECT_FALSE(client.receive().has_value()) << "the open connection is cut";
  EXPECT_FALSE(server.has_open_connection(id));

  const std::vector<uint8_t> arrived = {1, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
  const std::vector<uint8_t> left = {2, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
  for (const auto& expected : {arrived, left}) {
    auto m = monitor.receive();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, MsgType::change);
    EXPECT_EQ(m->body, expected);
  }
  RawBusClient again(server.socket_path());
  ASSERT_TRUE(again.send(MsgType::open, open_body(id, 1)));
  EXPECT_EQ(status_of(again.receive(), MsgType::opened), 1) << "ids are never reused";
}

TEST(BusServer, GarbageClosesOnlyThatConnection) {
  BusServer server(socket_path("garbage"));
  const uint32_t id = server.add_device(sample_info(1), std::make_shared<RecordingPeer>());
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

TEST(BusServer, ReplacesAStaleSocketAndRemovesItsOwnAtTheEnd) {
  const std::string path = socket_path("stale");
  {
    BusServer first(path);
  }
  struct stat st{};
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  { BusServer leftover(path); }
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  BusServer server(path);
  RawBusClient client(path);
  EXPECT_TRUE(client.connected());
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
  rec.info.product = "";
  auto body = encode_device(rec);
  auto back = decode_device(body);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, 77u);
  EXPECT_EQ(back->info.product, std::optional<std::string>(""));
  EXPECT_EQ(back->info.manufacturer, "QORA-T");
  EXPECT_EQ(back->info.release, 0x0102);
  for (std::size_t n = 0; n < body.size(); ++n)
    EXPECT_FALSE(decode_device(std::span(body).first(n)).has_value()) << n;
  body.push_back(0);
  EXPECT_FALSE(decode_device(body).has_value()) << "trailing bytes";
}
