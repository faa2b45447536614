/*
 * Builds a USB HID gadget as a configfs tree, binds it to a device controller and exchanges
 * reports with the host through the gadget's /dev/hidg node. The constructor makes the whole tree
 * or removes what it made and throws. The node is opened on first use and the descriptor kept
 * until unplug(), which closes it and unbinds the controller. Removal unplugs first and then
 * deletes the tree.
 */
#include "tests/kernel/usb_gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/kernel/sysfs.h"

namespace tm84d::kernel_test {
namespace {

const std::string gadgets = "/sys/kernel/config/usb_gadget/";

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

void make_dir(const std::string& path) {
  // An existing directory is an error too, so a gadget name can be in use only once.
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::string> usb_device_controllers() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing /sys/class/udc gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting gives the same order on each call.
  std::sort(names.begin(), names.end());
  return names;
}

UsbHidGadget::UsbHidGadget(GadgetSpec spec, const std::string& controller)
    : spec_(std::move(spec)), root_(gadgets + spec_.name) {
  try {
    build(controller);
  } catch (...) {
    // The destructor does not run when the constructor throws, so a half-built tree is taken down
    // here.
    remove();
    throw;
  }
}

UsbHidGadget::~UsbHidGadget() { remove(); }

void UsbHidGadget::build(const std::string& controller) {
  make_dir(root_);
  write_text(root_ + "/idVendor", hex4(spec_.vendor));
  write_text(root_ + "/idProduct", hex4(spec_.product_id));
  write_text(root_ + "/bcdDevice", hex4(spec_.release));
  write_text(root_ + "/bcdUSB", "0x0200");
  make_dir(root_ + "/strings/0x409");
  write_text(root_ + "/strings/0x409/manufacturer", spec_.manufacturer);
  write_text(root_ + "/strings/0x409/product", spec_.product);
  write_text(root_ + "/strings/0x409/serialnumber", spec_.serial);
  make_dir(root_ + "/configs/c.1");
  make_dir(root_ + "/configs/c.1/strings/0x409");
  write_text(root_ + "/configs/c.1/strings/0x409/configuration", "hid");
  write_text(root_ + "/configs/c.1/MaxPower", "100");
  const std::string function = root_ + "/functions/hid.usb0";
  make_dir(function);
  write_text(function + "/protocol", "0");
  write_text(function + "/subclass", "0");
  write_text(function + "/report_length", std::to_string(spec_.report_length));
  // The descriptor is binary and may hold zero bytes; building the string from a range keeps them.
  write_text(function + "/report_desc", std::string(spec_.descriptor.begin(), spec_.descriptor.end()));
  if (spec_.no_out_endpoint) write_text(function + "/no_out_endpoint", "1");
  // Linking puts the function into the configuration. It comes after the attributes because the
  // kernel refuses to change them once the function is linked.
  if (symlink(function.c_str(), (root_ + "/configs/c.1/hid.usb0").c_str()) != 0) {
    throw std::runtime_error("cannot link the HID function into the configuration");
  }
  // Binding makes the gadget visible to the host, so it comes last, when the tree is complete.
  write_text(root_ + "/UDC", controller);
  plugged_ = true;
}

void UsbHidGadget::unplug() {
  if (!plugged_) return;
  plugged_ = false;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  try {
    // An empty line in UDC unbinds the gadget from its controller.
    write_text(root_ + "/UDC", "\n");
  } catch (const std::runtime_error&) {
    // Already unbound: the controller went away first.
  }
}

// Takes the configfs tree down in the reverse order of building; parts never made are skipped.
void UsbHidGadget::remove() {
  unplug();
  // The link goes first, as neither the configuration nor the function can be removed while it
  // exists. The attribute files need no deleting; configfs drops them with their directory.
  unlink((root_ + "/configs/c.1/hid.usb0").c_str());
  for (const char* dir : {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/hid.usb0",
                          "/strings/0x409", ""}) {
    rmdir((root_ + dir).c_str());
  }
}

std::string UsbHidGadget::hidraw_node(std::chrono::milliseconds timeout) const {
  return find_hidraw("HID_UNIQ=" + spec_.serial, timeout);
}

int UsbHidGadget::device_fd() {
  if (fd_ >= 0) return fd_;
  const std::string dev = read_text(root_ + "/functions/hid.usb0/dev");
  const auto colon = dev.find(':');
  if (colon == std::string::npos) return -1;
  // The dev attribute reads "major:minor", and the minor is the node's number: "236:0" gives
  // /dev/hidg0.
  const std::string node = "/dev/hidg" + std::to_string(std::stoi(dev.substr(colon + 1)));
  wait_until([&] { return access(node.c_str(), F_OK) == 0; }, std::chrono::seconds(5));
  // If the node never appeared, open() fails and fd_ stays -1, so the next call tries again.
  fd_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd_;
}

std::vector<std::uint8_t> UsbHidGadget::read_report(std::chrono::milliseconds timeout) {
  const int fd = device_fd();
  if (fd < 0) return {};
  pollfd p{fd, POLLIN, 0};
  // A timeout and a failed poll both give an empty report, the same as a read that brings nothing.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
  std::vector<std::uint8_t> report(4096);
  const ssize_t n = read(fd, report.data(), report.size());
  report.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return report;
}

// flush() also opens the node through device_fd(), so fd_ is valid by the time write() uses it. A
// report written only in part counts as failed.
bool UsbHidGadget::write_report(std::span<const std::uint8_t> report) {
  // The IN endpoint takes one report at a time.
  return flush(std::chrono::seconds(2)) &&
         write(fd_, report.data(), report.size()) == static_cast<ssize_t>(report.size());
}

bool UsbHidGadget::flush(std::chrono::milliseconds timeout) {
  const int fd = device_fd();
  if (fd < 0) return false;
  // The gadget's node turns writable once the host has fetched the report in flight.
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace tm84d::kernel_test
