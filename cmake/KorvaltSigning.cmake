# Code signing of the Windows program: korvalt_sign(target) signs an executable as part
# of its link step, and korvalt_sign_command(file) gives the command that signs any
# other file (the installer package, after it was built from the signed executables).
# Authenticode with SHA-256 and the product's name, through osslsigncode.
#
# The certificate comes from the environment, read at configure time (and kept in the
# cache) or at build time, which wins. Either a PKCS#12 file:
#   KORVALT_SIGNING_PFX            the PKCS#12 file, with the intermediate certificates
# or a key that never leaves its token (a hardware token, or a signing service that
# offers a PKCS#11 module), through OpenSSL's PKCS#11 engine:
#   KORVALT_SIGNING_PKCS11_MODULE  the token's PKCS#11 module (a shared library)
#   KORVALT_SIGNING_PKCS11_KEY     the key's PKCS#11 URI ("pkcs11:token=…;object=…")
#   KORVALT_SIGNING_CERT           the signing certificate and its intermediates (PEM)
# and for both:
#   KORVALT_SIGNING_PASSWORD       the PKCS#12 password or the token's PIN; read at build
#                                  time only: never cached, never on a command line
#                                  (cmake/sign.cmake hands it to osslsigncode in an
#                                  owner-only file, removed on every way out)
#   KORVALT_SIGNING_TIMESTAMP      the RFC 3161 timestamp authority's URL
# A setting that is present but empty is an error, never an unsigned build.
#
# A packaged build (KORVALT_PACKAGED) is what players install: it is refused here
# without a certificate and a timestamp authority, unless KORVALT_UNSIGNED_PACKAGE=ON
# says that it is a local or test build (which is signed all the same when a
# certificate is given).
option(KORVALT_UNSIGNED_PACKAGE
  "Allow a packaged build without a certificate or timestamp authority (local and test builds)" OFF)

set(korvalt_signing_settings KORVALT_SIGNING_PFX KORVALT_SIGNING_PKCS11_MODULE
  KORVALT_SIGNING_PKCS11_KEY KORVALT_SIGNING_CERT KORVALT_SIGNING_TIMESTAMP)
foreach(setting IN LISTS korvalt_signing_settings)
  if(DEFINED ENV{${setting}})
    if("$ENV{${setting}}" STREQUAL "")
      message(FATAL_ERROR "${setting} is set in the environment but empty. Unset it for an "
        "unsigned build, or give its value.")
    endif()
    set(${setting} "$ENV{${setting}}" CACHE STRING "Code signing (cmake/KorvaltSigning.cmake)" FORCE)
  elseif(DEFINED CACHE{${setting}} AND "${${setting}}" STREQUAL "")
    get_property(type CACHE ${setting} PROPERTY TYPE)
    if(type STREQUAL "UNINITIALIZED")
      # Given empty on this command line (-D${setting}=).
      message(FATAL_ERROR "${setting} is given but empty. Leave it out for an unsigned build, "
        "or give its value.")
    endif()
    # An empty default kept by an earlier version of this file: not a setting.
    unset(${setting} CACHE)
  elseif(DEFINED CACHE{${setting}})
    set(${setting} "${${setting}}" CACHE STRING "Code signing (cmake/KorvaltSigning.cmake)" FORCE)
  endif()
endforeach()

set(korvalt_token_settings KORVALT_SIGNING_PKCS11_MODULE KORVALT_SIGNING_PKCS11_KEY
  KORVALT_SIGNING_CERT)
set(korvalt_token_given)
foreach(setting IN LISTS korvalt_token_settings)
  if(NOT "${${setting}}" STREQUAL "")
    list(APPEND korvalt_token_given ${setting})
  endif()
endforeach()
if(korvalt_token_given AND KORVALT_SIGNING_PFX)
  message(FATAL_ERROR "Both KORVALT_SIGNING_PFX and ${korvalt_token_given} are given: sign "
    "either with the PKCS#12 file or with the token.")
endif()
if(korvalt_token_given)
  list(LENGTH korvalt_token_given count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "Signing through a PKCS#11 token needs KORVALT_SIGNING_PKCS11_MODULE, "
      "KORVALT_SIGNING_PKCS11_KEY and KORVALT_SIGNING_CERT; only ${korvalt_token_given} given.")
  endif()
endif()

