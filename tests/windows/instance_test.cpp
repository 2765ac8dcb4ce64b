// The single-instance guard across real processes: this test process holds the
// guard and probes start as later instances.
#include <gtest/gtest.h>

#include "platform/instance.hpp"
#include "platform/process.hpp"
#include "tests/windows/probe.hpp"

namespace korvalt {
namespace {

std::string later_start(std::vector<std::string> args) {
    args.insert(args.begin(), "--probe-instance");
    const auto result = platform::run_process(test::probe_exe(), args, {});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // The probe's standard output is in text mode.
    std::string line = result.output;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

TEST(InstanceGuard, LaterStartsAreSecondaryAndAskToShowOnce) {
    platform::Instance first(false);
    ASSERT_TRUE(first.primary());
    EXPECT_FALSE(first.first_process());
    EXPECT_FALSE(first.should_show());

    // The mutex already existed for the later start: error 183. It learns this
    // process's id, to which it hands the right to come to the front.
    const std::string secondary = "secondary 183 " + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(later_start({}), secondary);
    EXPECT_TRUE(first.should_show());
    EXPECT_FALSE(first.should_show()) << "the request is consumed";

    // Two requests before the first instance looks are reported once.
    later_start({});
    later_start({});
    EXPECT_TRUE(first.should_show());
    EXPECT_FALSE(first.should_show());

    // A background start never asks for the window.
    EXPECT_EQ(later_start({"--background"}), secondary);
    EXPECT_FALSE(first.should_show());

    // Released: the next start is the first instance again.
    first.close();
    const std::string again = later_start({});
    EXPECT_TRUE(again.starts_with("primary ") && again.ends_with(" -")) << again;
    EXPECT_FALSE(first.should_show());
}

TEST(InstanceGuard, ASecondObjectInTheSameProcessIsSecondary) {
    platform::Instance first(true);
    platform::Instance second(false);
    EXPECT_TRUE(first.primary());
    EXPECT_FALSE(second.primary());
    EXPECT_EQ(second.first_process(), platform::ProcessId(GetCurrentProcessId()));
    EXPECT_FALSE(second.should_show()) << "only the first instance takes requests";
    EXPECT_TRUE(first.should_show());
}

}  // namespace
}  // namespace korvalt
