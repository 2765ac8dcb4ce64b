// The configure-time check of KORVALT_ACCEPTED_PUBLISHERS (cmake/KorvaltPublishers.cmake):
// built for the machine that configures, from the program's own parser.
//   accepted_publishers_check FILE
// reads the setting's text from FILE; prints it as a C++ string literal (every byte
// kept, those that a literal cannot hold as they are written as octal escapes) and
// exits 0 when the program's parser takes it; prints the parser's text and exits 1
// otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/errors.hpp"
#include "updates/publisher_name.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage : accepted_publishers_check FICHIER\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "accepted_publishers_check : %s illisible\n", argv[1]);
        return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        korvalt::updates::parse_publishers(text);
    } catch (const korvalt::ValueError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::string literal = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            literal += octal;
        } else {
            literal += c;
        }
    }
    literal += '"';
    std::fputs(literal.c_str(), stdout);
    return 0;
}
