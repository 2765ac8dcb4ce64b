# The publishers whose updates a signed program accepts besides its own signer:
# KORVALT_ACCEPTED_PUBLISHERS, for a planned change of the publisher's name (README,
# "Renewing the code-signing certificate"). Each identity is a whole subject name; the
# format is the one updates/publisher_name.hpp reads (parse_publishers).
#
# The setting is checked here by that very parser: cmake/accepted_publishers_check.cpp,
# built for this machine from updates/publisher_name.cpp and sync/unicode.cpp (once per change of those
# sources, in the build folder) and run on the setting's text. A text it refuses stops
# the configuration with the parser's own words, so no build carries a setting that
# its program would refuse at its first update. Sets KORVALT_ACCEPTED_PUBLISHERS_LITERAL,
# the text as a C++ string literal for the generated sync/build_config.hpp, written by
# the same tool: the program gets the bytes that were checked.
set(KORVALT_ACCEPTED_PUBLISHERS "" CACHE STRING
  "Further publisher identities for updates: whole subject names \"CN=…,O=…,C=…\" separated by ;")
set(KORVALT_ACCEPTED_PUBLISHERS_LITERAL "\"\"")
if(KORVALT_ACCEPTED_PUBLISHERS STREQUAL "")
  return()
endif()

set(korvalt_publisher_sources
  ${CMAKE_CURRENT_LIST_DIR}/accepted_publishers_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../updates/publisher_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../updates/publisher_name.hpp
  ${CMAKE_CURRENT_LIST_DIR}/../sync/unicode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../sync/unicode.hpp
  ${CMAKE_CURRENT_LIST_DIR}/../sync/unicode_tables.inc
  ${CMAKE_CURRENT_LIST_DIR}/../platform/errors.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${korvalt_publisher_sources})

# A compiler for this machine: the project's own unless it builds for another system.
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER)
  set(korvalt_host_cxx ${CMAKE_CXX_COMPILER})
else()
  find_program(KORVALT_HOST_CXX NAMES c++ g++ clang++)
  if(NOT KORVALT_HOST_CXX)
    message(FATAL_ERROR "KORVALT_ACCEPTED_PUBLISHERS is checked by a small program built for "
      "this machine, and no C++ compiler for it was found (c++, g++ or clang++).")
  endif()
  set(korvalt_host_cxx ${KORVALT_HOST_CXX})
endif()

set(korvalt_publisher_stamp "${korvalt_host_cxx}")
foreach(source IN LISTS korvalt_publisher_sources)
  file(SHA256 ${source} digest)
  string(APPEND korvalt_publisher_stamp " ${digest}")
endforeach()
string(SHA256 korvalt_publisher_stamp "${korvalt_publisher_stamp}")
string(SUBSTRING ${korvalt_publisher_stamp} 0 16 korvalt_publisher_stamp)
set(korvalt_host_dir ${CMAKE_BINARY_DIR}/host-tools)
set(korvalt_publisher_check ${korvalt_host_dir}/accepted-publishers-check-${korvalt_publisher_stamp})
if(NOT EXISTS ${korvalt_publisher_check})
  file(MAKE_DIRECTORY ${korvalt_host_dir})
  execute_process(
    COMMAND ${korvalt_host_cxx} -std=c++20 -O1 -I${CMAKE_CURRENT_LIST_DIR}/..
            ${CMAKE_CURRENT_LIST_DIR}/accepted_publishers_check.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../updates/publisher_name.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../sync/unicode.cpp
            -o ${korvalt_publisher_check}.part
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The check of KORVALT_ACCEPTED_PUBLISHERS could not be built "
      "with ${korvalt_host_cxx}:\n${output}")
  endif()
  file(RENAME ${korvalt_publisher_check}.part ${korvalt_publisher_check})
endif()

file(WRITE ${korvalt_host_dir}/accepted-publishers.txt "${KORVALT_ACCEPTED_PUBLISHERS}")
execute_process(COMMAND ${korvalt_publisher_check} ${korvalt_host_dir}/accepted-publishers.txt
  RESULT_VARIABLE status OUTPUT_VARIABLE literal ERROR_VARIABLE refusal)
file(REMOVE ${korvalt_host_dir}/accepted-publishers.txt)
if(NOT status EQUAL 0)
  string(REGEX REPLACE "\n$" "" refusal "${refusal}")
  # The parser's text on a line of its own, which CMake does not wrap: the entry shows
  # as written.
  message(FATAL_ERROR "KORVALT_ACCEPTED_PUBLISHERS is refused by the program's parser:\n"
    " ${refusal}\n"
    "Each identity is a whole subject name, its attributes \"TYPE=value\" separated by \",\" "
    "(CN and O required; also OU, C, L, ST, SERIALNUMBER, ... or an object identifier), "
    "identities separated by \";\", a backslash before a \",\", \";\" or \"\\\" in a value "
    "(for example \"CN=Korvalt,O=Korvalt\\, SAS,L=Lyon,C=FR\").")
endif()
set(KORVALT_ACCEPTED_PUBLISHERS_LITERAL "${literal}")
