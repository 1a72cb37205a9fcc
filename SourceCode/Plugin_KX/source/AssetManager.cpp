#include "AssetManager.h"

#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Registration.h"

#include <utility>
#include <vector>

bool RegisterAssetManager()
{
    if (!IsInteractiveHost())
        return true;
    if (!RegisterPluginSpec({PluginKind::Command, 1038683, "Lorvane Asset Manager"}))
        return false;
    return true;
}

void VisitFileParameters(FileParameterVisitor& visitor, HostElement* node, HostDocument* document)
{
    (void)document;
    const BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return;
    const bool bitmapShader = node->IsInstanceOf(Xbitmap);
    // A copy of what the walk reads: the visitor may rewrite the parameters as it goes.
    struct Found {
        Int32 id;
        HostVariant value;
    };
    std::vector<Found> files;
    for (const auto& [id, value] : data->Entries()) {
        if (value.GetType() == HostVariant::Type::Path ||
            (value.GetType() == HostVariant::Type::CustomData && value.GetCustomData(LWFILE_DATATYPE)))
            files.push_back({id, value});
        else if (bitmapShader && id == BITMAP_FILE && value.GetType() == HostVariant::Type::String)
            files.push_back({id, HostVariant(HostPath(value.GetString()))});
    }
    for (const Found& f : files) {
        if (const auto* file = static_cast<const LWFile*>(f.value.GetCustomData(LWFILE_DATATYPE)))
            visitor.VisitLWFile(node, f.id, *file);
        else if (bitmapShader && f.id == BITMAP_FILE)
            visitor.VisitBitmapFile(node, f.id, f.value.GetPath());
        else
            visitor.VisitFilePath(node, f.id, f.value.GetPath());
    }
}
