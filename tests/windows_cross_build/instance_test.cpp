// The single-instance guard across real processes: this test process holds the
// guard and probes start as later instances.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/instance.hpp"
#include "platform/process.hpp"
#include "platform/windows.hpp"
#include "tests/windows_cross_build/probe.hpp"

#include <aclapi.h>
#include <sddl.h>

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

// The first instance hears of each request as it comes, from the thread that waits
// on the event; should_show() still reports it once. Nothing for a background start,
// and nothing once the guard is closed.
TEST(InstanceGuard, AWatchTellsOfEachRequestAsItComes) {
    platform::Instance first(true);
    ASSERT_TRUE(first.primary());
    auto told = std::make_shared<std::atomic<int>>(0);
    first.watch([told] { ++*told; });
    const auto wait_told = [&told](int count) {
        for (int i = 0; i < 500 && told->load() < count; ++i) Sleep(10);
        return told->load();
    };

    later_start({"--background"});
    Sleep(100);
    EXPECT_EQ(told->load(), 0);

    later_start({});
    EXPECT_EQ(wait_told(1), 1);
    EXPECT_TRUE(first.should_show());
    EXPECT_FALSE(first.should_show()) << "the request is consumed";

    later_start({});
    EXPECT_EQ(wait_told(2), 2);
    EXPECT_TRUE(first.should_show());

    first.close();
    Sleep(100);
    later_start({});
    Sleep(100);
    EXPECT_EQ(told->load(), 2);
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

// What a first start with administrator rights leaves for an ordinary later start:
// instance objects whose access list does not admit this user. The later start is a
// later start (it ends quietly), not a failure.
TEST(InstanceGuard, ObjectsThatRefuseUsMeanThatAnInstanceRuns) {
    for (const wchar_t* name : {L"Local\\KorvaltSync", L"Local\\KorvaltSyncShow"}) {
        SCOPED_TRACE(platform::narrow(name));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        const bool mutex = std::wstring(name) == L"Local\\KorvaltSync";
        HANDLE object = mutex ? CreateMutexW(&attributes, FALSE, name)
                              : CreateEventW(&attributes, FALSE, FALSE, name);
        LocalFree(descriptor);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(later_start({}).substr(0, 10), "secondary ");
        EXPECT_EQ(later_start({"--background"}).substr(0, 10), "secondary ");
        CloseHandle(object);
    }
}

// The objects grant this user's own account full access, whatever the default list of
// the process that makes them.
TEST(InstanceGuard, TheObjectsAdmitTheUsersOwnAccount) {
    platform::Instance first(true);
    ASSERT_TRUE(first.primary());
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
    CloseHandle(token);
    PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    for (const wchar_t* name : {L"Local\\KorvaltSync", L"Local\\KorvaltSyncShow"}) {
        SCOPED_TRACE(platform::narrow(name));
        HANDLE object = std::wstring(name) == L"Local\\KorvaltSync"
                            ? OpenMutexW(READ_CONTROL, FALSE, name)
                            : OpenEventW(READ_CONTROL, FALSE, name);
        ASSERT_NE(object, nullptr);
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
                  ERROR_SUCCESS);
        bool granted = false;
        for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
            if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                EqualSid(reinterpret_cast<PSID>(&ace->SidStart), sid) &&
                (ace->Mask & (GENERIC_ALL | MUTANT_ALL_ACCESS | EVENT_ALL_ACCESS)) != 0) {
                granted = true;
            }
        }
        EXPECT_TRUE(granted) << "no entry for the user's own account";
        LocalFree(descriptor);
        CloseHandle(object);
    }
}

// A windowed program's standard error goes nowhere: a start that fails says why in a
// box that stays until the user closes it.
TEST(StartFailure, IsShownInABoxUntilClosed) {
    const std::string message = "[WinError 5] Accès refusé. « Local\\KorvaltSync »";
    platform::start_detached(test::probe_exe(), {"--probe-start-failure", message});
    HWND box = nullptr;
    for (int i = 0; i < 300 && box == nullptr; ++i) {
        box = FindWindowW(nullptr, L"Korvalt Sync");
        if (box == nullptr) Sleep(100);
    }
    ASSERT_NE(box, nullptr) << "no box";
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message's static text
    EXPECT_NE(std::wstring(text).find(platform::widen(message)), std::wstring::npos)
        << platform::narrow(text);
    EXPECT_NE(std::wstring(text).find(L"Korvalt Sync n’a pas pu démarrer."), std::wstring::npos)
        << platform::narrow(text);
    Sleep(1000);
    EXPECT_TRUE(IsWindow(box)) << "the box went by itself";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(100);
    EXPECT_FALSE(IsWindow(box));
}

}  // namespace
}  // namespace korvalt
