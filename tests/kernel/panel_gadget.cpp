#include "tests/kernel/panel_gadget.h"

namespace tm84d::kernel_test {

PanelGadget::PanelGadget(GadgetSpec spec, const std::string& controller, std::uint16_t release)
    : gadget_(std::move(spec), controller), device_(release), thread_([this] { serve(); }) {}

PanelGadget::~PanelGadget() {
  stop_ = true;
  thread_.join();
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
    const auto report = gadget_.read_report(std::chrono::milliseconds(50));
    if (report.empty()) continue;
    ++host_reports_;
    sim::HostReportResult result;
    {
      std::lock_guard lock(mutex_);
      result = device_.on_host_report(report, now());
    }
    for (const auto& packet : result.replies) {
      for (const auto& input : sim::input_reports(packet)) {
        if (!gadget_.write_report(input)) ++failed_replies_;
      }
    }
  }
}

}  // namespace tm84d::kernel_test
