# The update window. The block plan and progress rule are pure and kept apart so that they
# can be table-tested without a window or a device.
add_library(tm84d_flash_plan STATIC flash_plan.cpp)
target_include_directories(tm84d_flash_plan PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tm84d_flash_plan PRIVATE tm84d_warnings)

add_library(tm84d_update STATIC uu.cpp)
target_include_directories(tm84d_update PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tm84d_update
  PUBLIC Qt6::Widgets tm84d_widgets tm84d_link tm84d_panel_layer
  PRIVATE tm84d_warnings)
