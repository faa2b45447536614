# What to do about a panel that the user may not open: written once, in English and in Russian,
# in packaging/access-remedy.<language>.txt, and taken from there into the programs (the link's
# texts), the manual pages and, checked by a test, the README. A file is one paragraph; its
# line breaks are only for reading it.
function(tm84d_access_remedy language out)
  set(file ${PROJECT_SOURCE_DIR}/packaging/access-remedy.${language}.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} text)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
