/*
 * Writes render layers straight to image or Cryptomatte files through a block sink of the
 * renderer's library. SetFile or SetCryptomatte stores the settings, AddLayer describes the
 * layers, CreateSink expands the path for a frame and opens the sink, and Save or SaveTiled writes
 * it. They must run in that order, because the sink takes its settings and layers when it is
 * created. isCryptomatte selects both the creating and the deleting call, so it may change only
 * while no sink exists. Before creating a sink, the path is compared with the document and the
 * files it reads, collected by walking the scene. SetupExportFileOutput fills an output from
 * export settings.
 */
#include "DirectAOVOutput.h"

#include "AOVOutputPath.h"
#include "AssetManager.h"
#include "SceneCommon.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/RenderPath.h"

#include <kx/colorprofile.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// The files a render of the document reads, as its own file parameters name and resolve them.
class InputFiles final : public FileParameterVisitor {
public:
    // Keeps a reference, so the resolver must outlive this collector.
    explicit InputFiles(TexturePathResolver& resolver) : m_resolver(resolver) {}

    // An LWFile lists its own files into the vector, whereas the other two callbacks pass a single
    // path through Add.
    void OnFile(LWFile* file, HostElement*, const DescriptionId&) override { file->ListFiles(files, m_resolver); }
    void OnBitmapShader(HostShader* shader, HostElement*, const DescriptionId&) override
    {
        Add(GetParamPath(shader, BITMAP_FILE));
    }
    void OnFileName(const HostPath& path, HostElement*, const DescriptionId&) override { Add(path); }

    // VisitFileParameters reports the element's file parameters to the callbacks above. The
    // shaders attached to the element are then walked the same way, and through the recursion so
    // are the shaders attached to those.
    void Walk(HostElement* element, HostDocument* document)
    {
        if (!element)
            return;
        VisitFileParameters(element, document);
        for (HostShader* s = element->GetFirstShader(); s; s = s->GetNext())
            Walk(s, document);
    }
    // Siblings are handled by the loop and children by recursion, so the call depth follows the
    // depth of the hierarchy and not the number of objects. Tags go through Walk too, which covers
    // their shaders.
    void WalkObjects(HostObject* object, HostDocument* document)
    {
        for (; object; object = object->GetNext()) {
            Walk(object, document);
            for (HostTag* t = object->GetFirstTag(); t; t = t->GetNext())
                Walk(t, document);
            WalkObjects(object->GetDown(), document);
        }
    }
    // The same pattern for material graphs: nodes side by side in the loop, nodes inside a node by
    // recursion.
    void WalkGraph(HostGraphNode* node, HostDocument* document)
    {
        for (; node; node = node->GetNext()) {
            Walk(node, document);
            WalkGraph(node->GetDown(), document);
        }
    }

    std::vector<HostPath> files;

private:
    // Stores the resolved path, not the one written in the parameter, so that it can be compared
    // with a file on disk. A path that resolves to nothing is dropped.
    void Add(const HostPath& path)
    {
        const HostPath found = ResolveTexturePath(&m_resolver, path, true);
        if (!found.IsEmpty())
            files.push_back(found);
    }

    TexturePathResolver& m_resolver;
};

// Backslashes become forward slashes, so that a path such as a\b.exr splits into folder and name
// on every platform.
std::filesystem::path LocalPath(const HostString& text)
{
    std::string p = text.ToUtf8();
    std::replace(p.begin(), p.end(), '\\', '/');
    return std::filesystem::path(p);
}

