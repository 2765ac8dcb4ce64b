# Code signing of the Windows program: korvalt_sign(target) signs an executable as part
# of its link step, and korvalt_sign_command(file) gives the command that signs any
# other file (the installer package, after it was built from the signed executables).
# Authenticode with SHA-256 and the product's name, through osslsigncode.
#
# The certificate comes from the environment:
#   KORVALT_SIGNING_PFX        the PKCS#12 file; read at configure time (and kept in the
#                              cache) or at build time, which wins
#   KORVALT_SIGNING_PASSWORD   its password; read at build time only: never cached, never
#                              on a command line (cmake/sign.cmake hands it to
#                              osslsigncode in an owner-only file, removed at once)
#   KORVALT_SIGNING_TIMESTAMP  when set, the RFC 3161 timestamp authority's URL
# Without a PKCS#12 file the build is unsigned.
if(DEFINED ENV{KORVALT_SIGNING_PFX})
  set(KORVALT_SIGNING_PFX "$ENV{KORVALT_SIGNING_PFX}" CACHE FILEPATH
      "PKCS#12 file that signs the Windows program (empty: unsigned)" FORCE)
else()
  set(KORVALT_SIGNING_PFX "" CACHE FILEPATH
      "PKCS#12 file that signs the Windows program (empty: unsigned)")
endif()
if(DEFINED ENV{KORVALT_SIGNING_TIMESTAMP})
  set(KORVALT_SIGNING_TIMESTAMP "$ENV{KORVALT_SIGNING_TIMESTAMP}" CACHE STRING
      "Timestamp authority (RFC 3161) for the signatures" FORCE)
else()
  set(KORVALT_SIGNING_TIMESTAMP "" CACHE STRING "Timestamp authority (RFC 3161) for the signatures")
endif()

find_program(KORVALT_OSSLSIGNCODE osslsigncode)
if(KORVALT_SIGNING_PFX)
  if(NOT KORVALT_OSSLSIGNCODE)
    message(FATAL_ERROR "KORVALT_SIGNING_PFX is set but osslsigncode is missing "
      "(Debian package osslsigncode).")
  endif()
  if(NOT EXISTS "${KORVALT_SIGNING_PFX}")
    message(FATAL_ERROR "KORVALT_SIGNING_PFX: no file ${KORVALT_SIGNING_PFX}")
  endif()
  message(STATUS "Signing the Windows program with ${KORVALT_SIGNING_PFX}")
  if(NOT KORVALT_SIGNING_TIMESTAMP)
    message(WARNING "Signing without KORVALT_SIGNING_TIMESTAMP: the signatures stop being "
      "valid when the certificate expires, and a signed program whose own signature is no "
      "longer valid accepts no update. Timestamp every release.")
  endif()
endif()

set(KORVALT_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)

# The command (a list) that signs `file` in place, or does nothing when no certificate
# is given.
function(korvalt_sign_command out file)
  set(${out} ${CMAKE_COMMAND} -DFILE=${file} "-DPFX=${KORVALT_SIGNING_PFX}"
      "-DTIMESTAMP=${KORVALT_SIGNING_TIMESTAMP}" "-DOSSLSIGNCODE=${KORVALT_OSSLSIGNCODE}"
      "-DPRODUCT=Korvalt Sync" -P ${KORVALT_SIGN_SCRIPT} PARENT_SCOPE)
endfunction()

# Signs the executable `target` as part of its link step, wherever it was defined: its
# link command runs through cmake/sign.cmake, which signs the linked file right after.
function(korvalt_sign target)
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER ${CMAKE_COMMAND}
    "-DPFX=${KORVALT_SIGNING_PFX}" "-DTIMESTAMP=${KORVALT_SIGNING_TIMESTAMP}"
    "-DOSSLSIGNCODE=${KORVALT_OSSLSIGNCODE}" "-DPRODUCT=Korvalt Sync"
    -P ${KORVALT_SIGN_SCRIPT} --)
endfunction()
