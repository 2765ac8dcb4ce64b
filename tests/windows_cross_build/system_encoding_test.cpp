// Texts that Windows or a library hands over in the system's narrow encoding: on
// Windows before 10 version 1903, which ignores the program's UTF-8 code page, that is
// the ANSI code page, and a French message joined to our UTF-8 text would show "�".
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {
namespace {

std::string in_code_page(const std::wstring& text, UINT page) {
    const int size = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

TEST(SystemEncoding, ATextInTheAnsiCodePageComesOutAsUtf8) {
    // This test program has no UTF-8 code page of its own: the ANSI page is a Western
    // one here, as on a French Windows before 1903.
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
    const std::wstring message = L"\u00c9chec de la connexion : d\u00e9lai d\u00e9pass\u00e9";
    const std::string ansi = in_code_page(message, CP_ACP);
    const std::string utf8 = narrow(message);
    ASSERT_NE(ansi, utf8);
    EXPECT_EQ(from_system_encoding(ansi), utf8);
    // Already UTF-8, or plain ASCII: as it is.
    EXPECT_EQ(from_system_encoding(utf8), utf8);
    EXPECT_EQ(from_system_encoding("Could not resolve host: korvalt.example"),
              "Could not resolve host: korvalt.example");
    EXPECT_EQ(from_system_encoding(""), "");
}

}  // namespace
}  // namespace korvalt::platform
