/*
 * Builds the file paths that AOVs are written to and splits an AOV into records for its light
 * groups. A single AOV's path and the Multi-Part path both go through BuildAOVOutputPath, which
 * gathers folder, base name, frame and number format from the render settings and leaves the text
 * work to ExpandAOVOutputPath. An empty string means that there is no path to write to, so callers
 * have to test for it. Light groups are stored as text with one name per line and handled as a
 * sorted set.
 */
#include "AOVOutputPath.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "LightObject/LightGroups.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/RenderPath.h"
#include "base/Utils.h"

namespace {

bool IsDecimalDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

bool IsSeparator(char32_t c)
{
    return c == U'/' || c == U'\\';
}

// Takes the text by value because TrimString edits in place; the caller's string stays as it was.
HostString Trimmed(HostString text)
{
    TrimString(text, U' ');
    return text;
}

// Texts that name their folder or drive themselves: /x, \x, D:\x and D:x.
bool IsAbsoluteText(const HostString& text)
{
    // Trimmed first, since a leading blank would otherwise stand before the slash or drive letter.
    // Empty text does not count as absolute.
    const HostPath path(Trimmed(text));
    return !path.IsEmpty() && !IsRelativePath(path);
}

const BaseContainer* RendererContainer(const HostRenderSettings* renderSettings)
{
    // Gives null without render settings or without the renderer's video post. The result points
    // into the video post, so it must not be kept beyond it.
    const BaseVideoPost* vp = renderSettings ? FindVideoPost(renderSettings, ID_RENDERER_VIDEOPOST) : nullptr;
    return vp ? vp->GetDataInstance() : nullptr;
}

HostString DirectBaseName(const BaseContainer& vp)
{
    // Find tells a missing setting from an empty one: the default name replaces a missing entry,
    // while a stored empty text stays empty.
    const HostVariant* v = vp.Find(RS_AOV_DIRECT_PATH);
    return v ? v->GetString() : HostString(kDefaultAOVBaseName);
}

} // namespace

HostString FrameNumberFormat::Format(const RenderPathContext& context, Int32 digits)
{
    return context.FormatFrame(digits);
}

HostString ExpandAOVOutputPath(RenderPathContext& context, const HostString& pathTemplate, const HostString& folder,
                               const HostString& fileName, const HostString& extension, const HostString& passName,
                               const HostString& bakeId, bool addFrameNumber, const HostString& frameSeparator,
                               Int32 frameDigits, bool limitLength)
{
    // A base name with a folder of its own (a browsed path) stands for itself; a folder that ends
    // in a separator (a root) gets no second one.
    HostString folderText = IsAbsoluteText(fileName) ? HostString() : folder;
    // The emptiness test has to come first, or the index would be -1. An empty folder gets no
    // slash either, which would turn a relative name into one at the root.
    if (!folderText.IsEmpty() && !IsSeparator(folderText[folderText.GetLength() - 1]))
        folderText += HostString("/");
    RenderPathTokenMap tokens;
    tokens[HostString("$filepath")] = folderText;
    tokens[HostString("$filename")] = fileName;
    tokens[HostString("$bakeid")] = bakeId;
    // This changes the caller's context, which keeps the pass name after the return.
    context.pass = passName;

    HostString t = Trimmed(pathTemplate);
    // A bake swaps the template just when it is still the default one; a template of the user's
    // own is kept.
    if (!bakeId.IsEmpty() && t == HostString(kDefaultAOVPathTemplate))
        t = HostString(kBakeAOVPathTemplate);
    // Twice, so that tokens that the first pass brought in (a file name holding "$prj") expand too.
    HostString out = ExpandRenderPath(context, t, &tokens);
    out = Trimmed(ExpandRenderPath(context, out, &tokens));
    // Tested before the frame number and extension are added, because afterwards the text could no
    // longer be empty.
    if (out.IsEmpty())
        return HostString();
    if (addFrameNumber) {
        out += frameSeparator;
        // Keeps the frame number apart from a name that ends in a digit. With an empty separator,
        // "beauty2" and frame text "0005" would read "beauty20005"; this gives "beauty2_0005". A
        // separator such as "." needs no underscore.
        if (!out.IsEmpty() && IsDecimalDigit(out[out.GetLength() - 1]))
            out += HostString("_");
        out += FrameNumberFormat::Format(context, frameDigits);
    }
    out += HostString(".");
    out += extension;
    out = ToForwardSlashes(out);
    // The limit counts UTF-8 bytes, so an accented letter can take two or more. A path that is too
    // long is given up, not cut, since cutting could make two AOVs share a file.
    if (limitLength && out.GetCStringLen(StringEncoding::Utf8) > kMaxAOVOutputPathBytes)
        return HostString();
    return out;
}

