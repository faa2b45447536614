#include "app/demo_panel.h"

#include <iterator>

#include "settings/tsettings.h"

namespace tm84d {

std::unique_ptr<sim::SimulatedPanel> start_demo_panel(const std::filesystem::path& socket_path) {
  auto panel = std::make_unique<sim::SimulatedPanel>(socket_path);
  Tsettings record = factory_settings();  // inactive green, active red
  const char* const captions[][2] = {
      {"Свет", "Зал"}, {"Вент.", "Цех №2"}, {"Насос", "Скважина"}, {"Резерв", ""}, {"Сирена", "Двор"}};
  static_assert(std::size(captions) == key_count, "every key of the demonstration has its captions");
  for (int k = 0; k < key_count; ++k) {
    store_caption(record, k, 0, captions[k][0]);
    store_caption(record, k, 1, captions[k][1]);
  }
  record.nact_color[1] = 3;  // yellow while off
  record.source[3] = 0;      // no light source: shown unlit
  record.group[4] = 1;
  record.otype[4] = 2;
  panel->set_record(record);
  // Key 3 switched on from the panel itself: lit in its active colour.
  panel->press(2);
  panel->release(2);
  panel->set_key_switch(true);
  return panel;
}

}  // namespace tm84d
