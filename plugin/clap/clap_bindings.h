#pragma once

// The C function tables that the host calls, each entry forwarding to the
// ClapPlugin named by the plug-in's plugin_data.

#include <clap/plugin.h>

namespace qel
{
clap_plugin_t makeClapPluginTable() noexcept;
const void* findClapExtension (const char* id, bool withGui) noexcept;
} // namespace qel