// True when the file exists and is the document or one of the files it reads.
bool IsDocumentInput(FrameInfo& frame, const HostString& file)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = LocalPath(file);
    HostDocument* document = frame.document;
    // A target that does not exist yet cannot be an input, so the usual first write of a file
    // avoids the walk through the whole scene. The error code overload turns a failed query into
    // false instead of an exception.
    if (!document || !fs::is_regular_file(target, ec))
        return false;
    std::vector<HostPath> inputs;
    // The document itself counts as an input, so its folder and file name are joined and put first
    // in the list.
    if (const HostVariant* name = document->GetDataInstance()->Find(DOCUMENT_FILENAME))
        inputs.push_back(document->GetPath() + name->GetPath().GetString());
    // One collector gathers from objects, materials, their graphs and the video posts of the
    // active render settings. A new place in the scene that can name files has to be walked here
    // as well, or its files go unnoticed.
    InputFiles found(frame.textures);
    found.WalkObjects(document->GetFirstObject(), document);
    for (HostMaterial* m = document->GetFirstMaterial(); m; m = m->GetNext()) {
        found.Walk(m, document);
        found.WalkGraph(m->GetFirstGraphNode(), document);
    }
    if (HostRenderSettings* rs = document->GetActiveRenderSettings())
        for (BaseVideoPost* vp = rs->GetFirstVideoPost(); vp; vp = vp->GetNext())
            found.Walk(vp, document);
    inputs.insert(inputs.end(), found.files.begin(), found.files.end());
    for (const HostPath& input : inputs)
        if (fs::equivalent(target, LocalPath(input.GetString()), ec))
            return true;
    return false;
}

} // namespace

// The output owns its sink, which has to go back through the library's own delete functions.
DirectAOVOutput::~DirectAOVOutput()
{
    DeleteSink();
}

void DirectAOVOutput::SetFile(const HostString& directory_, const HostString& fileName_, const HostString& extension_,
                              const HostString& pathTemplate_, const HostString& outputName_,
                              const HostString& bakeId_, UInt32 width_, UInt32 height_, bool addFrameNumber_,
                              bool fileFlagA_, bool fileFlagB_, bool storedFlag_,
                              const LWBlockSinkFileFormatInfo& formatInfo_, const HostString& frameSeparator_,
                              Int32 frameDigits_)
{
    // A sink of the old settings is stale, and its kind may change below.
    DeleteSink();
    directory = directory_;
    fileName = fileName_;
    extension = extension_;
    pathTemplate = pathTemplate_;
    outputName = outputName_;
    bakeId = bakeId_;
    frameSeparator = frameSeparator_;
    // Stays empty until CreateSink, because expanding the template needs the path context of a
    // frame.
    resolvedPath = HostString();
    width = width_;
    height = height_;
    frameDigits = frameDigits_;
    addFrameNumber = addFrameNumber_;
    fileFlagA = fileFlagA_;
    fileFlagB = fileFlagB_;
    storedFlag = storedFlag_;
    formatInfo = formatInfo_;
    // Every call returns to a plain file output without bypass. SetCryptomatte and AddLayer change
    // these fields, so they have to do so after this point.
    bypassed = false;
    isCryptomatte = false;
    cryptomatteType = 0;
    cryptomatteLevel = 6;
}

void DirectAOVOutput::SetCryptomatte(Int32 type, Int32 level, const HostString& directory_,
                                     const HostString& fileName_, const HostString& extension_,
                                     const HostString& pathTemplate_, const HostString& outputName_, UInt32 width_,
                                     UInt32 height_, bool addFrameNumber_, bool /*fileFlagA*/, bool fileFlagB_,
                                     bool /*storedFlag*/, const LWBlockSinkFileFormatInfo& formatInfo_,
                                     const HostString& frameSeparator_, Int32 frameDigits_)
{
    // The Cryptomatte sink takes neither flag A nor the stored flag.
    SetFile(directory_, fileName_, extension_, pathTemplate_, outputName_, HostString(), width_, height_,
            addFrameNumber_, false, fileFlagB_, false, formatInfo_, frameSeparator_, frameDigits_);
    // Set after SetFile, which has just put these three fields back to their plain file defaults.
    cryptomatteType = type;
    cryptomatteLevel = level;
    isCryptomatte = true;
}

// The five lists run in parallel: entry i of each describes layer i, so they must always grow
// together. The result is the index of the new layer, 0 for the first. One bypassed layer marks
// the whole output until the next SetFile.
Int32 DirectAOVOutput::AddLayer(bool gamma22_, const LWString& sourceDataType, const LWString& fileDataType,
                                const LWString& bitDepth, const LWArray<LWString>& channelNames_, bool bypass)
{
    gamma22.push_back(gamma22_);
    sourceDataTypes.push_back(sourceDataType);
    fileDataTypes.push_back(fileDataType);
    bitDepths.push_back(bitDepth);
    channelNames.push_back(channelNames_);
    if (bypass)
        bypassed = true;
    return Int32(channelNames.size()) - 1;
}

