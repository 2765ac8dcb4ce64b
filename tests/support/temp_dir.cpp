/*
 * Gives tests folders and environment variables that are cleared up or put back afterwards.
 * TempDir makes a uniquely named folder and deletes it with its contents when destroyed; ScopedEnv
 * saves a variable, sets it, and restores it in its destructor. Windows has its own branch for
 * both, converting variables between UTF-8 and UTF-16. write_file and read_file handle whole files
 * as raw bytes and throw when one cannot be opened, while wait_for_file polls.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvalt::test {

namespace {

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
    // UTF-16 never needs more units than UTF-8 has bytes (a four-byte character becomes two), so
    // this size suffices; the text is then cut to what was written.
    std::wstring text(utf8.size(), L'\0');
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         text.data(), static_cast<int>(text.size()));
    text.resize(size > 0 ? size : 0);
    return text;
}

// Values are UTF-8. _wputenv_s also sets the process environment that Win32 calls
// read; an empty value removes the variable.
void set_variable(const std::string& name, const char* value) {
    _wputenv_s(wide(name).c_str(), value == nullptr ? L"" : wide(value).c_str());
}

std::optional<std::string> get_variable(const std::string& name) {
    const wchar_t* value = _wgetenv(wide(name).c_str());
    if (value == nullptr) return std::nullopt;
    // With -1 as the length, the size counts the NUL, hence one less for the string; the second
    // call writes that NUL over the string's own terminator.
    const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), size, nullptr, nullptr);
    return text;
}
#else
std::optional<std::string> get_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void set_variable(const std::string& name, const char* value) {
    // Null removes the variable; an empty string here sets it to empty.
    if (value != nullptr) {
        setenv(name.c_str(), value, 1);
    } else {
        unsetenv(name.c_str());
    }
}
#endif

}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: create_directory fails on a name that exists, so retry with another.
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory returns false for a folder that exists, which costs one of the 100 tries.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("korvalt-test-" + std::to_string(random() % 1000000000));
        if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvalt-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code error;
    // Make read-only folders left by a test removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Done before the iterator advances, so that it can enter a folder whose rights a test
        // took away.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Existence is tested before the time, so a deadline of 0 still looks once. True means only
    // that the file exists, not that its writer has finished.
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // Read before the variable is overwritten. had_value_ records whether it was set at all, so
    // that the destructor can remove it again.
    if (const auto old = get_variable(name_)) {
        had_value_ = true;
        old_value_ = *old;
    }
    set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() {
    set_variable(name_, had_value_ ? old_value_.c_str() : nullptr);
}

}  // namespace korvalt::test
