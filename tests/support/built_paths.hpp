// Where this build folder put what the tests run or read.
//
// The values are written by CMake into one small source of the build folder
// (korvalt_built_paths, tests/CMakeLists.txt), not passed to every test source as
// definitions: so no other compiled object holds the clone's folder, and a clone in
// another folder (CI's, each time) takes them all from the compiler cache. A name whose
// target this build does not make is not defined: a test that uses it does not link.
#pragma once

namespace korvalt::test::built {

extern const char* const SOURCE_DIR;   // the source tree
extern const char* const ASSETS_DIR;   // the program's pictures, in the source tree
extern const char* const SAMPLE_GAME;  // tests/data/game

// Executables of this build.
extern const char* const SYNC_EXE;           // korvalt-sync, the console program
extern const char* const SERVICE_EXE;        // korvalt-service, the reference service
extern const char* const GUI_EXE;            // KorvaltSync, the desktop program
extern const char* const CLIENT_EXE;         // korvalt-update-client
extern const char* const PROCESS_PROBE_EXE;  // reports how it was started
extern const char* const APP_PROBE_EXE;      // the desktop program, reporting its window
extern const char* const SCREEN_GRAB;        // saves a rectangle of an X screen
extern const char* const ATOMIC_WRITER_EXE;  // writes a file atomically, again and again
extern const char* const QUIT_PROBE_EXE;     // ends while its sync worker is busy
extern const char* const CRASH_PROBE_EXE;    // dies on purpose, as it is told

// The windows-desktop build whose executables the Wine tests run.
extern const char* const WINDOWS_BUILD;

}  // namespace korvalt::test::built
