// What every fuzz target shares: a private application home made once per process (and removed at
// exit), every peer address on a closed loopback port, monitoring kept out of the database, and the
// input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzsupport {

// Sets the application home to a fresh temporary folder on the first call; answers its path.
const std::string& home();

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzsupport
