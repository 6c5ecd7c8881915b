#pragma once

// Extensions that hosts offer but the CLAP 1.1.1 headers we build against do
// not declare yet. Layouts and identifiers follow the published extensions.

#include <clap/plugin.h>

namespace qel::clapext
{
inline constexpr const char tailId[] = "clap.tail";

struct PluginTail
{
    // Tail length in samples; UINT32_MAX means an infinite tail.
    uint32_t (CLAP_ABI* get) (const clap_plugin_t* plugin);
};

inline constexpr const char posixFdSupportId[] = "clap.posix-fd-support";

enum PosixFdFlags : uint32_t
{
    fdRead = 1u << 0,
    fdWrite = 1u << 1,
    fdError = 1u << 2
};

struct PluginPosixFdSupport
{
    void (CLAP_ABI* on_fd) (const clap_plugin_t* plugin, int fd, uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (CLAP_ABI* register_fd) (const clap_host_t* host, int fd, uint32_t flags);
    bool (CLAP_ABI* modify_fd) (const clap_host_t* host, int fd, uint32_t flags);
    bool (CLAP_ABI* unregister_fd) (const clap_host_t* host, int fd);
};
} // namespace qel::clapext
