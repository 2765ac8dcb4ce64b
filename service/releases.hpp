// The releases folder of the reference service: what the public site publishes for
// the self-update. It holds packages named "Korvalt-Sync-{version}-Windows-x64.msi"
// and, optionally, a description of one of them stored beside it as
// "Korvalt-Sync-{version}-Windows-x64.json".
//
// The newest version wins. Its stored description, when there is one, is served byte
// for byte (so a test can publish a broken one); otherwise the description is made
// from the package itself, with its real size and SHA-256. Packages are served
// exactly as stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace korvalt::service {

class ReleaseFolder {
  public:
    // Throws OsError when `folder` is not a folder.
    explicit ReleaseFolder(std::filesystem::path folder);

    // The body of "/api/updates/windows", or absent when nothing is published.
    // Throws OsError when a file cannot be read.
    std::optional<std::string> newest_description();

    // The file that "/downloads/{name}" serves, or absent: only a regular file lying
    // directly in the folder, under a name that does not begin with a dot.
    std::optional<std::filesystem::path> download(const std::string& name) const;

  private:
    struct Digest {
        std::uint64_t size = 0;
        std::filesystem::file_time_type written;
        std::string sha256;
    };
    std::string digest_of(const std::filesystem::path& package, std::uint64_t size);

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::map<std::string, Digest> digests_;  // package name -> its last digest
};

}  // namespace korvalt::service