bool DirectAOVOutput::GetLayerGamma22(size_t i) const
{
    // An array of bools hands out no element references.
    size_t k = 0;
    // Counts along while iterating: for i = 2 the third flag is returned. An index past the end
    // runs out of the loop and answers false.
    for (bool on : gamma22)
        if (k++ == i)
            return on;
    return false;
}

bool DirectAOVOutput::CreateSink(FrameInfo& frame)
{
    // A sink left from an earlier frame goes first. If a check below then fails, sink is null and
    // Save answers false instead of writing to the old path.
    DeleteSink();
    // The length is checked here, so that a too long path gets its own message.
    resolvedPath = ExpandAOVOutputPath(frame.pathContext, pathTemplate, directory, fileName, extension, outputName,
                                       bakeId, addFrameNumber, frameSeparator, frameDigits, false);
    const std::string name = outputName.ToUtf8();
    if (resolvedPath.IsEmpty()) {
        LW_Log(LW_LOG_ERROR, "AOV: Invalid path for Direct AOV '%s'", name.c_str());
        return false;
    }
    const std::string path = resolvedPath.ToUtf8();
    // The limit applies to the UTF-8 form and so counts bytes, not characters; a letter such as ü
    // takes two.
    if (Int64(path.size()) > kMaxAOVOutputPathBytes) {
        LW_Log(LW_LOG_ERROR, "AOV: Direct AOV '%s': Path '%s' too long.", name.c_str(), path.c_str());
        return false;
    }
    // Has to come before the sink is created, so that an output path naming the scene or one of
    // its textures is refused before anything can write to it.
    if (IsDocumentInput(frame, resolvedPath)) {
        LW_Log(LW_LOG_ERROR, "AOV: Direct AOV '%s': Path '%s' is the document or one of its inputs; it is not written",
               name.c_str(), path.c_str());
        return false;
    }
    // The Cryptomatte sink receives its type and level but none of the layer lists. The file sink
    // receives all five, which is why layers must be added before this call.
    if (isCryptomatte)
        sink = LW_BlockSinkCryptomatte_New(LWString(path), width, height, cryptomatteLevel, LWArray<LWString>(),
                                           LWArray<LWString>(), cryptomatteType, formatInfo, fileFlagB);
    else
        sink = LW_BlockSinkFile_New(LWString(path), width, height, formatInfo, fileFlagA, false, gamma22,
                                    sourceDataTypes, fileDataTypes, bitDepths, channelNames, fileFlagB, 0);
    if (!sink) {
        LW_Log(LW_LOG_ERROR, "AOV: Could not create Direct AOV '%s' Path '%s'", name.c_str(), path.c_str());
        return false;
    }
    return true;
}

// Without a sink, as after a failed CreateSink, this answers false and logs nothing. The sink is
// kept after saving, whatever the result; CreateSink, SetFile or DeleteSink releases it.
bool DirectAOVOutput::Save(const LWCamera* camera)
{
    if (!sink)
        return false;
    const std::string name = outputName.ToUtf8(), path = resolvedPath.ToUtf8();
    LW_Log(LW_LOG_DEBUG, "AOV: Saving Direct AOV '%s' Path '%s'", name.c_str(), path.c_str());
    const bool ok = sink->Save(camera);
    if (!ok)
        LW_Log(LW_LOG_ERROR, "AOV: Could not save Direct AOV '%s' Path '%s'", name.c_str(), path.c_str());
    return ok;
}

