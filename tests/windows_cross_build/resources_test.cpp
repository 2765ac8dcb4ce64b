// The resources every program of ours carries, read from an executable built with
// them: Qt takes the window icon from the icon group named IDI_ICON1 (without it every
// window and the taskbar show Windows' blank program icon).
#include <gtest/gtest.h>

#include "platform/program.hpp"
#include "platform/windows.hpp"

namespace korvalt {
namespace {

TEST(ProgramResources, TheIconIsWhereQtLooksForIt) {
    const auto path = platform::program_dir() / KORVALT_RESOURCES_NAME;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14)), nullptr)  // RT_GROUP_ICON
        << "no icon group IDI_ICON1";
    EXPECT_NE(LoadImageW(module, L"IDI_ICON1", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE), nullptr);
    FreeLibrary(module);
}

}  // namespace
}  // namespace korvalt
