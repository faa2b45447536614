# cmake -DLUPDATE=... -DTS_FILE=... -DSOURCES=<list file> -DINCLUDE_DIR=... -DOPTIONS=<a|b|c>
#       -DWORK_DIR=... -P check_translation.cmake
# Fails, naming every text concerned, when the sources hold a text the translation lacks or
# leaves unfinished, when the translation holds a text the sources no longer have (a Russian
# text changed or removed), or when a translation is empty.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
get_filename_component(ts_name ${TS_FILE} NAME)
set(copy ${WORK_DIR}/${ts_name})
file(COPY_FILE ${TS_FILE} ${copy})
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(
  COMMAND ${LUPDATE} -I ${INCLUDE_DIR} ${options} @${SOURCES} -ts ${copy}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE said
  ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${status}):\n${said}")
endif()
# lupdate warns of a text it cannot place in a context; such a text would not be translated.
if(said MATCHES "[Ww]arning|[Uu]nknown namespace")
  message(FATAL_ERROR "lupdate warned:\n${said}")
endif()

file(READ ${copy} ts)
set(problems "")
function(find_entries kind pattern)
  string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*(<comment>[^<]*</comment>[ \n]*)?${pattern}" found "${ts}")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "^<source>([^<]*)</source>.*$" "\\1" text "${entry}")
    string(APPEND problems "  ${kind}: ${text}\n")
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()
find_entries("not translated" "<translation type=\"unfinished\"")
find_entries("no longer in the sources (changed or removed)" "<translation type=\"(vanished|obsolete)\"")
find_entries("empty translation" "<translation></translation>")
if(problems)
  message(FATAL_ERROR "${ts_name} does not match the sources:\n${problems}"
                      "Run the build's update_translations target and translate what it adds.")
endif()

# Nothing to add or drop: the copy must come out as the file stands.
file(READ ${TS_FILE} committed)
if(NOT committed STREQUAL ts)
  message(FATAL_ERROR "${ts_name} is not as lupdate writes it; run the build's update_translations target")
endif()
message(STATUS "${ts_name}: every text translated, no text changed")
