// The host's names of multipass files: the colour layer, the passes by channel type, folders,
// blend layers and the second layer list, as the host's picture output names them.
#include "multipass_files.h"

#include <cctype>

namespace kxhost {

namespace {

// Works out which files a multipass save writes and what suffix each one gets. MultipassFiles
// returns a single entry for the whole picture, or walks the layers with their sublayers and then
// the second layer list, skips what is not marked for saving and takes each name from the layer or
// from HostPassName. The helpers append indexes, tell which types carry one and lower-case names.
// Nothing is written to disk and no state outlives a call; the entries hold plain pointers, so the
// picture has to outlive them.
enum : Int32 {
    PASS_RGBA = 1,
    PASS_OBJECT = 110,
    PASS_POST = 111,
    PASS_POSTMUL = 112,
    PASS_BLEND = 1000,
    PASS_LIGHTS_BLEND = 1001,
    PASS_FOLDER_PART_A = 1005,
    PASS_FOLDER_PART_B = 1007,
    PASS_POSITION = 1027751,
    PASS_NORMAL = 1028399,
};

std::string WithIndex(const std::string& name, Int32 index)
{
    return index == -1 ? name : name + "_" + std::to_string(index);
}

// Must list the same types that HostPassName passes to WithIndex, or a pass would be numbered
// under one naming mode and not under the other.
bool Indexed(Int32 type)
{
    return type == PASS_OBJECT || type == PASS_POST || type == PASS_POSTMUL || type == PASS_POSITION ||
           type == PASS_NORMAL;
}

std::string Lower(std::string text)
{
    // The cast matters for UTF-8 names: std::tolower is undefined for negative values other than
    // EOF, and a plain char may be negative.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string HostPassName(Int32 type, Int32 index)
{
    switch (type) {
    case 1: return "rgba";
    case 2: return "ambient";
    case 3: return "diffuse";
    case 4: return "specular";
    case 5: return "shadow";
    case 6: return "refl";
    case 7: return "refr";
    case 8: return "gi";
    case 9: return "caustics";
    case 10: return "atmos";
    case 11: return "atmosmul";
    case 100: return "depth";
    case 101: return "matcolor";
    case 102: return "matdif";
    case 103: return "matlum";
    case 104: return "mattrans";
    case 105: return "matrefl";
    case 106: return "matenv";
    case 107: return "matspec";
    case 108: return "matspeccol";
    case 109: return "illum";
    case PASS_OBJECT: return WithIndex("object", index);
    case PASS_POST: return WithIndex("post", index);
    case PASS_POSTMUL: return WithIndex("postmul", index);
    case 113: return "ao";
    case 114: return "normal";
    case 115: return "uv";
    case 116: return "motion";
    case 117: return "sampler";
    case PASS_BLEND: return "blend";
    case PASS_LIGHTS_BLEND: return "lights_blend";
    case PASS_POSITION: return WithIndex("positionpass", index);
    case PASS_NORMAL: return WithIndex("normalpass", index);
    default: return "Unknown";
    }
}

std::vector<PassFile> MultipassFiles(HostBitmap& picture, const BaseContainer& settings, bool tokens)
{
    std::vector<PassFile> files;
    // This returns before the save flags of single layers are read, so they do not thin out the
    // multi-layer file here.
    if (settings.GetBool(RENDERSETTING_MULTIPASS_ONEFILE, false)) {
        files.push_back({&picture, std::string(), SAVEBIT_MULTILAYER});
        return files;
    }
    const bool layerNames = settings.GetBool(RENDERSETTING_MULTIPASS_LAYERNAMES, false);
    const bool alpha = picture.GetAlphaChannelCount() > 0;
    // Counts across the whole picture and advances only when a blend name is made, so skipped
    // layers leave no gap.
    Int32 blend = 1;
    for (Int32 i = 1; i <= picture.GetLayerCount(); ++i) {
        HostBitmap* top = picture.GetLayerNum(i, false);
        if (!top || top->GetParameter(LAYERPARAM_SAVE) == 0)
            continue;
        const Int32 subCount = top->GetSubLayerCount();
        // A negative count marks a plain layer, which the inner loop visits once as itself. A
        // count of 0 is an empty folder and yields no file.
        const bool folder = subCount >= 0;
        const std::string topName = top->GetName().ToUtf8();
        const Int32 topIndex = top->GetLayerIndex();
        for (Int32 s = 0; s < (folder ? subCount : 1); ++s) {
            HostBitmap* layer = folder ? top->GetSubLayer(s) : top;
            if (!layer || layer->GetParameter(LAYERPARAM_SAVE) == 0)
                continue;
            const Int32 type = layer->GetChannelType();
            const std::string own = layer->GetName().ToUtf8();
            const std::string folderName = folder ? topName : std::string();
            std::string base = folderName;
            if (layerNames)
                base = topName.empty() ? HostPassName(type, topIndex)
                                       : (Indexed(type) ? WithIndex(topName, topIndex) : topName);
            std::string name;
            // The folder parts are tested before the general folder case, which would drop the
            // prefix: "b" in folder "a" becomes "a_b".
            if (type == PASS_FOLDER_PART_A || type == PASS_FOLDER_PART_B)
                name = folderName + "_" + own;
            else if (folder || type == PASS_LIGHTS_BLEND)
                name = own;
            else if (type == PASS_BLEND)
                name = base + "blend_" + std::to_string(blend++);
            else if (!layerNames) {
                const std::string lower = Lower(topName);
                const bool post = (type == PASS_POST || type == PASS_POSTMUL) && !lower.empty();
                // A post layer named "Glow" with index 2 becomes "glow_2", while names with these
                // beginnings stay without a number.
                const bool special = lower.rfind("hair", 0) == 0 || lower.rfind("inkline", 0) == 0 ||
                                     lower.rfind("watermark", 0) == 0;
                name = base + (post ? (special ? lower : WithIndex(lower, topIndex)) : HostPassName(type, topIndex));
            } else
                name = base;
            // Runs last so that it overrides whichever name was chosen above, layer names
            // included.
            if (type == PASS_RGBA) {
                if (!alpha)
                    name = "rgb";
                if (tokens)
                    name.clear();
            }
            files.push_back({layer, name, 0});
        }
    }
    for (Int32 i = 0; i < picture.GetSecondLayerCount(); ++i) {
        HostBitmap* layer = picture.GetSecondLayer(i);
        if (!layer || layer->GetParameter(LAYERPARAM_SAVE) == 0 || layer->GetChannelType() == 0)
            continue;
        const Int32 type = layer->GetChannelType();
        // Only object passes keep their index in this list; the -1 leaves the others unnumbered.
        files.push_back({layer,
                         layerNames           ? layer->GetName().ToUtf8()
                         : type == PASS_OBJECT ? HostPassName(type, layer->GetLayerIndex())
                                               : HostPassName(type, -1),
                         0});
    }
    return files;
}

} // namespace kxhost
