// The test authority for scripts: writes a throw-away authority and its server
// certificates into a folder, as the HTTPS tests make them, and prints where the
// three files a local HTTPS service and its clients need are.
//   korvalt_test_ca FOLDER
// prints "ca=PATH", "key=PATH" and "cert=PATH" (127.0.0.1 and localhost), one a line.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "tests/support/test_ca.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage : korvalt_test_ca DOSSIER\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
        std::filesystem::create_directories(folder);
        const auto ca = korvalt::test::make_test_ca(folder);
        std::printf("ca=%s\nkey=%s\ncert=%s\n", ca.ca_cert.c_str(), ca.server_key.c_str(),
                    ca.localhost_cert.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvalt_test_ca : %s\n", error.what());
        return 1;
    }
}
