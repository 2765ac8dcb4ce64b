// Two players' ranked controllers, with their production request workers, against the
// reference service on loopback: a whole challenge from the lobby and a whole
// invitation by code, each seen from both sides.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/pairing.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/raw_server.hpp"
#include "windows_app/core/ranked_worker.hpp"
#include "windows_app/logic/ranked_controller.hpp"

namespace korvalt::desktop::ranked {
namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 20s;  // a failure deadline only
constexpr const char* ENDED =
    "Session terminée. Les duels joués pendant la session seront traités après la "
    "synchronisation.";

// One player: a paired device and the controller of its ranked window, whose
// user-interface thread is the test's.
struct Player {
    std::shared_ptr<EventQueue> replies = std::make_shared<EventQueue>();
    std::unique_ptr<RankedController> controller;
    int renders = 0;
    int bells = 0;

    Player(service::ReferenceService& service, const std::string& name) {
        const std::string token = random_hex(32);
        const bool paired =
            associate(service.origin(), token, test::confirming_browser(service), [](double) {
                return true;
            }).has_value();
        EXPECT_TRUE(paired);
        controller = std::make_unique<RankedController>(
            worker_start(service_send(service.origin(), token), replies), replies);
        controller->set_view({[this] { ++renders; }, [this] { ++bells; }});
        controller->name.set(name);
        controller->region.set(3);  // Europe
        settle([this] { controller->run(); });
    }

    // Runs `action`, then applies replies until no request is under way or waiting.
    template <class Action>
    void settle(Action action) {
        action();
        const auto until = std::chrono::steady_clock::now() + DEADLINE;
        while ((controller->busy() || controller->has_pending()) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(2ms);
            controller->read_response();
        }
        ASSERT_FALSE(controller->busy()) << "no reply within the deadline";
    }
    void poll() {
        settle([this] { controller->poll(); });
    }

    RankedController& operator*() { return *controller; }
    RankedController* operator->() { return controller.get(); }
};

std::string heading_start(const RankedController& c) {
    return c.heading.get().substr(0, c.heading.get().find(" · "));
}

TEST(RankedEndToEnd, AChallengeFromTheLobbyAndAnInvitationByCode) {
    service::ReferenceService service;
    Player a(service, "Ébène");
    Player b(service, "Cendre");
    ASSERT_EQ(a->status.get(), "");

    // Both available in Europe; each sees the other.
    a.settle([&] { a->mark_available(); });
    b.settle([&] { b->mark_available(); });
    a.poll();
    ASSERT_EQ(a->character().value("available", false), true) << a->status.get();
    ASSERT_EQ(a->players().size(), 1u) << a->players().dump();
    EXPECT_EQ(a->players()[0]["name"], "Cendre");
    ASSERT_EQ(b->players().size(), 1u);
    EXPECT_EQ(b->players()[0]["name"], "Ébène");

    // A challenges B; B's poll brings it, with the bell, once.
    a.settle([&] { a->challenge(id_text(a->players()[0]["id"])); });
    EXPECT_EQ(a->state(), SessionState::waiting);
    EXPECT_TRUE(a->direct());
    b.poll();
    EXPECT_EQ(b->state(), SessionState::invite);
    EXPECT_TRUE(b->direct());
    EXPECT_EQ(b.bells, 1);
    b.poll();
    EXPECT_EQ(b.bells, 1);
    EXPECT_EQ(b->session()["challenger"], "Ébène");
    EXPECT_EQ(b->session()["opponent"], "Cendre");

    // Accepted: active for both, 90 minutes.
    const std::string code = b->session()["code"];
    b.settle([&] { b->accept(code); });
    a.poll();
    for (RankedController* side : {&*a, &*b}) {
        EXPECT_EQ(side->state(), SessionState::active);
        EXPECT_EQ(side->heading.get(), "Session classée active · Europe · 90 min restantes");
    }

    // A ends it; B learns on its next poll.
    a.settle([&] { a->close_session(); });
    EXPECT_TRUE(a->session().is_null());
    EXPECT_EQ(a->status.get(), ENDED);
    b.poll();
    EXPECT_TRUE(b->session().is_null());
    EXPECT_EQ(b->status.get(), ENDED);

    // An invitation by code: waiting for its creator, previewed and accepted by B.
    a->toggle_code();
    a->opponent.set("Cendre");
    a.settle([&] { a->create(); });
    ASSERT_EQ(a->state(), SessionState::waiting) << a->status.get();
    EXPECT_FALSE(a->direct());
    EXPECT_EQ(heading_start(*a), "En attente");
    const std::string invitation = a->session()["code"];
    EXPECT_EQ(invitation.size(), 16u);
    EXPECT_NE(invitation, code);

    b->toggle_code();
    b->code.set(" " + invitation + " ");
    b.settle([&] { b->preview(); });
    EXPECT_EQ(b->state(), SessionState::invite);
    EXPECT_FALSE(b->direct());
    EXPECT_EQ(b.bells, 1) << "no bell for a previewed invitation";
    b.settle([&] { b->accept(invitation); });
    EXPECT_EQ(b->state(), SessionState::active);
    a.poll();
    EXPECT_EQ(a->state(), SessionState::active);
    EXPECT_TRUE(a->use_code()) << "an invitation by code leaves code mode on";

    b.settle([&] { b->close_session(); });
    a.poll();
    EXPECT_EQ(a->status.get(), ENDED);
    EXPECT_EQ(b->status.get(), ENDED);
}

TEST(RankedEndToEnd, RefusalsShowTheServiceText) {
    service::ReferenceService service;
    Player a(service, "Ébène");
    a->toggle_code();
    a->code.set("0123456789abcdef");
    a.settle([&] { a->preview(); });
    EXPECT_TRUE(a->session().is_null());
    EXPECT_FALSE(a->status.get().empty());
    EXPECT_NE(a->status.get(), UNREACHABLE_TEXT);
    EXPECT_FALSE(a->status.get().starts_with("Session indisponible")) << a->status.get();

    // An unpaired device is told to pair first.
    auto replies = std::make_shared<EventQueue>();
    RankedController stranger(worker_start(service_send(service.origin(), random_hex(32)), replies),
                              replies);
    stranger.run();
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (stranger.busy() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
        stranger.read_response();
    }
    EXPECT_EQ(stranger.status.get(), UNPAIRED_TEXT);
}

// The production request refuses a reply of more than a few mebibytes, and the window
// then says what it says of any failure.
TEST(RankedEndToEnd, AnOversizedReplyIsRefusedUnread) {
    const std::string huge = R"({"session": null, "pad": ")" + std::string(5 << 20, 'x') + R"("})";
    test::RawServer server([&](int fd) {
        test::read_request(fd);
        test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(huge.size()) +
                               "\r\n\r\n" + huge);
    });
    EXPECT_THROW(service_send(server.origin(), random_hex(32))(Request{"/api/ranked/session", {}}),
                 ValueError);
    auto replies = std::make_shared<EventQueue>();
    RankedController controller(
        worker_start(service_send(server.origin(), random_hex(32)), replies), replies);
    controller.run();
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (controller.busy() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
        controller.read_response();
    }
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.status.get(), UNREACHABLE_TEXT);
}

}  // namespace
}  // namespace korvalt::desktop::ranked
