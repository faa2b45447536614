# The device link: request slot and worker, reply dispatch, loading the HID library and
# finding the panel. Qt Core only for the queued calls to the UI thread.
include(${PROJECT_SOURCE_DIR}/cmake/access_remedy.cmake)
tm84d_access_remedy(ru remedy_ru)
tm84d_access_remedy(en remedy_en)
configure_file(access_remedy.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/access_remedy.cpp @ONLY)
add_library(tm84d_link_core STATIC access_diagnosis.cpp ${CMAKE_CURRENT_BINARY_DIR}/access_remedy.cpp
  device_match.cpp panel_list.cpp reply.cpp)
target_include_directories(tm84d_link_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tm84d_link_core PUBLIC tm84d_settings tm84d_stale_replies PRIVATE tm84d_product_name tm84d_warnings)

add_library(tm84d_link STATIC
  access_probe.cpp connection.cpp hid_api.cpp library_file.cpp library_folder.cpp panel_choice.cpp library_image.cpp
  link.cpp panel_hold.cpp panel_key.cpp ui_handover.cpp)
target_include_directories(tm84d_link PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tm84d_link
  PUBLIC tm84d_link_core tm84d_framing tm84d_settings tm84d_safe_name Qt6::Core Threads::Threads ${CMAKE_DL_LIBS}
  PRIVATE tm84d_whole_file tm84d_trace tm84d_warnings)

# The library built by the project is assembled into the link, and rebuilt with it: a copy at a
# fixed path gives the object a file dependency that follows every relink of the library.
if(TARGET HID_Lib)
  set(hid_library_image ${CMAKE_CURRENT_BINARY_DIR}/HID_Lib.image)
  # A release build carries the library stripped, as a package would ship it: Debian's build
  # flags compile with -g, and CPack strips only the programs, not the library inside them.
  set(strip_image "$<$<CONFIG:Release,MinSizeRel>:${CMAKE_STRIP};--strip-unneeded;${hid_library_image}>")
  add_custom_command(OUTPUT ${hid_library_image}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:HID_Lib> ${hid_library_image}
    COMMAND "${strip_image}"
    DEPENDS HID_Lib
    COMMENT "Carrying the HID library inside the link"
    COMMAND_EXPAND_LISTS VERBATIM)
  target_sources(tm84d_link PRIVATE ${hid_library_image})
  set_source_files_properties(library_image.cpp PROPERTIES
    COMPILE_DEFINITIONS "TM84D_HID_LIBRARY_PATH=\"${hid_library_image}\""
    OBJECT_DEPENDS ${hid_library_image})
else()
  message(WARNING "HID_Lib is not built yet: the link carries no library and usb_init fails")
endif()
