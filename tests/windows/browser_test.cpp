// Opening a page from a worker thread: the shell gets COM for the call and the thread
// gets back what it had. An address whose scheme has no handler fails at once, so no
// browser starts; Wine's shell works without COM, so only the balance shows here.
#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

#include "platform/browser.hpp"
#include "platform/windows.hpp"

namespace korvalt {
namespace {

constexpr const char* NO_HANDLER = "korvalt-nulle-part:rien";

// Runs `body` on a new thread, as the program's workers run.
template <typename Body>
void on_worker(Body body) {
    std::thread(body).join();
}

TEST(WindowsBrowser, AWorkerThreadKeepsTheComItHad) {
    // None before: none after, so the thread may still choose its apartment.
    on_worker([] {
        EXPECT_FALSE(platform::open_in_browser(NO_HANDLER));
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    // Its own single-threaded apartment: one release for our one use, the thread's own
    // still stands until it releases it.
    on_worker([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_FALSE(platform::open_in_browser(NO_HANDLER));
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    // The multithreaded apartment: our request is refused and the thread's is not
    // released on its behalf.
    on_worker([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_FALSE(platform::open_in_browser(NO_HANDLER));
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
}

}  // namespace
}  // namespace korvalt
