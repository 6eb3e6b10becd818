// Containers for key material that wipe themselves when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace quill::crypto {

// Overwrites n bytes at p with zeros in a way the optimiser may not drop.
void secure_wipe(void* p, std::size_t n) noexcept;

// Compares two byte strings in time that depends only on their lengths.
// Different lengths compare unequal (lengths are not secret).
[[nodiscard]] bool ct_equal(std::span<const std::uint8_t> a,
                            std::span<const std::uint8_t> b) noexcept;

// An allocator that wipes every block before giving it back, so growth,
// shrinking and destruction of the container never leave copies behind.
template <typename T>
struct SecureAllocator {
    using value_type = T;

    SecureAllocator() noexcept = default;
    template <typename U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <typename U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

// Byte buffer for keys, IVs and other secrets.
using SecureBuffer = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;

// Fixed-size secret storage inside primitives (key schedules, chaining
// values); wiped on destruction and on clear().
template <typename T, std::size_t N>
struct SecureArray {
    T data[N] = {};

    SecureArray() = default;
    SecureArray(const SecureArray&) = default;
    SecureArray& operator=(const SecureArray&) = default;
    ~SecureArray() { clear(); }

    void clear() noexcept { secure_wipe(data, sizeof(data)); }
    T& operator[](std::size_t i) noexcept { return data[i]; }
    const T& operator[](std::size_t i) const noexcept { return data[i]; }
    static constexpr std::size_t size() noexcept { return N; }
    T* begin() noexcept { return data; }
    T* end() noexcept { return data + N; }
    const T* begin() const noexcept { return data; }
    const T* end() const noexcept { return data + N; }
};

}  // namespace quill::crypto
