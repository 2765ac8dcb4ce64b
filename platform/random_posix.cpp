#include <sys/random.h>

#include <cerrno>

#include "platform/errors.hpp"
#include "platform/random.hpp"

namespace korvalt::platform {

void random_bytes(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        // Large requests may be served in parts, and a signal may cut one short.
        const ssize_t got = ::getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw OsError("Source aléatoire sûre indisponible.");
        }
        out += got;
        count -= static_cast<std::size_t>(got);
    }
}

}  // namespace korvalt::platform
