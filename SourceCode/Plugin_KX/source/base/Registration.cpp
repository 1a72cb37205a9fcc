/*
 * Copies a plug-in's description into the host's registration record and passes the host's answer
 * back; lists and ranges go through RegisterPluginSpec entry by entry, while a command that brings
 * its own object has a separate path because the object changes owner.
 */
#include "base/Registration.h"

#include "base/Utils.h"

bool RegisterPluginSpec(const PluginSpec& spec)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = spec.kind;
    reg.id = spec.id;
    reg.name = CStrToHostString(spec.name);
    reg.info = spec.info;
    reg.allocator = spec.allocator;
    if (spec.description)
        reg.description = CStrToHostString(spec.description);
    reg.diskLevel = spec.diskLevel;
    if (spec.suffix)
        reg.suffix = CStrToHostString(spec.suffix);
    reg.icon = spec.icon;
    if (spec.help)
        reg.help = CStrToHostString(spec.help);
    if (const HostPath* module = GetModulePath())
        reg.module = *module;
    return host->RegisterPlugin(reg);
}

bool RegisterCommandPlugin(Int32 id, const HostString& name, Int32 flags, const HostBitmap* icon,
                           const HostString& help, CommandData* command)
{
    HostServices* host = kx::Host();
    if (!command)
        return false;
    // Deleting here keeps the rule that the caller gives the object up with the call, even when
    // there is no host to take it.
    if (!host) {
        delete command;
        return false;
    }
    PluginRegistration reg;
    reg.kind = PluginKind::Command;
    reg.id = id;
    reg.name = name;
    reg.info = flags;
    reg.icon = icon;
    reg.help = help;
    reg.instance = command;
    if (const HostPath* module = GetModulePath())
        reg.module = *module;
    return host->RegisterPlugin(reg);
}

bool RegisterPluginSpecs(std::initializer_list<PluginSpec> specs)
{
    // Entries accepted before a refusal stay registered, as nothing is rolled back; an empty list
    // succeeds.
    for (const auto& s : specs)
        if (!RegisterPluginSpec(s))
            return false;
    return true;
}

bool RegisterCommandRange(Int32 first, Int32 last, const char* prefix, PluginAllocator allocator)
{
    // Prefix "Slot" with ids 10 to 11 gives "Slot 10" and "Slot 11"; when first is above last
    // nothing is registered and the answer is true.
    for (Int32 id = first; id <= last; ++id) {
        std::string name = FormatStdString("%s %d", prefix, id);
        if (!RegisterPluginSpec({PluginKind::Command, id, name.c_str(), allocator}))
            return false;
    }
    return true;
}