HostString ReadOutputPathSetting(HostRenderSettings* renderSettings)
{
    if (!renderSettings)
        return HostString();
    HostPath p;
    if (GetParamBool(renderSettings, RDATA_SAVEIMAGE))
        p = GetParamPath(renderSettings, RDATA_PATH);
    // The multi-pass path is the fallback when the normal image is not saved or has no path. Just
    // the folder is used in the end, not the file name.
    if (p.IsEmpty() && GetParamBool(renderSettings, RDATA_MULTIPASS_SAVEIMAGE))
        p = GetParamPath(renderSettings, RDATA_MULTIPASS_FILENAME);
    return p.GetDirectory().GetString();
}

void GetFrameNameFormat(HostRenderSettings* renderSettings, HostString& separator, Int32& digits)
{
    separator = HostString(".");
    digits = 4;
    const BaseContainer* data = renderSettings ? renderSettings->GetDataInstance() : nullptr;
    GetFrameNumberFormat(data ? data->GetInt32(RDATA_NAMEFORMAT) : 0, separator, digits);
}

HostString BuildAOVOutputPath(HostRenderSettings* renderSettings, bool direct, const HostString& passName,
                              const HostString& pathTemplate, const HostString& extension, bool force)
{
    const BaseContainer* data = renderSettings ? renderSettings->GetDataInstance() : nullptr;
    HostDocument* document = renderSettings ? renderSettings->GetDocument() : nullptr;
    if (!data || !document)
        return HostString();
    const BaseContainer* found = RendererContainer(renderSettings);
    // A copy, or an empty container without a video post, so the code below needs no null checks.
    // The context gets its address, so it must not outlive this function.
    const BaseContainer vp = found ? *found : BaseContainer();
    // Without force, a path needs both direct output and enabled AOVs; force skips both
    // conditions.
    if (!force && !(direct && AreAOVsEnabled(&vp)))
        return HostString();

    const Int32 stored = data->GetInt32(RDATA_FRAMERATE, kHostDefaultFrameRate);
    // The default in GetInt32 covers a missing rate; this covers a stored zero or negative one.
    const Int32 rate = stored > 0 ? stored : kHostDefaultFrameRate;
    const HostTime time = document->GetTime();
    RenderPathContext context(document, renderSettings, &vp, FrameNumberOf(time, rate));

    HostString pass = Trimmed(passName);
    // The pass name alone is cleaned here. The base name may hold a folder of its own, so its
    // separators have to survive.
    SanitizeFileName(pass);
    const HostString folder = ReadOutputPathSetting(renderSettings);
    const HostString fileName = DirectBaseName(vp);
    const bool addFrame = CheckOutputFrame(data, time);
    HostString separator;
    Int32 digits = 4;
    GetFrameNameFormat(renderSettings, separator, digits);
    // The empty bake id keeps the default template from being swapped, and the final true turns
    // the length limit on.
    return ExpandAOVOutputPath(context, pathTemplate, folder, fileName, extension, pass, HostString(), addFrame,
                               separator, digits, true);
}

