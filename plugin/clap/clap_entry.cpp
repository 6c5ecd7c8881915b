// The module's entry point: one plug-in, Cutoff Velvanne.

#include "plugin/clap/clap_plugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

namespace
{
// CLAP reads this list up to the null entry, so that entry must stay last.
const char* const features[] = {
    CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
    CLAP_PLUGIN_FEATURE_FILTER,
    CLAP_PLUGIN_FEATURE_DISTORTION,
    CLAP_PLUGIN_FEATURE_STEREO,
    nullptr,
};

// Fields follow the descriptor struct's order; its id is the one create_plugin compares against.
const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    "com.cutoffvelvanne.wrbf",
    "Cutoff Velvanne",
    "Cutoff Velvanne",
    "https://cutoffvelvanne.com",
    "",
    "",
    "1.0.0",
    "Analogue voltage-controlled filters, modelled twice over",
    const_cast<const char**> (features),
};

// One plug-in only: the count is 1 and index 0 is the only index with a descriptor.
const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t*
    { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t*
    {
        // Refuses hosts with an incompatible CLAP version and any id but this plug-in's.
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0
            || ! clap_version_is_compatible (host->clap_version))
            return nullptr;

        // Allocated with new and handed to the host through its clap_plugin_t; the table's destroy
        // deletes it.
        return (new qel::ClapPlugin (*host, descriptor))->getClapPlugin();
    },
};
} // namespace

// init accepts any path, deinit has no work, and only the plug-in factory id returns a factory.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] {},
    [] (const char* factoryId) -> const void*
    { return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; },
};
