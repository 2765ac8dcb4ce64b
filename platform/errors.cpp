#include "platform/errors.hpp"

#include <cerrno>
#include <system_error>

namespace korvalt {

HttpStatusError::HttpStatusError(int status, std::string body)
    : NetworkError("Réponse HTTP " + std::to_string(status) + " du serveur."),
      status_(status),
      body_(std::move(body)) {}

std::string detail_of(const std::exception_ptr& failure) noexcept {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const NetworkError& error) {
        try {
            return error.detail();
        } catch (...) {
        }
    } catch (...) {
    }
    return {};
}

void throw_os_error(int code, const std::string& path) {
    std::string message = std::generic_category().message(code);
    if (!path.empty()) message += " : " + path;
    if (code == ENOENT) throw MissingFileError(message);
    if (code == EACCES || code == EPERM) throw AccessDeniedError(message);
    throw OsError(message);
}

}  // namespace korvalt