HostString GetDirectAOVOutputPath(HostRenderSettings* renderSettings, bool force)
{
    if (!renderSettings || !renderSettings->GetDataInstance())
        return HostString();
    const BaseContainer* vp = RendererContainer(renderSettings);
    if (!vp)
        return HostString();
    size_t direct = 0;
    // Cryptomatte is left out because GetOutputPath gives it an exr file of its own even in
    // Multi-Part mode.
    for (const AOVRecord& r : ReadAOVList(*vp))
        if (r.type != AOV_TYPE_NONE && r.enabled && r.directOutput && r.type != AOV_TYPE_CRYPTOMATTE)
            ++direct;
    if (direct == 0)
        return HostString();
    // The Multi-Part switch goes in as the direct flag, so without force the result is empty when
    // it is off. The pass name is empty because the file is shared by several AOVs.
    return BuildAOVOutputPath(renderSettings, vp->GetBool(RS_AOV_MULTIPART, false), HostString(),
                              HostString(kMultiPartPathTemplate), HostString("exr"), force);
}

// ---------------------------------------------------------------- the record's paths and groups

HostString AOVRecord::GetOutputPath(HostRenderSettings* renderSettings, bool force) const
{
    const char* ext = type == AOV_TYPE_CRYPTOMATTE ? "exr" : GetAOVFileTypeName(fileType);
    const BaseContainer* vp = RendererContainer(renderSettings);
    const bool multiPart = vp && vp->GetBool(RS_AOV_MULTIPART, false);
    if (multiPart && type != AOV_TYPE_CRYPTOMATTE && !force)
        return HostString(); // written into the Multi-Part file
    return BuildAOVOutputPath(renderSettings, directOutput, GetDisplayName(), directPath,
                              HostString(ext ? ext : ""), force);
}

void AOVRecord::GetLightGroups(std::set<std::string>& out) const
{
    // The set drops duplicates and sorts: "key\n\nfill\nkey" gives fill and key.
    for (std::string& piece : SplitString(HostToStdString(lightGroups), "\n")) {
        TrimChar(piece, ' ');
        // An empty line (a doubled or blank-only separator) names no group.
        if (!piece.empty())
            out.insert(std::move(piece));
    }
}

void AOVRecord::SetLightGroups(const std::set<std::string>& groups)
{
    std::string text;
    // Copied by value because set elements are const and TrimChar edits in place. Each name ends
    // in a newline, so {a, b} becomes "a\nb\n"; GetLightGroups skips the empty piece after the
    // last one.
    for (std::string g : groups) {
        TrimChar(g, ' ');
        text += g;
        text += '\n';
    }
    lightGroups = StdToHostString(text);
}

bool AOVRecord::ExpandLightGroups(const HostDocument* document, std::vector<AOVRecord>& out) const
{
    // Cleared before the support check, so a false return leaves no old records. True can also
    // come with an empty list, when no mode record is added and no group matches.
    out.clear();
    if (!SupportsLightGroups())
        return false;
    const std::string display = HostToStdString(GetDisplayName());
    auto copyFor = [&](const std::string& group, const std::string& suffix) {
        AOVRecord copy = *this;
        copy.lightGroupName = StdToHostString(group);
        if (!suffix.empty())
            copy.name = StdToHostString(display + suffix);
        out.push_back(std::move(copy));
    };
    // The mode record comes before the group records: mode 1 keeps the AOV's own name with no
    // group, mode 2 adds the "<other>" group, and other values add neither.
    if (lightGroupMode == 1)
        copyFor(std::string(), std::string());
    else if (lightGroupMode == 2)
        copyFor("<other>", "_other");

    std::set<std::string> scene;
    CollectLightGroupNames(scene, document);
    std::set<std::string> selected;
    GetLightGroups(selected);
    std::vector<std::string> groups;
    if (allLightGroups) {
        groups.assign(scene.begin(), scene.end());
    } else {
        // Walks the scene's groups, not the selection, so a selected name that the scene lacks
        // yields no record. Scene {back, key} with selection {key, rim} gives key.
        for (const std::string& g : scene)
            if (selected.count(g))
                groups.push_back(g);
    }
    // An AOV shown as "beauty" with groups back and key yields "beauty_back" and "beauty_key".
    for (const std::string& g : groups)
        copyFor(g, "_" + g);
    return true;
}
