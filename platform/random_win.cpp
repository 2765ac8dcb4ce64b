/*
 * Fills the buffer from the system's preferred random generator and throws as soon as a request
 * fails.
 */
#include "platform/windows.hpp"  // before bcrypt.h

#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "platform/errors.hpp"
#include "platform/random.hpp"

namespace korvalt::platform {

void random_bytes(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        // One request takes at most a ULONG's worth, 32 bits; a plain cast would drop a larger
        // count's high bits.
        const ULONG part =
            static_cast<ULONG>(std::min<std::size_t>(count, std::numeric_limits<ULONG>::max()));
        if (BCryptGenRandom(nullptr, out, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
            throw OsError("Source aléatoire sûre indisponible.");
        }
        out += part;
        count -= part;
    }
}

}  // namespace korvalt::platform
