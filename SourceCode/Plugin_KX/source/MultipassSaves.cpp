/*
 * Turns a rendered bitmap and the render settings into a list of image files still to be written,
 * each with its path, format, depth, colour profile and saver settings. BuildDeferredImageSaves
 * first derives the multipass entries, then the main picture, and finally gives every path its
 * extension and decides about files that already exist. The choice between one layered file and a
 * file per layer depends on the settings, and for the main picture also on whether a multipass
 * path is set. The helpers above it work on path text only, and no image is written here.
 */
#include "MultipassSaves.h"

#include "base/Bitmaps.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/color.h>
#include <kx/colorprofile.h>
#include <kx/files.h>
#include <lw/lwcore.h>

#include <cctype>
#include <set>
#include <string>

namespace {

constexpr Int32 kResOverwriteFile = 130;
constexpr Int32 kDialogYesNoCancel = 35;
// BuildDeferredImageSaves uses -1 for "not asked yet", so no answer value may be -1.
constexpr Int32 kAnswerYes = 6, kAnswerNo = 7, kAnswerCancel = 2;
constexpr Int32 RD_COLOR_PROFILE = 28507;
constexpr Int32 RD_ALPHA_CHANNEL = 5036;

// An index of -1 means the name has no number; 0 is a real index. ("object", 3) gives "object_3"
// and ("object", -1) stays "object".
HostString WithIndex(const HostString& name, Int32 index)
{
    return index == -1 ? name : name + HostString(("_" + std::to_string(index)).c_str());
}

// A path of the render data: texts and paths alike.
HostString PathAt(const BaseContainer& data, Int32 id)
{
    // A missing entry gives an empty string, which the callers take as "no such output". The text
    // form is tried first and the path form only when the text is empty.
    auto it = data.Entries().find(id);
    if (it == data.Entries().end())
        return HostString();
    const HostString text = it->second.GetString();
    return text.IsEmpty() ? it->second.GetPath().GetString() : text;
}

// Relative paths are the document folder's; without a folder they are dropped.
HostString Absolute(const HostString& path, const HostString& documentPath)
{
    if (path.IsEmpty())
        return path;
    // The slashes are unified only in this copy, for the test below; an absolute path is returned
    // with its own separators. A leading slash or backslash, or a colon anywhere as in a drive
    // letter, counts as absolute. With the folder "/proj", "out/a" becomes "/proj/out/a".
    std::string p = HostToStdString(path);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (p[0] == '/' || p.find(':') != std::string::npos)
        return path;
    if (documentPath.IsEmpty())
        return HostString();
    return documentPath + HostString("/") + path;
}

// The text after the last dot of the file name, empty without one.
std::string SuffixOf(const std::string& path)
{
    // A dot before the last slash belongs to a folder: "/shots.v2/beauty" has no suffix. "beauty."
    // gives an empty suffix too, so callers that must tell the two apart have to look for the dot
    // themselves.
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string suffix = path.substr(dot + 1);
    // The cast matters because tolower is undefined for negative char values, which bytes beyond
    // ASCII can be. Lowering byte by byte keeps the length, and callers rely on that when they cut
    // the suffix off by its size.
    for (char& c : suffix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

// Extensions of image files, of the host's savers and of the other formats it reads.
bool IsImageSuffix(const std::string& suffix)
{
    // Expects the lower-case suffix without its dot, as SuffixOf returns it.
    static const std::set<std::string> known = {"exr", "tif", "tiff", "png", "tga", "jpg", "jpeg", "bmp",
                                                "hdr", "psd", "dpx", "iff", "sgi", "rgb", "pic", "webp"};
    return known.count(suffix) != 0;
}

// A layer's name as a part of a file name.
std::string FileNamePart(const std::string& name)
{
    // Separators, wildcards and control characters become underscores, so a layer called "a/b"
    // gives "a_b" and cannot point into another folder. The unsigned cast keeps the bytes of UTF-8
    // text, which would count as below 32 where char is signed.
    std::string out;
    for (char c : name)
        out += (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                c == '|' || static_cast<unsigned char>(c) < 32)
                   ? '_'
                   : c;
    // An empty name or one of the two directory names would not make a usable file name part.
    if (out.empty() || out == "." || out == "..")
        out = "layer";
    return out;
}

// The multipass path without the image extension it may end in: pass names go before it.
HostString PassStem(const HostString& path)
{
    const std::string p = HostToStdString(path);
    const std::string suffix = SuffixOf(p);
    // Only known image suffixes are cut: "beauty.exr" gives "beauty", while "beauty.v02" stays
    // whole because ".v02" is part of the name. The extra 1 in the cut below is the dot.
    if (suffix.empty() || !IsImageSuffix(suffix))
        return path;
    return CStrToHostString(p.substr(0, p.size() - suffix.size() - 1).c_str());
}

// The file name ends in the format's extension, as the host names its own pictures: it replaces
// the extension of another image format (or a bare dot) and is appended to anything else; false
// when the format has none.
bool WithFormatExtension(HostString& path, Int32 format)
{
    const HostString extension = ImageFormatExtension(format);
    if (extension.IsEmpty())
        return false;
    std::string p = HostToStdString(path);
    const std::string e = HostToStdString(extension);
    const std::string suffix = SuffixOf(p);
    // The long spellings of TIFF and JPEG count as fitting, so "a.tiff" is left alone. Since a
    // fitting path is returned unchanged, calling this twice on the same path is harmless, and
    // BuildDeferredImageSaves does so for the main picture.
    if (suffix == e || (e == "tif" && suffix == "tiff") || (e == "jpg" && suffix == "jpeg"))
        return true;
    const size_t slash = p.find_last_of("/\\");
    const size_t dot = p.find_last_of('.');
    // SuffixOf cannot tell "a." from "a", so the bare dot is looked for here; without it "a."
    // would become "a..exr". For an EXR format "a." and "a.png" both give "a.exr", and "a.v02"
    // gives "a.v02.exr".
    const bool bareDot = dot != std::string::npos && dot + 1 == p.size() && (slash == std::string::npos || dot > slash);
    if (bareDot || (!suffix.empty() && IsImageSuffix(suffix)))
        p = p.substr(0, dot);
    path = CStrToHostString((p + "." + e).c_str());
    return true;
}

// These are the types whose names HostMultipassChannelName extends with the index, so that several
// layers of one type stay apart. Keep the two in step when adding a type.
bool IsPathSpecific(Int32 type)
{
    return type == HOSTPASS_OBJECT || type == HOSTPASS_POST || type == HOSTPASS_POSTMUL || type == HOSTPASS_POSITION ||
           type == HOSTPASS_NORMAL;
}

} // namespace

// The index counts only for the types passed through WithIndex; the others have one fixed name
// whatever the index. An unlisted type gives "Unknown" rather than an empty name, which would
// leave the pass file with the bare stem.
HostString HostMultipassChannelName(Int32 type, Int32 index)
{
    switch (type) {
    case 1: return HostString("rgba");
    case 2: return HostString("ambient");
    case 3: return HostString("diffuse");
    case 4: return HostString("specular");
    case 5: return HostString("shadow");
    case 6: return HostString("refl");
    case 7: return HostString("refr");
    case 8: return HostString("gi");
    case 9: return HostString("caustics");
    case 10: return HostString("atmos");
    case 11: return HostString("atmosmul");
    case 100: return HostString("depth");
    case 101: return HostString("matcolor");
    case 102: return HostString("matdif");
    case 103: return HostString("matlum");
    case 104: return HostString("mattrans");
    case 105: return HostString("matrefl");
    case 106: return HostString("matenv");
    case 107: return HostString("matspec");
    case 108: return HostString("matspeccol");
    case 109: return HostString("illum");
    case HOSTPASS_OBJECT: return WithIndex(HostString("object"), index);
    case HOSTPASS_POST: return WithIndex(HostString("post"), index);
    case HOSTPASS_POSTMUL: return WithIndex(HostString("postmul"), index);
    case 113: return HostString("ao");
    case 114: return HostString("normal");
    case 115: return HostString("uv");
    case 116: return HostString("motion");
    case 117: return HostString("sampler");
    case HOSTPASS_BLEND: return HostString("blend");
    case HOSTPASS_LIGHTS_BLEND: return HostString("lights_blend");
    case HOSTPASS_POSITION: return WithIndex(HostString("positionpass"), index);
    case HOSTPASS_NORMAL: return WithIndex(HostString("normalpass"), index);
    default: return HostString("Unknown");
    }
}

// Returns false without a bitmap, when a layer cannot be fetched, when a format has no extension
// or when the user cancels; the list may then already hold entries. True with an empty list means
// that neither output has a path. True does not mean every file will be written: entries whose
// existing file is kept stay in the list with pending off.
bool BuildDeferredImageSaves(std::vector<DeferredImageSave>& list, HostBitmap* bitmap, const BaseContainer& data,
                             const HostString& documentPath, const RenderPathContext& context)
{
    list.clear();
    if (!bitmap)
        return false;
    const HostString mainPath = data.GetBool(RD_SAVE_MAIN) ? Absolute(PathAt(data, RD_SAVE_PATH), documentPath)
                                                           : HostString();
    const HostString rawPassPath =
        data.GetBool(RD_MULTIPASS_SAVE) ? Absolute(PathAt(data, RD_MULTIPASS_PATH), documentPath) : HostString();
    // The tokens are the same for every file of the frame, so the paths are expanded once, before
    // the pass names (which are never read for tokens) are put in.
    const HostString passPath = ExpandRenderPath(context, rawPassPath, nullptr);
    // Pass names are put between this stem and the extension, which the last loop adds: "shot.exr"
    // gives the stem "shot", then "shot_diffuse", then "shot_diffuse.exr" for an EXR format.
    const HostString passStem = PassStem(passPath);

    HostColorProfile dataProfile;
    bool hasDataProfile = false;
    if (auto* value = static_cast<const ColorProfileData*>(
            data.GetCustomData(RD_COLOR_PROFILE, CUSTOMDATATYPE_COLORPROFILE))) {
        dataProfile = value->profile;
        hasDataProfile = true;
    }
    // Without a profile of its own the file says the one its pixels are in, as a local render's does.
    if (!hasDataProfile) {
        dataProfile = bitmap->GetColorProfile();
        hasDataProfile = true;
    }
    const BaseContainer* passSettings = data.GetContainer(RD_MULTIPASS_SAVER_SETTINGS);
    const bool hasAlpha = bitmap->GetAlphaChannelCount() > 0;

    // Adds one file for a single layer, still without its extension. An empty name gives the stem
    // alone. These files get the linear profile, unlike the layered file and the main picture,
    // which take dataProfile.
    auto passEntry = [&](HostBitmap* layer, const HostString& name, Int32 flags) {
        DeferredImageSave e;
        e.bitmap = layer;
        e.path = name.IsEmpty() ? passStem : passStem + HostString("_") + name;
        e.format = data.GetInt32(RD_MULTIPASS_FORMAT);
        e.bitDepth = data.GetInt32(RD_MULTIPASS_DEPTH);
        e.saveFlags = flags;
        e.profile = StandardLinearProfile();
        e.hasProfile = true;
        e.alpha = data.GetBool(RD_SAVE_ALPHA) ? 1 : 0;
        if (passSettings)
            e.saverSettings = *passSettings;
        list.push_back(e);
    };

    if (!passPath.IsEmpty()) {
        if (data.GetBool(RD_MULTIPASS_ONE_FILE)) {
            DeferredImageSave e;
            e.bitmap = bitmap;
            e.path = passStem;
            e.format = data.GetInt32(RD_MULTIPASS_FORMAT);
            e.bitDepth = data.GetInt32(RD_MULTIPASS_DEPTH);
            e.saveFlags = SAVEBIT_MULTILAYER;
            e.option1 = 1;
            e.profile = dataProfile;
            e.hasProfile = hasDataProfile;
            e.alpha = data.GetBool(RD_SAVE_ALPHA) ? 1 : 0;
            if (passSettings)
                e.saverSettings = *passSettings;
            list.push_back(e);
        } else {
            // The tokens are looked for in the raw path because they have been replaced in the
            // expanded one.
            const std::string p = HostToStdString(rawPassPath);
            const bool tokens = p.find("$pass") != std::string::npos || p.find("$userpass") != std::string::npos;
            const bool layerNames = data.GetBool(RD_MULTIPASS_LAYER_NAMES);
            Int32 blend = 1;
            // Top layers count from 1, sublayers and the second layers further down from 0. A
            // layer that cannot be fetched ends the whole build, while one with its save parameter
            // off is skipped, and a skipped folder takes its sublayers with it.
            for (Int32 i = 1; i <= bitmap->GetLayerCount(); ++i) {
                HostBitmap* top = bitmap->GetLayerNum(i, false);
                if (!top)
                    return false;
                if (top->GetParameter(LAYERPARAM_SAVE) == 0)
                    continue;
                const Int32 subCount = top->GetSubLayerCount();
                // A negative count marks a plain layer, which the loop below handles once as its
                // own only item. A folder with 0 sublayers yields no file.
                const bool folder = subCount >= 0;
                const HostString topName = top->GetName();
                const Int32 topIndex = top->GetLayerIndex();
                for (Int32 s = 0; s < (folder ? subCount : 1); ++s) {
                    HostBitmap* layer = folder ? top->GetSubLayer(s) : top;
                    if (!layer)
                        return false;
                    if (layer->GetParameter(LAYERPARAM_SAVE) == 0)
                        continue;
                    const Int32 type = layer->GetChannelType();
                    const HostString ownName = layer->GetName();
                    const HostString folderName = folder ? topName : HostString();

                    // Matters only for layers outside folders, since the branches for folders
                    // below use the folder's and the layer's own names. With layer names on, an
                    // indexed type named "Glow" with index 2 gives "Glow_2", and an unnamed layer
                    // falls back to its channel name. With them off, the base of a plain layer is
                    // empty.
                    HostString base;
                    if (layerNames) {
                        if (!topName.IsEmpty())
                            base = IsPathSpecific(type) ? WithIndex(topName, topIndex) : topName;
                        else
                            base = HostMultipassChannelName(type, topIndex);
                    } else {
                        base = folderName;
                    }

                    HostString name;
                    // The first matching branch decides, so the order counts. For these two types
                    // a layer "Key" in a folder "Lights" gives "Lights_Key"; other types in a
                    // folder give just "Key".
                    if (type == HOSTPASS_1005 || type == HOSTPASS_1007) {
                        name = folderName + HostString("_") + ownName;
                    } else if (folder || type == HOSTPASS_LIGHTS_BLEND) {
                        name = ownName;
                    } else if (type == HOSTPASS_BLEND) {
                        // The counter runs over the whole bitmap and advances only here, so with
                        // layer names off the blend layers become "blend_1", "blend_2" and so on.
                        name = base + HostString(("blend_" + std::to_string(blend++)).c_str());
                    } else if (!layerNames) {
                        const HostString lower = topName.ToLower();
                        const std::string l = HostToStdString(lower);
                        // A named post effect goes by its own name in lower case instead of
                        // "post": "Glow" with index 2 gives "glow_2". Names starting with one of
                        // the three prefixes below get no index, so "Hair" gives "hair".
                        const bool post = (type == HOSTPASS_POST || type == HOSTPASS_POSTMUL) && !lower.IsEmpty();
                        const bool special = l.rfind("hair", 0) == 0 || l.rfind("inkline", 0) == 0 ||
                                             l.rfind("watermark", 0) == 0;
                        if (special)
                            name = base + (post ? lower : HostMultipassChannelName(type, topIndex));
                        else
                            name = base + (post ? WithIndex(lower, topIndex) : HostMultipassChannelName(type, topIndex));
                    } else {
                        name = base;
                    }

                    Int32 flags = 0;
                    // Runs after the naming above because it overrides it: the colour layer is
                    // "rgb" when the bitmap has no alpha. When the path carries a pass token the
                    // name is dropped altogether, and the file takes the bare stem.
                    if (type == HOSTPASS_RGBA) {
                        if (!hasAlpha)
                            name = HostString("rgb");
                        if (tokens)
                            name = HostString();
                        flags = hasAlpha && data.GetBool(RD_ALPHA_CHANNEL) ? 1025 : 0;
                    }
                    passEntry(layer, name, flags);
                }
            }
            for (Int32 i = 0; i < bitmap->GetSecondLayerCount(); ++i) {
                HostBitmap* layer = bitmap->GetSecondLayer(i);
                if (!layer)
                    return false;
                const Int32 type = layer->GetChannelType();
                // Second layers of type 0 are left out, as are those with saving off.
                if (layer->GetParameter(LAYERPARAM_SAVE) == 0 || type == 0)
                    continue;
                // Only object layers need their index here, as in "object_3"; -1 suppresses it for
                // the rest.
                const HostString name = layerNames               ? layer->GetName()
                                        : type == HOSTPASS_OBJECT ? HostMultipassChannelName(type, layer->GetLayerIndex())
                                                                  : HostMultipassChannelName(type, -1);
                passEntry(layer, name, 0);
            }
        }
    }

    if (!mainPath.IsEmpty()) {
        DeferredImageSave e;
        e.bitmap = bitmap;
        // The main path is expanded only here, so a frame without a main picture skips the step.
        e.path = ExpandRenderPath(context, mainPath, nullptr);
        e.format = data.GetInt32(RD_SAVE_FORMAT);
        // Without a multipass path an EXR picture holds the layers, as the host's own picture
        // output keeps them.
        if (passPath.IsEmpty() && e.format == IMAGEFORMAT_EXR)
            e.saveFlags = SAVEBIT_MULTILAYER;
        e.bitDepth = data.GetInt32(RD_SAVE_DEPTH);
        e.option1 = data.GetBool(RD_ALPHA_CHANNEL) ? 1 : 0;
        e.option2 = data.GetBool(RD_SAVE_OPTION_B) ? 1 : 0;
        e.profile = dataProfile;
        e.hasProfile = hasDataProfile;
        e.alpha = data.GetBool(RD_SAVE_ALPHA) ? 1 : 0;
        if (const BaseContainer* settings = data.GetContainer(RD_SAVER_SETTINGS))
            e.saverSettings = *settings;
        // Other formats hold no layers: each goes to a file of its own beside the picture,
        // "<picture>_<layer>", as the host's picture output writes them.
        if (passPath.IsEmpty() && e.format != IMAGEFORMAT_EXR && WithFormatExtension(e.path, e.format)) {
            const std::string picture = HostToStdString(e.path);
            // The cut is measured on the suffix actually present, not on the format's extension:
            // for "beauty.tiff" the stem is "beauty", and a layer file becomes
            // "beauty_diffuse.tif".
            const std::string stem = picture.substr(0, picture.size() - SuffixOf(picture).size() - 1);
            const std::string extension = HostToStdString(ImageFormatExtension(e.format));
            // The picture is added before its layers, so an overwrite question names it first if
            // it exists.
            list.push_back(e);
            std::set<std::string> taken;
            for (Int32 i = 1; i <= bitmap->GetLayerCount(); ++i) {
                HostBitmap* layer = bitmap->GetLayerNum(i, false);
                if (!layer)
                    return false;
                const std::string base = FileNamePart(HostToStdString(layer->GetName()));
                std::string part = base;
                // insert reports false for a name already taken, so the loop counts up until one
                // is free: two layers "diffuse" give "diffuse" and "diffuse_2". Without this the
                // second file would share the path of the first.
                for (int n = 2; !taken.insert(part).second; ++n)
                    part = base + "_" + std::to_string(n);
                // The copy keeps the picture's format, depth and saver settings; the layered flag,
                // the options and alpha apply to the whole picture and are reset.
                DeferredImageSave l = e;
                l.bitmap = layer;
                l.path = CStrToHostString((stem + "_" + part + "." + extension).c_str());
                l.saveFlags = 0;
                l.option1 = l.option2 = 0;
                l.alpha = 0;
                // A layer's file says the profile its pixels are in.
                l.profile = layer->GetColorProfile();
                l.hasProfile = true;
                list.push_back(l);
            }
        } else {
            list.push_back(e);
        }
    }

    // Existing files: one question for the first, its answer for the rest; without a user
    // interface they are kept.
    Int32 answer = -1;
    for (DeferredImageSave& e : list) {
        // The extension has to be in place before the existence test, which would otherwise look
        // for a different file name.
        if (!WithFormatExtension(e.path, e.format)) {
            LW_Log(LW_LOG_ERROR, "Renderer: The image format %d of '%s' has no file extension", int(e.format),
                   HostToStdString(e.path).c_str());
            return false;
        }
        e.pending = true;
        if (!kx::FileExists(HostPath(e.path)))
            continue;
        if (answer == -1) {
            // Set before asking, so that "no" stands when there is no user interface or no host to
            // ask. It also ends the -1 state, so the question comes up at most once per call.
            answer = kAnswerNo;
            if (IsInteractiveHost())
                if (HostServices* host = kx::Host()) {
                    HostString text = GetResourceText(kResOverwriteFile);
                    ReplaceAll(text, HostString("#"), e.path + HostString(" "));
                    answer = host->MessageDialogOfType(kDialogYesNoCancel, text);
                }
        }
        if (answer == kAnswerCancel)
            return false;
        // Anything but a clear yes keeps the file. The answer touches only files that exist; new
        // ones have already passed with pending on.
        e.pending = answer == kAnswerYes;
        if (!e.pending)
            LW_Log(LW_LOG_WARNING, "Renderer: '%s' exists and is kept: this render does not write it",
                   HostToStdString(e.path).c_str());
    }
    return true;
}
