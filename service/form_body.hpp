// Decoding of a body in HTML form encoding ("name=value&..."): '+' stands for a space
// and "%XX" for a byte. The ranked lobby reads its actions this way whatever the
// Content-Type, since the desktop program labels every body application/octet-stream.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.hpp"

namespace korvalt::service {

// A body with more fields than its reader takes.
class TooManyFields : public ValueError {
  public:
    using ValueError::ValueError;
};

class FormFields {
  public:
    // Throws ValueError on a "%" not followed by two hexadecimal digits, a field
    // without a name, or a name given twice (which value would count is unclear).
    // Empty pieces ("a=1&&b=2", a trailing "&") are skipped and a piece without "="
    // is a field with an empty value, as browsers do. The decoded bytes are not
    // checked here: whoever uses a value as text checks that it is UTF-8.
    // Throws TooManyFields as soon as a field beyond the first `most` comes.
    explicit FormFields(std::string_view body,
                        std::size_t most = std::numeric_limits<std::size_t>::max());

    // The value of field `name`, or absent.
    std::optional<std::string> get(std::string_view name) const;

    // Whether every field is named in `names`.
    bool only(std::initializer_list<std::string_view> names) const;

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace korvalt::service
