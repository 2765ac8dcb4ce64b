// The command line of korvalt-service, as a table of cases.
#include <gtest/gtest.h>

#include "service/command_line.hpp"

namespace korvalt::service {
namespace {

using Args = std::vector<std::string>;

// With no arguments, each option checked here must keep its default. `none` is used again at the
// end of the test for the download rate.
TEST(ServiceCommandLine, AcceptedForms) {
    const CommandLine none = parse_command_line({});
    EXPECT_EQ(none.options.port, 0);
    EXPECT_EQ(none.options.host_name, "127.0.0.1");
    EXPECT_FALSE(none.options.auto_confirm);
    // True as soon as one of the three files is set, so a single stray default fails the check.
    EXPECT_FALSE(none.options.cert_file || none.options.key_file || none.options.ratings_file);

    // Mixes both ways of giving a value: as the next argument and after "=". --cert comes with
    // --key because either one alone is a usage error.
    const CommandLine all =
        parse_command_line({"--port", "8765", "--host-name=localhost", "--cert", "c.pem",
                            "--key=k.pem", "--auto-confirm", "--ratings", "rows.json"});
    EXPECT_EQ(all.options.port, 8765);
    EXPECT_EQ(all.options.host_name, "localhost");
    EXPECT_EQ(all.options.cert_file, std::filesystem::path("c.pem"));
    EXPECT_EQ(all.options.key_file, std::filesystem::path("k.pem"));
    EXPECT_TRUE(all.options.auto_confirm);
    EXPECT_EQ(all.options.ratings_file, std::filesystem::path("rows.json"));

    // The highest port accepted: 65535 passes here and 65536 is refused in UsageErrors, so
    // together they pin the bound.
    EXPECT_EQ(parse_command_line({"--port=65535"}).options.port, 65535);
    EXPECT_EQ(none.options.download_rate, 0u);
    EXPECT_EQ(parse_command_line({"--download-rate", "2000000"}).options.download_rate, 2000000u);
}

TEST(ServiceCommandLine, HelpWinsOverMissingPairs) {
    EXPECT_TRUE(parse_command_line({"--help"}).help);
    // Without -h these arguments would throw for the missing --key; with it the call returns
    // normally.
    EXPECT_TRUE(parse_command_line({"--cert", "c.pem", "-h"}).help);
}

TEST(ServiceCommandLine, UsageErrors) {
    struct Case {
        Args args;
        const char* message;
    };
    // After a bare --port, an argument starting with "-" is not taken as its value, so "-1" is
    // reported as a missing value, not an invalid port. "--port=" does give a value, an empty one,
    // hence the message that ends after the colon.
    const Case cases[] = {
        {{"--bogus"}, "option inconnue : --bogus"},
        {{"stray"}, "argument inattendu : stray"},
        {{"--port"}, "l’option --port attend une valeur"},
        {{"--port", "--auto-confirm"}, "l’option --port attend une valeur"},
        {{"--port", "-1"}, "l’option --port attend une valeur"},
        {{"--port", "http"}, "port invalide : http"},
        {{"--port", "65536"}, "port invalide : 65536"},
        {{"--port", "123456"}, "port invalide : 123456"},
        {{"--port="}, "port invalide : "},
        {{"--download-rate", "2M"}, "débit invalide : 2M"},
        {{"--download-rate", "1000000001"}, "débit invalide : 1000000001"},
        {{"--download-rate="}, "débit invalide : "},
        {{"--auto-confirm=yes"}, "l’option --auto-confirm ne prend pas de valeur"},
        {{"--host-name", "evil.example/x?"}, "nom d’hôte invalide : evil.example/x?"},
        {{"--host-name", "a b"}, "nom d’hôte invalide : a b"},
        {{"--host-name="}, "nom d’hôte invalide : "},
        {{"--cert", "c.pem"}, "--cert et --key s’utilisent ensemble"},
        {{"--key", "k.pem"}, "--cert et --key s’utilisent ensemble"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        try {
            parse_command_line(c.args);
            // Reached only when the parser did not throw; it records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace korvalt::service
