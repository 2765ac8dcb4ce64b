// Opening a page from a worker thread: the shell gets COM for the call and the thread
// gets back what it had. An address whose scheme has no handler fails at once, so no
// browser starts; Wine's shell works without COM, so only the balance shows here.
#include "platform/windows.hpp"  // before objbase.h, which needs windows.h

#include <gtest/gtest.h>
#include <objbase.h>

#include <optional>
#include <thread>

#include "platform/browser.hpp"

namespace korvalt {
namespace {

constexpr const char* NO_HANDLER = "korvalt-nulle-part:rien";

TEST(WindowsBrowser, AWorkerThreadKeepsTheComItHad) {
    const struct {
        const char* what;
        std::optional<COINIT> own;  // the thread's own COM before the call
    } cases[] = {
        {"none", std::nullopt},
        {"single-threaded apartment", COINIT_APARTMENTTHREADED},
        {"multithreaded apartment", COINIT_MULTITHREADED},
    };
    for (const auto& c : cases) {
        // On a new thread, as the program's workers call it.
        std::thread([&c] {
            SCOPED_TRACE(c.what);
            if (c.own) {
                ASSERT_EQ(CoInitializeEx(nullptr, *c.own), S_OK);
            }
            EXPECT_FALSE(platform::open_in_browser(NO_HANDLER));
            // What the thread had still stands...
            const COINIT mode = c.own.value_or(COINIT_MULTITHREADED);
            EXPECT_EQ(CoInitializeEx(nullptr, mode), c.own ? S_FALSE : S_OK);
            CoUninitialize();
            if (c.own) CoUninitialize();
            // ...and nothing more: once released, the thread may take the other mode.
            const COINIT other =
                mode == COINIT_MULTITHREADED ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
            EXPECT_EQ(CoInitializeEx(nullptr, other), S_OK);
            CoUninitialize();
        }).join();
    }
}

}  // namespace
}  // namespace korvalt
