// The bake set object "Olwbakeset": a list of objects to bake with the size, UVs and tiles to
// use, and the registration of the object with its bake command.
#pragma once
#include <kx/host.h>
#include <kx/plugins.h>

#include "BakeOptions.h"

constexpr Int32 ID_BAKESET_OBJECT = 1040211;
constexpr Int32 ID_BAKE_COMMAND = 1040212;

enum : Int32 {
    BAKESET_WIDTH = 10000,
    BAKESET_HEIGHT = 10001,
    BAKESET_UVTAG = 10002,
    BAKESET_TILEMODE = 10003,
    BAKESET_AUTOTILES = 10004,
    BAKESET_UTILES = 10005,
    BAKESET_VTILES = 10006,
    BAKESET_OBJECTS = 10007,
    BAKESET_BAKE = 30000,
};

class BakeSetData final : public ObjectData {
public:
    static PluginData* Alloc();
    bool Init(HostElement* node) override;
    bool Message(HostElement* node, Int32 type, void* data) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;
    static bool IsParameterEnabled(const HostElement* node, Int32 id);
};

bool RegisterBakeSet();
// Start-activity hook of the baking part.
bool InitBaking();
// Overwrites the size, tile and UV fields of options with the bake set's settings.
void ReadBakeSetSettings(BakeOptions& options, const HostElement* bakeSet);
// Opens the bake dialog (an interactive host, the dialog not open yet) with the choice of all bake
// sets, or of the selected ones.
void OpenBakeDialog(bool selectedOnly);
