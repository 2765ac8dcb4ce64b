# Cross build of the whole Windows program: the MinGW-w64 toolchain plus the static Qt
# base module and libcurl (Schannel) that scripts/windows-deps builds once per machine
# into its cache. The cache's link `current` names the build to use; the variable
# KORVALT_WINDOWS_DEPS_PREFIX (cache or environment) names another one.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(NOT KORVALT_WINDOWS_DEPS_PREFIX)
  if(DEFINED ENV{KORVALT_WINDOWS_DEPS_PREFIX})
    set(deps "$ENV{KORVALT_WINDOWS_DEPS_PREFIX}")
  elseif(DEFINED ENV{KORVALT_WINDOWS_DEPS})
    set(deps "$ENV{KORVALT_WINDOWS_DEPS}/current")
  else()
    set(deps "$ENV{HOME}/.cache/korvalt-windows-deps/current")
  endif()
  if(NOT EXISTS "${deps}/complete")
    message(FATAL_ERROR "The Windows dependencies are not built (${deps}): run scripts/windows-deps first.")
  endif()
  file(REAL_PATH "${deps}" deps)
  set(KORVALT_WINDOWS_DEPS_PREFIX "${deps}" CACHE PATH "Qt and libcurl cross-built by scripts/windows-deps")
endif()

# try_compile projects read this file again: hand them the prefix found here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVALT_WINDOWS_DEPS_PREFIX)
list(APPEND CMAKE_FIND_ROOT_PATH "${KORVALT_WINDOWS_DEPS_PREFIX}/qt" "${KORVALT_WINDOWS_DEPS_PREFIX}/curl")
set(QT_HOST_PATH /usr CACHE PATH "Host Qt whose tools (moc, rcc, uic) the cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake files of the host Qt")
set(ENV{PKG_CONFIG_LIBDIR} "")
