// Library lifetime: initialise/uninitialise counting, the version record and
// the global lock of one engine library.
//
// Each engine (client library, server socket library) owns one Library. Its
// lock guards that library's tables and is never held across a network wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "netfoundation/global_lock.h"

namespace quill::net {

inline constexpr std::uint32_t kLibraryMajorVersion = 8;
inline constexpr std::uint32_t kLibraryMinorVersion = 0;
inline constexpr std::uint32_t kLibraryBuild = 8040;
inline constexpr std::uint32_t kVersionInfoSize = 156;
// What LibraryVersionInfo.description reads for the two engine libraries.
inline constexpr const char* kClientLibraryDescription = "Quillnet File Transfer Protocol Library";
inline constexpr const char* kSocketLibraryDescription = "Tidewire Windows Sockets Library";

// What the networking start-up reports, referenced from LibraryVersionInfo.
struct NetworkInfo {
    std::uint16_t version;       // 0x0202
    std::uint16_t high_version;  // 0x0202
    char description[64];
    char status[32];
};

#pragma pack(push, 4)
// In/out record of Initialise; size must be 156 on entry.
struct LibraryVersionInfo {
    std::uint32_t size;
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t build;
    std::uint32_t flags;     // in
    std::uint32_t reserved;  // out, 0
    const NetworkInfo* network;
    char description[kVersionInfoSize - 6 * sizeof(std::uint32_t) - sizeof(void*)];
};
#pragma pack(pop)
static_assert(sizeof(LibraryVersionInfo) == kVersionInfoSize);

// True while any library of this process has networking started; socket
// creation before that fails with qnErrorNetworkNotInitialized.
bool networking_started();

class Library final {
  public:
    // description: the text the version record receives.
    explicit Library(std::string description);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Starts networking (counted). Fills the version record when given; a
    // record whose size is not 156 fails with qnErrorInvalidParameter and
    // leaves networking stopped. true on success, with last error 0.
    bool Initialise(LibraryVersionInfo* info = nullptr);

    // Undoes one Initialise. The last one runs the shutdown steps (newest
    // first, without the lock held) and stops networking. Extra calls are
    // ignored.
    void Uninitialise();

    bool networking() const;
    int networking_count() const;

    // Guards the library's tables. Hold it only around table lookups and
    // updates, never across a network wait or a call into the host.
    GlobalLock& lock() { return lock_; }

    // Work for the last Uninitialise: stop tasks, free records left behind,
    // unload the trace module. Runs once per networking period.
    void add_shutdown_step(std::function<void()> step);

    const std::string& description() const { return description_; }

  private:
    const std::string description_;
    mutable GlobalLock lock_;
    int count_ = 0;
    std::vector<std::function<void()>> shutdown_steps_;
};

}  // namespace quill::net
