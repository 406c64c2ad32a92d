// Taking the installer out of a zipped update package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar {

// The bytes of the one installer in the ZIP archive `package`. The archive
// must hold exactly one entry, a regular file, unencrypted, at most
// `max_size` bytes unpacked, whose name contains no "/", "\" or "..". The
// entry's name is checked but never used as a path: the caller names the
// file it writes.
Result<std::string> extract_installer(std::string_view package, std::uint64_t max_size);

}  // namespace velmar
