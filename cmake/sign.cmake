# Signs one file in place with osslsigncode (Authenticode, SHA-256, the product's name):
#   cmake -DFILE=... [-DSETTINGS=...] [-DSCRATCH=...] -DOSSLSIGNCODE=... -DPRODUCT=... -P sign.cmake
# or, as a target's linker launcher, links first and signs the linked file (the one
# after "-o"):
#   cmake -DSETTINGS=... ... -P sign.cmake -- LINK-COMMAND...
# SETTINGS is the file that cmake/KorvaltSigning.cmake wrote at configure time (PFX,
# PKCS11_MODULE, PKCS11_KEY, CERT, TIMESTAMP); the same settings given with -D, then
# KORVALT_SIGNING_PFX, KORVALT_SIGNING_PKCS11_MODULE, KORVALT_SIGNING_PKCS11_KEY,
# KORVALT_SIGNING_CERT and KORVALT_SIGNING_TIMESTAMP in the environment take their
# place; a certificate from the environment replaces the configured one whole. A
# setting present but empty fails the step. Without any certificate nothing is
# signed.
#
# The password (or the token's PIN) comes from KORVALT_SIGNING_PASSWORD alone and
# reaches osslsigncode through a file in the owner-only folder SCRATCH, so that it is
# never on a command line that other processes can read. The file is removed before
# this script ends on every way out it controls; a step that is killed cannot, so each
# step first clears what an earlier one left in SCRATCH. The steps of one build take
# turns (a lock on SCRATCH), so none clears a file that another still uses.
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

# Nothing unsigned is left where a signed file belongs: the next build makes it again.
macro(refuse)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR ${ARGN})
endmacro()

# The configured settings, unless given here.
foreach(name PFX PKCS11_MODULE PKCS11_KEY CERT TIMESTAMP)
  if(DEFINED ${name})
    set(given_${name} "${${name}}")
  endif()
endforeach()
if(SETTINGS)
  include("${SETTINGS}")
endif()
foreach(name PFX PKCS11_MODULE PKCS11_KEY CERT TIMESTAMP)
  if(DEFINED given_${name})
    set(${name} "${given_${name}}")
  endif()
endforeach()

# The environment wins; a certificate from it replaces the configured one whole.
set(from_environment FALSE)
foreach(name PFX PKCS11_MODULE PKCS11_KEY CERT TIMESTAMP)
  if(DEFINED ENV{KORVALT_SIGNING_${name}})
    if("$ENV{KORVALT_SIGNING_${name}}" STREQUAL "")
      refuse("KORVALT_SIGNING_${name} is set but empty: ${FILE} is not signed.")
    endif()
    if(NOT name STREQUAL "TIMESTAMP")
      set(from_environment TRUE)
    endif()
  endif()
endforeach()
if(from_environment)
  foreach(name PFX PKCS11_MODULE PKCS11_KEY CERT)
    set(${name} "$ENV{KORVALT_SIGNING_${name}}")
  endforeach()
endif()
if(DEFINED ENV{KORVALT_SIGNING_TIMESTAMP})
  set(TIMESTAMP "$ENV{KORVALT_SIGNING_TIMESTAMP}")
endif()

set(token FALSE)
if(PKCS11_MODULE OR PKCS11_KEY OR CERT)
  set(token TRUE)
endif()
if(NOT PFX AND NOT token)
  return()
endif()
if(PFX AND token)
  refuse("Both a PKCS#12 file and a PKCS#11 token are given: ${FILE} is not signed.")
endif()
if(token AND NOT (PKCS11_MODULE AND PKCS11_KEY AND CERT))
  refuse("A PKCS#11 token needs its module, the key's URI and the certificate: ${FILE} is not "
    "signed.")
endif()
if(NOT OSSLSIGNCODE)
  refuse("osslsigncode is missing: ${FILE} cannot be signed.")
endif()
foreach(name PFX PKCS11_MODULE CERT)
  if(${name} AND NOT EXISTS "${${name}}")
    refuse("KORVALT_SIGNING_${name}: no file ${${name}}")
  endif()
endforeach()

# One step at a time in SCRATCH; the lock goes with this process, however it ends.
get_filename_component(folder "${FILE}" DIRECTORY)
if(NOT SCRATCH)
  set(SCRATCH "${folder}/.korvalt-signing")
endif()
file(MAKE_DIRECTORY "${SCRATCH}")
file(CHMOD "${SCRATCH}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(LOCK "${SCRATCH}" DIRECTORY GUARD PROCESS TIMEOUT 600 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  refuse("The signing folder ${SCRATCH} stays locked (${locked}): ${FILE} is not signed.")
endif()
# What an interrupted step left there.
file(GLOB leftovers LIST_DIRECTORIES TRUE "${SCRATCH}/step-*")
if(leftovers)
  file(REMOVE_RECURSE ${leftovers})
endif()

string(RANDOM LENGTH 16 suffix)
set(private "${SCRATCH}/step-${suffix}")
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
if(token)
  # The key's URI stays one argument, its ";" included.
  execute_process(
    COMMAND "${OSSLSIGNCODE}" sign -pkcs11module "${PKCS11_MODULE}" -key "${PKCS11_KEY}"
            -certs "${CERT}" ${password_args} -h sha256 -n "${PRODUCT}" ${timestamp_args}
            -in "${FILE}" -out "${signed}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
else()
  execute_process(
    COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${PFX}" ${password_args} -h sha256
            -n "${PRODUCT}" ${timestamp_args} -in "${FILE}" -out "${signed}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
file(REMOVE_RECURSE "${private}")
if(NOT status EQUAL 0)
  file(REMOVE "${signed}")
  refuse("osslsigncode could not sign ${FILE}:\n${output}")
endif()
file(RENAME "${signed}" "${FILE}")
message(STATUS "Signed ${FILE}")
