/*
 * Joins a program path and its arguments into one quoted command line, and words the time-out
 * error around it. The path and each argument go through append_argument, which extends one shared
 * string, so the path gets the same quoting as the rest. throw_timed_out, called by run_process on
 * both systems, reuses that line and adds the limit in words.
 */
#include "platform/process.hpp"

#include "platform/errors.hpp"
#include "platform/process_detail.hpp"

namespace korvalt::platform {
namespace {

bool needs_quotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

void append_argument(std::string& line, const std::string& arg) {
    if (!needs_quotes(arg)) {
        line += arg;
        return;
    }
    // Backslashes are literal except in front of a quote, where each pair stands for
    // one backslash: double exactly those, and the ones before the closing quote.
    line += '"';
    // Counts a run of backslashes not yet written, since the next character decides how many are
    // needed: a\"b has one before the quote, so three are written, then the quote.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(2 * backslashes + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // A run at the end meets the closing quote: "my dir\" must end in two backslashes, or the last
    // would escape that quote.
    line.append(2 * backslashes, '\\');
    line += '"';
}

std::string describe_limit(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    // 1500 stays "1500 millisecondes", while 2000 becomes "2 secondes".
    if (ms % 1000 != 0) return std::to_string(ms) + " millisecondes";
    const auto seconds = ms / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " seconde" : " secondes");
}

}  // namespace

std::string command_line(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
    const auto text = program.u8string();
    std::string line;
    append_argument(line, std::string(text.begin(), text.end()));
    for (const auto& arg : args) {
        line += ' ';
        append_argument(line, arg);
    }
    return line;
}

namespace detail {

void throw_timed_out(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
    throw ProcessError("La commande " + command_line(program, args) +
                       " ne s’est pas terminée dans le délai de " + describe_limit(limit) + ".");
}

}  // namespace detail
}  // namespace korvalt::platform
