// The Property table through the Windows Installer's database API (msi.dll): the
// package opened read-only, one view over the table, the two rows read.
#include "platform/windows.hpp"
// After windows.h, which msiquery.h builds on.
#include <msi.h>
#include <msiquery.h>

#include "platform/errors.hpp"
#include "platform/package_tables.hpp"

namespace korvalt::platform {
namespace {

// Closes a Windows Installer handle on every way out.
class MsiHandle {
  public:
    MsiHandle() = default;
    ~MsiHandle() {
        if (handle_ != 0) MsiCloseHandle(handle_);
    }
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    MSIHANDLE* out() { return &handle_; }
    MSIHANDLE get() const { return handle_; }

  private:
    MSIHANDLE handle_ = 0;
};

[[noreturn]] void fail(UINT code, const HeldFile& package) {
    throw OsError("Windows Installer ne peut pas lire le paquet (code " + std::to_string(code) +
                  ") : " + narrow(package.path().wstring()));
}

std::string field(MSIHANDLE record, UINT index, const HeldFile& package) {
    DWORD length = 0;
    wchar_t empty[1] = {};
    UINT status = MsiRecordGetStringW(record, index, empty, &length);
    if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) fail(status, package);
    std::wstring text(length + 1, L'\0');
    length += 1;
    status = MsiRecordGetStringW(record, index, text.data(), &length);
    if (status != ERROR_SUCCESS) fail(status, package);
    text.resize(length);
    return narrow(text);
}

}  // namespace

std::optional<PackageTables> package_tables(const HeldFile& package) {
    MsiHandle database;
    // MSIDBOPEN_READONLY is the null pointer, spelt there for the ANSI functions.
    UINT status =
        MsiOpenDatabaseW(package.path().c_str(), static_cast<LPCWSTR>(nullptr), database.out());
    if (status != ERROR_SUCCESS) fail(status, package);
    MsiHandle view;
    status = MsiDatabaseOpenViewW(
        database.get(),
        L"SELECT `Property`, `Value` FROM `Property` WHERE `Property` = 'ProductVersion' OR "
        L"`Property` = 'UpgradeCode'",
        view.out());
    if (status != ERROR_SUCCESS) fail(status, package);
    status = MsiViewExecute(view.get(), 0);
    if (status != ERROR_SUCCESS) fail(status, package);
    PackageTables tables;
    for (;;) {
        MsiHandle record;
        status = MsiViewFetch(view.get(), record.out());
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) fail(status, package);
        const std::string name = field(record.get(), 1, package);
        if (name == "ProductVersion") tables.product_version = field(record.get(), 2, package);
        if (name == "UpgradeCode") tables.upgrade_code = field(record.get(), 2, package);
    }
    MsiViewClose(view.get());
    return tables;
}

}  // namespace korvalt::platform