find_program(KORVALT_OSSLSIGNCODE osslsigncode)
set(KORVALT_SIGNING OFF)
if(KORVALT_SIGNING_PFX OR korvalt_token_given)
  set(KORVALT_SIGNING ON)
  if(NOT KORVALT_OSSLSIGNCODE)
    message(FATAL_ERROR "A signing certificate is given but osslsigncode is missing "
      "(Debian package osslsigncode; for a token also libengine-pkcs11-openssl).")
  endif()
  foreach(file KORVALT_SIGNING_PFX KORVALT_SIGNING_PKCS11_MODULE KORVALT_SIGNING_CERT)
    if(NOT "${${file}}" STREQUAL "" AND NOT EXISTS "${${file}}")
      message(FATAL_ERROR "${file}: no file ${${file}}")
    endif()
  endforeach()
  if(KORVALT_SIGNING_PFX)
    message(STATUS "Signing the Windows program with ${KORVALT_SIGNING_PFX}")
  else()
    message(STATUS "Signing the Windows program through the PKCS#11 token of "
      "${KORVALT_SIGNING_PKCS11_MODULE}")
  endif()
endif()

if(KORVALT_PACKAGED AND NOT KORVALT_UNSIGNED_PACKAGE)
  if(NOT KORVALT_SIGNING OR NOT KORVALT_SIGNING_TIMESTAMP)
    message(FATAL_ERROR "KORVALT_PACKAGED builds the program that players install, and a "
      "release is signed and timestamped: give a certificate (KORVALT_SIGNING_PFX, or "
      "KORVALT_SIGNING_PKCS11_MODULE, KORVALT_SIGNING_PKCS11_KEY and KORVALT_SIGNING_CERT) and "
      "a timestamp authority (KORVALT_SIGNING_TIMESTAMP). For a local or test build, "
      "configure with -DKORVALT_UNSIGNED_PACKAGE=ON.")
  endif()
elseif(KORVALT_SIGNING AND NOT KORVALT_SIGNING_TIMESTAMP)
  message(WARNING "Signing without KORVALT_SIGNING_TIMESTAMP: the signatures stop being "
    "valid when the certificate expires, and a signed program whose own signature is no "
    "longer valid accepts no update. Timestamp every release.")
endif()

set(KORVALT_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
# What the signing step reads: the settings, written whole here rather than passed on
# its command line (a PKCS#11 URI holds ";", which a CMake list would split), and the
# owner-only folder in which it keeps the password file while osslsigncode runs.
set(KORVALT_SIGN_SETTINGS ${PROJECT_BINARY_DIR}/signing/settings.cmake)
set(KORVALT_SIGN_SCRATCH ${PROJECT_BINARY_DIR}/signing/scratch)
set(korvalt_settings_text "# Made by cmake/KorvaltSigning.cmake; read by cmake/sign.cmake.\n")
foreach(setting IN LISTS korvalt_signing_settings)
  string(REPLACE "KORVALT_SIGNING_" "" name ${setting})
  set(korvalt_settings_text "${korvalt_settings_text}set(${name} [==[${${setting}}]==])\n")
endforeach()
file(WRITE ${KORVALT_SIGN_SETTINGS} "${korvalt_settings_text}")
# Password files that an interrupted build left: gone before anything is signed again.
file(REMOVE_RECURSE ${KORVALT_SIGN_SCRATCH})

set(korvalt_sign_args "-DSETTINGS=${KORVALT_SIGN_SETTINGS}" "-DSCRATCH=${KORVALT_SIGN_SCRATCH}"
  "-DOSSLSIGNCODE=${KORVALT_OSSLSIGNCODE}" "-DPRODUCT=Korvalt Sync")

# The command (a list) that signs `file` in place, or does nothing when no certificate
# is given.
function(korvalt_sign_command out file)
  set(${out} ${CMAKE_COMMAND} -DFILE=${file} ${korvalt_sign_args} -P ${KORVALT_SIGN_SCRIPT}
      PARENT_SCOPE)
endfunction()

# Signs the executable `target` as part of its link step, wherever it was defined: its
# link command runs through cmake/sign.cmake, which signs the linked file right after.
function(korvalt_sign target)
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER ${CMAKE_COMMAND}
    ${korvalt_sign_args} -P ${KORVALT_SIGN_SCRIPT} --)
endfunction()
