#pragma once
// The virtual HID bus on the wire (docs/virtual-bus.md): message framing and the bodies both
// sides build and parse. Pure: bytes in, values out; the server and the library's bus back end
// share it so the two ends cannot drift apart.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hidbus {

enum class MsgType : uint8_t {
  enumerate = 1,
  device = 2,
  end = 3,
  monitor = 4,
  change = 5,
  open = 6,
  opened = 7,
  write = 8,
  written = 9,
  set_report = 10,
  set_done = 11,
  get_report = 12,
  get_done = 13,
  input = 14,
  watching = 15,
};

enum class ReportKind : uint8_t { input = 1, output = 2, feature = 3 };

enum class ChangeKind : uint8_t { arrived = 1, left = 2 };

enum class OpenStatus : uint8_t { opened = 0, no_such_device = 1, access_refused = 2 };

// The largest "type + body" a frame may carry.
inline constexpr std::size_t max_message_length = 65536;
// The longest body that fits a frame, beside its type byte.
inline constexpr std::size_t max_body_length = max_message_length - 1;

// What the bus tells about one device. Strings are UTF-8; nullopt means the device gives none.
struct DeviceInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release = 0;
  bool read_write = true;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial;
  std::vector<uint8_t> report_descriptor;
};

struct Message {
  MsgType type{};
  std::vector<uint8_t> body;
};

// One whole frame: length, type, body. A body longer than max_body_length is a caller error: a
// sender checks it first (a device record can pass it, its strings and descriptor together).
std::vector<uint8_t> frame(MsgType type, std::span<const uint8_t> body);

// Cuts a byte stream into messages, however it was split in transit.
class Deframer {
 public:
  void feed(std::span<const uint8_t> bytes);
  // The next complete message, or nullopt when more bytes are needed or the stream is broken.
  std::optional<Message> next();
  // A length field of 0 or above the limit: the peer is not speaking this protocol.
  bool broken() const { return broken_; }

 private:
  std::vector<uint8_t> pending_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

// Builds a body field by field.
class BodyWriter {
 public:
  BodyWriter& u8(uint8_t v);
  BodyWriter& u16(uint16_t v);
  BodyWriter& u32(uint32_t v);
  BodyWriter& bytes(std::span<const uint8_t> v);  // raw, no length
  BodyWriter& blob(std::span<const uint8_t> v);   // 2-byte length first; cut at 65,535 bytes
  BodyWriter& string(std::string_view v);         // as a blob
  const std::vector<uint8_t>& data() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// Reads a body field by field; every read checks that the bytes are there. A failed read fails
// every later one too, so checking the last field of a sequence checks them all.
class BodyReader {
 public:
  explicit BodyReader(std::span<const uint8_t> body) : in_(body) {}
  std::optional<uint8_t> u8();
  std::optional<uint16_t> u16();
  std::optional<uint32_t> u32();
  std::optional<std::vector<uint8_t>> blob();
  std::optional<std::string> string();
  std::span<const uint8_t> rest();  // everything not read yet
  bool at_end() const { return !failed_ && pos_ == in_.size(); }

 private:
  std::optional<std::span<const uint8_t>> take(std::size_t n);
  std::span<const uint8_t> in_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

struct DeviceRecord {
  uint32_t id = 0;
  DeviceInfo info;
};

std::vector<uint8_t> encode_device(const DeviceRecord& record);
std::optional<DeviceRecord> decode_device(std::span<const uint8_t> body);

// The library's requests as the server reads them; nullopt for a body that is not one.
struct OpenRequest {
  uint32_t id = 0;
  uint8_t access = 0;  // 1 read and write, anything else query only
};
std::optional<OpenRequest> decode_open(std::span<const uint8_t> body);

struct SetReportRequest {
  ReportKind kind{};  // output or feature
  std::span<const uint8_t> report;
};
std::optional<SetReportRequest> decode_set_report(std::span<const uint8_t> body);

struct GetReportRequest {
  ReportKind kind{};  // input or feature
  uint8_t id = 0;
  uint16_t length = 0;
};
std::optional<GetReportRequest> decode_get_report(std::span<const uint8_t> body);

}  // namespace hidbus
