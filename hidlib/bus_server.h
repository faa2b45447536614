#pragma once
// A server for the virtual HID bus (docs/virtual-bus.md). A peer that wants to be a HID device
// for the library — the panel simulator, the library's tests — creates a BusServer on a socket
// path, adds devices with a handler each, and pushes input reports with send_input.
//
// Every report, in either direction, starts with its report ID byte (0 for a device whose
// report descriptor declares no report IDs).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hidlib/bus_wire.h"

namespace hidbus {

// What a served device does with the library's requests. Requests on a connection opened for
// query only are refused without asking the handler. All calls come on the server's own
// thread, one at a time and never with a server lock held, so a handler may call back into the
// BusServer (send_input, remove_device, add_device) — that is how a device re-enumerates.
class DeviceHandler {
 public:
  virtual ~DeviceHandler();
  // An interrupt OUT report; true if the device took it.
  virtual bool on_write(std::span<const uint8_t> report) = 0;
  // A set-report request; kind is output or feature. True if the device took it.
  virtual bool on_set_report(ReportKind kind, std::span<const uint8_t> report) = 0;
  // A get-report request; kind is input or feature, len the length the library asked for
  // (report ID byte included). The answer is the report, ID first, or nullopt to refuse.
  virtual std::optional<std::vector<uint8_t>> on_get_report(ReportKind kind, uint8_t id,
                                                            uint16_t len) = 0;
};

class BusServer {
 public:
  // Listens on socket_path and serves from a thread of its own. The socket file is the owner's
  // alone (mode 0600). A socket left there by a server that has gone is replaced; one that a
  // server answers on (EADDRINUSE) and a file that is not a socket (EEXIST) are left alone.
  // Throws std::system_error when the socket cannot be set up.
  explicit BusServer(std::string socket_path);
  // Stops serving, closes every connection and removes the socket file.
  ~BusServer();
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  const std::string& socket_path() const;

  // Puts a device on the bus (at the end of the list) and tells every monitor; returns its id,
  // unique for the server's lifetime.
  uint32_t add_device(DeviceInfo info, std::shared_ptr<DeviceHandler> handler);
  // Takes the device off the bus as an unplug does: every connection open on it ends once the
  // input already queued for it has gone out, and every monitor is told. An unknown id is
  // ignored.
  void remove_device(uint32_t id);
  // Queues an interrupt IN report for every connection that has the device open for reading
  // and writing (a query-only one moves no reports). A connection that has fallen 1 MiB of
  // output behind, input or answers, is cut.
  void send_input(uint32_t id, std::span<const uint8_t> report);
  // Whether some library has the device open at the moment.
  bool has_open_connection(uint32_t id) const;
  // Called with the asking process's id each time a list of the devices has been made for it,
  // on the server's thread with no lock of the server's held, before any further request is
  // taken: what it changes on the bus is what the next request sees. Tests change the bus
  // there between a client's listing and its next step. Empty: none.
  void set_listing_observer(std::function<void(pid_t)> observer);

  // All methods are safe to call from any thread.

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hidbus
