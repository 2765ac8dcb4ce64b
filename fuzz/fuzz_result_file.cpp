// The update result file as the next main window reads it: any content gives a
// message or nothing, never a failure. A file that does not parse is left for the
// next start; one that parses is gone afterwards, and only a JSON object whose
// `message` is a text gives a message, that text.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "updates/apply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto file = korvalt::fuzz::scratch_dir() / "update-result.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::optional<korvalt::Json> parsed;
    try {
        parsed = korvalt::decode_json(bytes);
    } catch (const korvalt::ValueError&) {
    }

    const std::string message = korvalt::updates::previous_update(file);

    FUZZ_CHECK(std::filesystem::exists(file) == !parsed.has_value());
    std::string expected;
    if (parsed && parsed->is_object()) {
        const auto found = parsed->find("message");
        if (found != parsed->end() && found->is_string()) expected = found->get<std::string>();
    }
    FUZZ_CHECK(message == expected);
    return 0;
}