// Follows Save in its null check and messages; the tile mode, counts and indices go to the sink
// unchanged.
bool DirectAOVOutput::SaveTiled(const LWCamera* camera, Int32 tileMode, Int32 uTiles, Int32 vTiles,
                                const LWArray<LWTileIndex>& tiles)
{
    if (!sink)
        return false;
    const std::string name = outputName.ToUtf8(), path = resolvedPath.ToUtf8();
    LW_Log(LW_LOG_DEBUG, "AOV: Saving Tiled Direct AOV '%s' Path '%s' TileMode:%d UTiles:%d VTiles:%d", name.c_str(),
           path.c_str(), int(tileMode), int(uTiles), int(vTiles));
    const bool ok = sink->SaveTiled(camera, tileMode, uTiles, vTiles, tiles);
    if (!ok)
        LW_Log(LW_LOG_ERROR, "AOV: Could not save Tiled Direct AOV '%s' Path '%s'", name.c_str(), path.c_str());
    return ok;
}

void DirectAOVOutput::DeleteSink()
{
    if (!sink)
        return;
    // The casts rely on isCryptomatte still having the value it had when CreateSink chose the
    // kind. That is why SetFile deletes the sink before it resets the flag.
    if (isCryptomatte)
        LW_BlockSinkCryptomatte_Delete(static_cast<LWBlockSinkCryptomatte*>(sink));
    else
        LW_BlockSinkFile_Delete(static_cast<LWBlockSinkFile*>(sink));
    // Makes a second call return at once, for instance when the destructor runs after an explicit
    // delete.
    sink = nullptr;
}

void SetupExportFileOutput(DirectAOVOutput& output, const HostPath& exportPath, const BaseContainer& exportSettings,
                           const HostString& pathTemplate, const HostString& outputName, UInt32 width, UInt32 height,
                           bool addFrameNumber, bool fileFlagA, bool fileFlagB, bool storedFlag,
                           const HostString& frameSeparator, Int32 frameDigits)
{
    const HostString directory = ToForwardSlashes(exportPath.GetDirectory().GetString());
    // The extension comes from the format setting, so the export path's own suffix goes.
    HostPath named = exportPath;
    // Works on a copy, as exportPath is constant. An export to /out/beauty.png with the TIFF
    // format gives the directory /out, the name beauty and the extension tif.
    named.SetSuffix(HostString());
    const HostString fileName = named.GetFileName();

    const LWBlockSinkFileFormatInfo info;
    const bool alpha = exportSettings.GetBool(EXPORT_ALPHA);

    // Remains in force for every format that the switch does not list.
    const char* extension = "exr";
    switch (exportSettings.GetInt32(EXPORT_FORMAT)) {
    case EXPORT_FORMAT_TIFF: extension = "tif"; break;
    case EXPORT_FORMAT_PNG: extension = "png"; break;
    case EXPORT_FORMAT_TGA: extension = "tga"; break;
    case EXPORT_FORMAT_JPEG: extension = "jpg"; break;
    default: break;
    }

    // Without a profile of its own the export writes with the host's default output profile, sRGB.
    HostColorProfile profile = HostColorProfile::SRGB();
    // The lookup gives null when the settings hold no such profile, and the sRGB default then
    // stays.
    if (auto* data = static_cast<const ColorProfileData*>(
            exportSettings.GetCustomData(EXPORT_COLORPROFILE, CUSTOMDATATYPE_COLORPROFILE)))
        profile = data->profile;
    // True for an sRGB profile, which includes the case without any profile; any other profile
    // makes the layer's flag false.
    const bool gamma22 = profile.IsSame(HostColorProfile::SRGB());

    // Must come before AddLayer, since SetFile resets the bypass mark that a layer may set.
    output.SetFile(directory, fileName, HostString(extension), pathTemplate, outputName, HostString(), width, height,
                   addFrameNumber, fileFlagA, fileFlagB, storedFlag, info, frameSeparator, frameDigits);
    LWArray<LWString> channels;
    for (const char* c : {"R", "G", "B"})
        channels.push_back(c);
    // The source is RGBA either way; only the file side changes. The file type and the channel
    // names must agree: four names with RGBA, three with RGB.
    if (alpha) {
        channels.push_back("A");
        output.AddLayer(gamma22, "RGBA", "RGBA", "FLOAT32", channels, false);
    } else {
        output.AddLayer(gamma22, "RGBA", "RGB", "FLOAT32", channels, false);
    }
}
