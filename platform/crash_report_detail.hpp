// What the crash reports of each system share (crash_report.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace korvalt::platform::crash_detail {

void prune(const std::filesystem::path& folder, std::size_t keep);

// The system's side (crash_report_posix.cpp, crash_report_win.cpp): the handlers, which
// write their reports in `folder`, each beginning with `heading`.
void install_handlers(const std::filesystem::path& folder, const std::string& heading);

// A fixed buffer that a crash handler fills without allocating.
class Text {
  public:
    void add(const char* text) {
        while (*text != '\0' && size_ < sizeof buffer_) buffer_[size_++] = *text++;
    }
    void add(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length && size_ < sizeof buffer_; ++i)
            buffer_[size_++] = text[i];
    }
    void number(std::uint64_t value, int base = 10, int width = 0) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % static_cast<unsigned>(base)];
            value /= static_cast<unsigned>(base);
        } while (value != 0 && count < 24);
        while (count < width && count < 24) digits[count++] = '0';
        while (count > 0 && size_ < sizeof buffer_) buffer_[size_++] = digits[--count];
    }
    // "2026-12-18 06:58:01 UTC" from seconds since the epoch, by arithmetic alone.
    void utc_time(std::int64_t seconds) {
        const std::int64_t days = seconds / 86400;
        const std::int64_t rest = seconds % 86400;
        // Howard Hinnant's civil_from_days.
        const std::int64_t z = days + 719468;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const std::int64_t doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
        const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
        const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        number(static_cast<std::uint64_t>(year), 10, 4);
        add("-");
        number(static_cast<std::uint64_t>(month), 10, 2);
        add("-");
        number(static_cast<std::uint64_t>(day), 10, 2);
        add(" ");
        number(static_cast<std::uint64_t>(rest / 3600), 10, 2);
        add(":");
        number(static_cast<std::uint64_t>(rest / 60 % 60), 10, 2);
        add(":");
        number(static_cast<std::uint64_t>(rest % 60), 10, 2);
        add(" UTC");
    }
    const char* data() const { return buffer_; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // As a C string: the last byte is given up for the terminator when full.
    const char* c_str() {
        buffer_[size_ < sizeof buffer_ ? size_ : sizeof buffer_ - 1] = '\0';
        return buffer_;
    }

  private:
    char buffer_[4096];
    std::size_t size_ = 0;
};

// What std::terminate was called for: "Exception C++ non interceptée : <what()>\n".
inline void add_terminate_cause(Text& cause) {
    cause.add("Exception C++ non interceptée");
    try {
        if (const auto current = std::current_exception()) std::rethrow_exception(current);
        cause.add(" (aucune exception en cours)");
    } catch (const std::exception& failure) {
        cause.add(" : ");
        cause.add(failure.what());
    } catch (...) {
        cause.add(" d’un type inconnu");
    }
    cause.add("\n");
}

}  // namespace korvalt::platform::crash_detail
