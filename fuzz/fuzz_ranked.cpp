// The ranked window's replies: any input, as a reply to a plain refresh, goes through
// the reply check and the controller. A reply that fails the check changes nothing
// but the status line; one that passes becomes the state exactly, and the same reply
// a second time rebuilds nothing and rings no bell.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "windows_app/logic/ranked_controller.hpp"

namespace {

using korvalt::Json;
namespace ranked = korvalt::desktop::ranked;

// A lobby and a session that the input's reply replaces or keeps.
constexpr std::string_view BEFORE =
    R"({"session": {"challenger": "A", "opponent": "B", "state": "active", "code": "0123456789abcdef",
        "region": 2, "remaining": 600},
        "character": {"name": "A", "region": 2, "available": true},
        "players": [{"id": 1, "name": "C"}]})";

struct Probe {
    std::shared_ptr<korvalt::desktop::EventQueue> replies =
        std::make_shared<korvalt::desktop::EventQueue>();
    int renders = 0;
    int bells = 0;
    ranked::RankedController controller{[](const ranked::Request&) {}, replies};

    Probe() {
        controller.set_view({[this] { ++renders; }, [this] { ++bells; }});
    }

    void answer(const ranked::Send& send) {
        controller.run();
        replies->post(ranked::REPLY,
                      ranked::fetch_reply(send, ranked::make_request("", false, {})));
        controller.read_response();
        FUZZ_CHECK(!controller.busy());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Probe probe;
    probe.answer([](const ranked::Request&) { return korvalt::decode_json(BEFORE); });
    const Json session = probe.controller.session();
    const Json character = probe.controller.character();
    const Json players = probe.controller.players();

    bool valid = true;
    Json reply;
    try {
        reply = ranked::validate_reply(korvalt::decode_json(input));
    } catch (const korvalt::ValueError&) {
        valid = false;
    }
    const int renders = probe.renders;
    probe.answer([&](const ranked::Request&) { return korvalt::decode_json(input); });
    const auto& c = probe.controller;
    if (!valid) {
        FUZZ_CHECK(c.status.get() == ranked::UNREACHABLE_TEXT);
        FUZZ_CHECK(c.session() == session && c.character() == character && c.players() == players);
        FUZZ_CHECK(probe.renders == renders);
        return 0;
    }

    FUZZ_CHECK(c.session() == reply.at("session"));
    if (reply.contains("character")) FUZZ_CHECK(c.character() == reply.at("character"));
    FUZZ_CHECK(c.players().is_array());
    std::set<std::string> keys;
    for (const Json& player : c.players())
        FUZZ_CHECK(keys.insert(ranked::id_text(player.at("id"))).second);
    if (!c.session().is_null()) {
        FUZZ_CHECK(c.heading.get().find(" min restantes") != std::string::npos);
        FUZZ_CHECK(!ranked::region_name(c.session().at("region")).empty());
    }
    // A name and region filled from the character name a region of the list.
    FUZZ_CHECK(c.region.get() == 0 || !ranked::region_name(c.region.get()).empty());

    const int after = probe.renders;
    const int bells = probe.bells;
    probe.answer([&](const ranked::Request&) { return korvalt::decode_json(input); });
    FUZZ_CHECK(probe.renders == after && probe.bells == bells);
    FUZZ_CHECK(c.status.get().empty());
    return 0;
}
