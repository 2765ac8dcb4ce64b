# Signs one file in place with osslsigncode (Authenticode, SHA-256, the product's name):
#   cmake -DFILE=... -DPFX=... -DTIMESTAMP=... -DOSSLSIGNCODE=... -DPRODUCT=... -P sign.cmake
# or, as a target's linker launcher, links first and signs the linked file (the one
# after "-o"):
#   cmake -DPFX=... ... -P sign.cmake -- LINK-COMMAND...
# KORVALT_SIGNING_PFX and KORVALT_SIGNING_TIMESTAMP in the environment take the place
# of PFX and TIMESTAMP; without any PKCS#12 file nothing is signed. The password comes
# from KORVALT_SIGNING_PASSWORD alone and reaches osslsigncode through a file in a
# folder that only the owner can open, removed before this script ends, so that it is
# never on a command line that other processes can read.
cmake_minimum_required(VERSION 3.25)

# Linking first, when a link command follows "--".
set(link)
set(after_dashes FALSE)
set(output_next FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  set(argument "${CMAKE_ARGV${i}}")
  if(after_dashes)
    list(APPEND link "${argument}")
    if(output_next)
      set(FILE "${argument}")
      set(output_next FALSE)
    elseif(argument STREQUAL "-o")
      set(output_next TRUE)
    endif()
  elseif(argument STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
if(link)
  execute_process(COMMAND ${link} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Linking ${FILE} failed (${status}).")
  endif()
  if(NOT FILE)
    message(FATAL_ERROR "No output file (-o) in the link command: nothing to sign.")
  endif()
endif()

if(DEFINED ENV{KORVALT_SIGNING_PFX})
  set(PFX "$ENV{KORVALT_SIGNING_PFX}")
endif()
if(DEFINED ENV{KORVALT_SIGNING_TIMESTAMP})
  set(TIMESTAMP "$ENV{KORVALT_SIGNING_TIMESTAMP}")
endif()
if(NOT PFX)
  return()
endif()
if(NOT OSSLSIGNCODE)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "osslsigncode is missing: ${FILE} cannot be signed.")
endif()
if(NOT EXISTS "${PFX}")
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "KORVALT_SIGNING_PFX: no file ${PFX}")
endif()

get_filename_component(folder "${FILE}" DIRECTORY)
string(RANDOM LENGTH 16 suffix)
set(private "${folder}/.signing-${suffix}")
file(MAKE_DIRECTORY "${private}")
file(CHMOD "${private}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(password_args)
if(NOT "$ENV{KORVALT_SIGNING_PASSWORD}" STREQUAL "")
  set(password_file "${private}/password")
  file(TOUCH "${password_file}")
  file(CHMOD "${password_file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE "${password_file}" "$ENV{KORVALT_SIGNING_PASSWORD}")
  set(password_args -readpass "${password_file}")
endif()

set(timestamp_args)
if(TIMESTAMP)
  set(timestamp_args -ts "${TIMESTAMP}")
endif()
set(signed "${FILE}.signed")
file(REMOVE "${signed}")
execute_process(
  COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${PFX}" ${password_args} -h sha256
          -n "${PRODUCT}" ${timestamp_args} -in "${FILE}" -out "${signed}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${private}")
if(NOT status EQUAL 0)
  # Nothing unsigned is left where a signed file belongs: the next build makes it again.
  file(REMOVE "${signed}" "${FILE}")
  message(FATAL_ERROR "osslsigncode could not sign ${FILE}:\n${output}")
endif()
file(RENAME "${signed}" "${FILE}")
message(STATUS "Signed ${FILE}")
