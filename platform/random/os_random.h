// The operating system's random source and the cheap, changing values
// (clocks, process id) that the random pool mixes in as noise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quill::platform::random {

// Fills out from the kernel's random generator (blocking only until the
// kernel has been seeded once after boot). Returns false if the source
// failed; out is then zeroed, never half-filled with guessable bytes.
[[nodiscard]] bool fill_os_random(std::span<std::uint8_t> out);

// Milliseconds of a monotonic clock, truncated to 32 bits.
std::uint32_t tick_count();
// This process's identifier.
std::uint32_t process_id();
// The wall-clock time, 16 bytes: seconds and nanoseconds as 64-bit values.
std::array<std::uint8_t, 16> system_time();
// The clock discipline state (the kernel's current offset and frequency
// correction), 8 bytes; zeros where the kernel does not report it.
std::array<std::uint8_t, 8> time_adjustment();

}  // namespace quill::platform::random
