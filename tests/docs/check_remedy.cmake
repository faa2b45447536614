# cmake -DREADME=... -DSOURCE_DIR=... -P check_remedy.cmake
# Fails unless the README holds the remedy for a panel without access, in each language, as
# packaging/access-remedy.<language>.txt has it: the same words, whatever the line breaks and
# the quotation marks of Markdown.
set(PROJECT_SOURCE_DIR ${SOURCE_DIR})
include(${SOURCE_DIR}/cmake/access_remedy.cmake)
file(READ ${README} readme)
string(REGEX REPLACE "\n> ?" "\n" readme "${readme}")
string(REGEX REPLACE "[ \t\r\n]+" " " readme "${readme}")
foreach(language en ru)
  tm84d_access_remedy(${language} remedy)
  string(FIND "${readme}" "${remedy}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not quote packaging/access-remedy.${language}.txt:\n${remedy}")
  endif()
endforeach()
message(STATUS "README.md quotes the remedy in both languages")
