// What the fuzz targets share: a check that stops the run with a report, which
// libFuzzer records as a crash with its input, and a private scratch folder for the
// targets that work on real files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace korvalt::fuzz {

// A folder of this process's own in the system's temporary folder, removed when
// the process exits normally.
const std::filesystem::path& scratch_dir();

}  // namespace korvalt::fuzz
