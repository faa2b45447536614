#include "tests/kernel/panel_gadget.h"

#include <stdexcept>

#include "tests/kernel/sysfs.h"

namespace tm84d::kernel_test {

PanelGadget::PanelGadget(GadgetSpec spec, std::string boot_product, std::string controller,
                         std::uint16_t release)
    : spec_(std::move(spec)),
      boot_product_(std::move(boot_product)),
      controller_(std::move(controller)),
      gadget_(std::make_unique<UsbHidGadget>(spec_, controller_)),
      device_(release),
      thread_([this] { serve(); }) {}

PanelGadget::~PanelGadget() {
  stop_ = true;
  thread_.join();
}

std::string PanelGadget::hidraw_node(std::chrono::milliseconds timeout) const {
  return find_hidraw("HID_UNIQ=" + spec_.serial, timeout);
}

void PanelGadget::with_panel(const std::function<void(sim::PanelDevice&, sim::Millis)>& use) {
  std::lock_guard lock(mutex_);
  use(device_, now());
}

sim::Millis PanelGadget::now() const {
  return std::chrono::duration_cast<sim::Millis>(std::chrono::steady_clock::now() - start_);
}

void PanelGadget::serve() {
  while (!stop_) {
    const auto report = gadget_->read_report(std::chrono::milliseconds(50));
    if (!report.empty()) answer(report);
  }
}

void PanelGadget::answer(const std::vector<std::uint8_t>& report) {
  ++host_reports_;
  sim::HostReportResult result;
  {
    std::lock_guard lock(mutex_);
    result = device_.on_host_report(report, now());
  }
  for (const auto& packet : result.replies) {
    for (const auto& input : sim::input_reports(packet)) {
      if (!gadget_->write_report(input)) ++failed_replies_;
    }
  }
  if (result.action == sim::BusAction::none) return;
  // The panel finishes sending its reply before it leaves the bus.
  gadget_->flush(std::chrono::seconds(2));
  if (result.action == sim::BusAction::reenumerate) replug();
  if (result.action == sim::BusAction::unplug) gadget_->unplug();
}

// Off the bus and back under the product string of the mode the panel is in now.
void PanelGadget::replug() {
  GadgetSpec spec = spec_;
  {
    std::lock_guard lock(mutex_);
    if (device_.mode() == sim::Mode::boot_loader) spec.product = boot_product_;
    spec.release = device_.boot_loader().release();  // a sound update brings its own
  }
  gadget_.reset();
  try {
    gadget_ = std::make_unique<UsbHidGadget>(spec, controller_);
    ++replugs_;
  } catch (const std::runtime_error&) {
    stop_ = true;  // nothing left to serve; the test sees the panel never come back
  }
}

}  // namespace tm84d::kernel_test
