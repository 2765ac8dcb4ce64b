/*
 * Turns the argument list into service options, or throws UsageError at the first argument it
 * cannot use. One left-to-right pass splits each argument into a name and an optional value, takes
 * a missing value from the next argument, and hands numbers and host names to strict parsers. A
 * repeated option keeps its last value; the check that two options come together waits until the
 * pass ends.
 */
#include "service/command_line.hpp"

#include <cstdint>
#include <optional>

namespace korvalt::service {
namespace {

int parse_port(const std::string& text) {
    // Five characters at most keep the number within 99999, so int cannot overflow before the
    // range check. "00080" gives 80, while "000080" is refused.
    if (text.empty() || text.size() > 5) throw UsageError("port invalide : " + text);
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw UsageError("port invalide : " + text);
        port = port * 10 + (c - '0');
    }
    if (port > 65535) throw UsageError("port invalide : " + text);
    return port;
}

// The name goes into the origin that the service hands out and into its pages:
// a plain DNS name or IPv4 address, nothing that could change the address's meaning.
std::string parse_host_name(const std::string& text) {
    // The emptiness test comes first because front() needs a character. Colons are refused below,
    // so neither a port nor an IPv6 address gets through.
    bool plain = !text.empty() && text.size() <= 253 && text.front() != '.' && text.front() != '-';
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-';
        plain = plain && allowed;
    }
    if (!plain) throw UsageError("nom d’hôte invalide : " + text);
    return text;
}

// Bytes per second: decimal digits, at most a gigabyte a second.
std::uint64_t parse_rate(const std::string& text) {
    // Ten digits reach 9999999999, too large for 32 bits but exact in 64, so the limit below
    // compares the true number.
    if (text.empty() || text.size() > 10) throw UsageError("débit invalide : " + text);
    std::uint64_t rate = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw UsageError("débit invalide : " + text);
        rate = rate * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (rate > 1000000000) throw UsageError("débit invalide : " + text);
    return rate;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    ServiceOptions& options = result.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on, so a bad argument after --help still throws.
            result.help = true;
            continue;
        }
        const auto equals = arg.find('=');
        const bool long_option = arg.starts_with("--");
        const std::string name = long_option ? arg.substr(0, equals) : arg;
        std::optional<std::string> value;
        // Only the first "=" splits: "--cert=a=b.pem" gives the value "a=b.pem". "--port=" gives
        // an empty value, which parse_port refuses.
        if (long_option && equals != std::string::npos) value = arg.substr(equals + 1);

        if (name == "--auto-confirm") {
            if (value) throw UsageError("l’option --auto-confirm ne prend pas de valeur");
            options.auto_confirm = true;
            continue;
        }
        // An option that takes a value needs both a place in this list and a branch below; listed
        // without a branch, it would fall into the final else and set releases_dir.
        if (name != "--port" && name != "--host-name" && name != "--cert" && name != "--key" &&
            name != "--ratings" && name != "--releases" && name != "--download-rate") {
            if (arg.starts_with("-") && arg.size() > 1)
                throw UsageError("option inconnue : " + arg);
            throw UsageError("argument inattendu : " + arg);
        }
        if (!value) {
            // An argument starting with "-" is not taken as a value, except "-" alone; the "="
            // form can still pass one.
            if (i + 1 >= args.size() || (args[i + 1].starts_with("-") && args[i + 1].size() > 1)) {
                throw UsageError("l’option " + name + " attend une valeur");
            }
            value = args[++i];
        }
        if (name == "--port") {
            options.port = parse_port(*value);
        } else if (name == "--host-name") {
            options.host_name = parse_host_name(*value);
        } else if (name == "--cert") {
            options.cert_file = std::filesystem::u8path(*value);
        } else if (name == "--key") {
            options.key_file = std::filesystem::u8path(*value);
        } else if (name == "--ratings") {
            options.ratings_file = std::filesystem::u8path(*value);
        } else if (name == "--download-rate") {
            options.download_rate = parse_rate(*value);
        } else {
            options.releases_dir = std::filesystem::u8path(*value);
        }
    }
    if (!result.help && options.cert_file.has_value() != options.key_file.has_value()) {
        throw UsageError("--cert et --key s’utilisent ensemble");
    }
    return result;
}

}  // namespace korvalt::service
