/*
 * Implements the value of a file parameter, a path with sequence, layer and colour-space settings,
 * and the type class through which the host creates, stores, compares, converts and edits it. The
 * value works out which file belongs to a point in time, finds runs of frame files on disk, and
 * lists, renames or remaps its files for asset handling. The type class checks the data type of
 * the values it is given and leaves comparing and streaming to the value itself. A nonzero
 * animation field is what makes the value a sequence. Write and Read share one field order, which
 * is the stored format.
 */
#include "base/LWFile.h"

#include "DataTypes.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/SequenceFrames.h"
#include "base/TextureAssets.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/dialog.h>
#include <kx/elements.h>
#include <lw/lwcore.h>

#include <limits>

namespace {

// Takes 64 bits because the difference of two Int32 values may not fit in 32: 2147483647 - (-1)
// would overflow, while in Int64 it is 2147483648 and gives 1.
Int32 Sign(Int64 d)
{
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

HostString Trimmed(HostString text)
{
    TrimString(text, U' ');
    return text;
}

// The first character lands in the highest byte, so 'l', 'w', 'f', 't' gives 0x6C776674. Going
// through uint8_t first keeps a negative char from being sign-extended over the bytes above it.
constexpr Int32 FourCC(char a, char b, char c, char d)
{
    return Int32((UInt32(uint8_t(a)) << 24) | (UInt32(uint8_t(b)) << 16) | (UInt32(uint8_t(c)) << 8) | UInt32(uint8_t(d)));
}

// Testing the type id before the static_cast makes null and values of another type both come out
// as null, so callers need just one check.
const LWFile* AsFile(const CustomDataValue* v)
{
    return v && v->GetDataType() == LWFILE_DATATYPE ? static_cast<const LWFile*>(v) : nullptr;
}

LWFile* AsFile(CustomDataValue* v)
{
    return v && v->GetDataType() == LWFILE_DATATYPE ? static_cast<LWFile*>(v) : nullptr;
}


} // namespace

// ---------------------------------------------------------------- the value

bool LWFile::Equals(const CustomDataValue& other) const
{
    // A value of another type is unequal here, whereas LWFileClass::Compare answers 0 for it.
    const LWFile* o = AsFile(&other);
    return o && Compare(*this, *o) == 0;
}

void LWFile::Reset()
{
    *this = LWFile();
}

// Orders by the first field that differs: with equal path, animation and timing, a framestart of 1
// sorts before 5 whatever the later fields hold. Every stored field takes part, so a new one must
// be added here too, or values that differ only in it would count as equal.
Int32 LWFile::Compare(const LWFile& a, const LWFile& b)
{
    if (Int32 c = CompareStrings(a.path, b.path))
        return c;
    const Int32 ints[][2] = {{a.animation, b.animation}, {a.timing, b.timing}, {a.framestart, b.framestart},
                             {a.frameend, b.frameend},   {a.framerate, b.framerate}};
    for (const auto& p : ints)
        if (p[0] != p[1])
            return Sign(Int64(p[0]) - p[1]);
    if (Int32 c = CompareHostTimes(a.rangestart, b.rangestart))
        return c;
    if (Int32 c = CompareHostTimes(a.rangeend, b.rangeend))
        return c;
    if (a.startoffset != b.startoffset)
        return Sign(Int64(a.startoffset) - b.startoffset);
    if (a.loops != b.loops)
        return Sign(Int64(a.loops) - b.loops);
    if (Int32 c = CompareStrings(a.layerset, b.layerset))
        return c;
    return CompareStrings(a.colorspace, b.colorspace);
}

// The order must match Read group by group: path to framerate are level 1, the range times level
// 2, startoffset and loops level 3, layerset level 4 and colorspace level 5. A new field belongs
// at the end under a new level, with LWFILE_DISKLEVEL raised, or data already stored would be read
// out of step.
bool LWFile::Write(HostDataStream& s) const
{
    return s.WriteString(path) && s.WriteInt32(animation) && s.WriteInt32(timing) && s.WriteInt32(framestart) &&
           s.WriteInt32(frameend) && s.WriteInt32(framerate) && s.WriteTime(rangestart) && s.WriteTime(rangeend) &&
           s.WriteInt32(startoffset) && s.WriteInt32(loops) && s.WriteString(layerset) && s.WriteString(colorspace);
}

// Data stored at level 3 is read up to loops, and layerset and colorspace keep what they held
// before the call. When the stream fails midway the result is false, but the fields read up to
// then keep their new values.
bool LWFile::Read(HostDataStream& s, Int32 level)
{
    if (level >= 1 && !(s.ReadString(path) && s.ReadInt32(animation) && s.ReadInt32(timing) &&
                        s.ReadInt32(framestart) && s.ReadInt32(frameend) && s.ReadInt32(framerate)))
        return false;
    if (level >= 2 && !(s.ReadTime(rangestart) && s.ReadTime(rangeend)))
        return false;
    if (level >= 3 && !(s.ReadInt32(startoffset) && s.ReadInt32(loops)))
        return false;
    if (level >= 4 && !s.ReadString(layerset))
        return false;
    if (level >= 5 && !s.ReadString(colorspace))
        return false;
    return true;
}

// ---------------------------------------------------------------- files of the value

bool LWFile::ResolveFileAtTime(HostPath& out, const HostTime& time, Int32 documentFps) const
{
    // The path is trimmed at use because SetParameter and Read store it as it comes, spaces
    // included.
    return ResolveSequenceFrame(out, HostPath(Trimmed(path)), framestart, frameend, startoffset, framerate, animation,
                                timing, rangestart, rangeend, loops, time, documentFps);
}

bool LWFile::ResolveFile(HostPath& out, const HostDocument* document) const
{
    return ResolveSequenceFrameAt(out, HostPath(Trimmed(path)), framestart, frameend, startoffset, framerate,
                                  animation, timing, rangestart, rangeend, loops, document);
}

// Starts from the number in the name of the file found on disk and extends the run in both
// directions until the first gap. With frames 3, 4, 5 and 7 present and the path at 4, framestart
// becomes 3 and frameend 5; frame 7 lies behind the gap and stays out. The path and the animation
// mode are not changed, and a failed search leaves all fields as they were.
bool LWFile::DetectFrames(HostDocument* document, void* hostContext, bool searchTextureFolders)
{
    LWKX_ASSERT(document != nullptr);
    if (!document || path.IsEmpty())
        return false;
    TexturePathResolver resolver(document, nullptr, hostContext, 0, nullptr);
    // The stored path may need the texture search to be found, so the frames are looked for beside
    // the resolved file, not beside the path as written.
    HostPath resolved = ResolveTexturePath(&resolver, HostPath(path), searchTextureFolders);
    if (resolved.IsEmpty() || !kx::FileExists(resolved))
        return false;
    HostPath folder;
    HostString base, extension;
    Int32 width = 0, number = 0;
    SplitSequencePath(resolved, folder, base, width, number, extension);
    auto exists = [&](Int32 n) {
        HostPath frame;
        MakeSequencePath(frame, folder, base, extension, width, n);
        return kx::FileExists(frame);
    };
    // Starting at number means that if not even the rebuilt name of that frame exists, both ends
    // of the range still get this number.
    Int32 hi = number;
    for (Int32 n = number; exists(n); ++n) {
        hi = n;
        // Incrementing past the largest Int32 would be signed overflow, so the loop has to end
        // here.
        if (n == std::numeric_limits<Int32>::max())
            break;
    }
    // Walks down from the upper end and stops below 0 at the latest, as frame numbers are not
    // negative here.
    Int32 lo = hi;
    for (Int32 n = hi; n >= 0 && exists(n); --n)
        lo = n;
    framestart = lo;
    frameend = hi;
    startoffset = 0;
    loops = 0;
    return true;
}

bool LWFile::ChooseFile(HostDocument* document)
{
    HostPath chosen;
    if (!kx::SelectFile(chosen, 1, 0, HostString()))
        return false;
    AssignPath(chosen, false, document);
    return true;
}

// The path stored is the one CopyTextureToTexFolder returns, not the file passed in, so later
// lookups use the result of the copy step.
void LWFile::AssignPath(const HostPath& file, bool copyOption, HostDocument* document)
{
    path = Trimmed(CopyTextureToTexFolder(file, copyOption, document).GetString());
}

bool LWFile::FromBitmapShader(const HostShader* shader)
{
    LWKX_ASSERT(shader != nullptr);
    if (!shader || !shader->IsInstanceOf(Xbitmap))
        return false;
    // Reset comes after the type check, so a wrong shader leaves the value alone. It also clears
    // what the shader does not supply: colorspace stays empty.
    Reset();
    path = GetParamPath(shader, BITMAP_FILE).GetString();
    framestart = GetParamInt(shader, BITMAP_FIRSTFRAME);
    frameend = GetParamInt(shader, BITMAP_LASTFRAME);
    framerate = GetParamInt(shader, BITMAP_FRAMERATE);
    loops = GetParamInt(shader, BITMAP_LOOPS);
    GetBitmapShaderLayer(layerset, shader);
    Int32 mode = GetParamInt(shader, BITMAP_MOVIEMODE);
    // Movie modes 0 to 2 become animation 1 to 3, because 0 means a still image in this value. Any
    // other mode, or a first or last frame of 0, also gives a still image.
    animation = (mode >= 0 && mode <= 2 && framestart != 0 && frameend != 0) ? mode + 1 : SEQUENCE_NONE;
    Int32 t = GetParamInt(shader, BITMAP_TIMING);
    // The timing numbers are taken over unshifted; one outside 0 to 2 falls back to the document's
    // timing.
    timing = t >= 0 && t <= 2 ? t : SEQUENCE_TIMING_DOCUMENT;
    rangestart = GetParamTime(shader, BITMAP_RANGESTART);
    rangeend = GetParamTime(shader, BITMAP_RANGEEND);
    startoffset = 0;
    return true;
}

void LWFile::ListFiles(std::vector<HostPath>& out, TexturePathResolver& resolver) const
{
    resolver.FindTiles(out, HostPath(path), framestart, frameend, animation != 0);
}

void LWFile::CollectAssets(const AssetRequest& request) const
{
    HostDocument* document = request.assetList ? request.assetList->document : nullptr;
    LWKX_ASSERT(document != nullptr);
    if (!document)
        return;
    // A current-frame request gets just the file for the document's time; the return keeps the
    // remaining files of the sequence out of the list.
    if (request.assetList->requestFlags & ASSETREQUEST_CURRENTFRAME) {
        HostPath current;
        ResolveFile(current, document);
        AddFileSequenceAssets(current.GetString(), request);
        return;
    }
    TexturePathResolver resolver(document, nullptr, nullptr, 0, nullptr);
    std::vector<HostPath> files;
    ListFiles(files, resolver);
    for (const HostPath& f : files)
        if (!f.IsEmpty())
            AddFileSequenceAssets(f.GetString(), request);
}

// Compares file names only, without folders, so renaming "b/wood.png" also matches a stored
// "a/wood.png". The whole path is then replaced by the new one, and the request's counter goes up
// once. Returns true only when the path was changed.
bool LWFile::RenameAsset(RenameRequest& request, HostElement* element)
{
    if (path.IsEmpty())
        return false;
    const HostString oldName = request.oldPath.GetFileName();
    if (CompareStrings(HostPath(path).GetFileName(), oldName) == 0) {
        path = Trimmed(request.newPath.GetString());
        ++request.renamedCount;
        if (!request.suppressUndo && request.document && element)
            request.document->AddUndo(UNDOTYPE_CHANGE_SMALL, element);
        return true;
    }
    if (animation == 0)
        return false;
    // A file of a sequence is never renamed on its own.
    TexturePathResolver resolver(request.document, nullptr, nullptr, 0, nullptr);
    std::vector<HostPath> files;
    ListFiles(files, resolver);
    // This search serves the warning alone: a match is logged, while the path, the counter and the
    // undo list stay as they are. One conflicting file is enough, so the loop ends at the first.
    for (const HostPath& f : files) {
        if (CompareStrings(f.GetFileName(), oldName) == 0) {
            LW_Log(LW_LOG_WARNING,
                   "Korvix requested an asset rename from '%s' to '%s' which conflicts with sequence '%s' file '%s'.",
                   HostToStdString(request.oldPath.GetString()).c_str(),
                   HostToStdString(request.newPath.GetString()).c_str(), HostToStdString(path).c_str(),
                   HostToStdString(f.GetString()).c_str());
            break;
        }
    }
    return false;
}

// A path found in the map takes the mapped location, and one mapped to an empty URL is cleared.
// With no map, or no entry for it, the path shrinks to its file name: "maps/wood.png" becomes
// "wood.png". All these cases return true; false means that there was no path to begin with.
bool LWFile::ApplyPathMap(const PathMap* map)
{
    if (path.IsEmpty())
        return false;
    HostString next;
    bool mapped = false;
    if (map) {
        // The map is keyed by URL, so the path is converted for the lookup and the result
        // converted back.
        auto it = map->find(StringToUrl(path));
        if (it != map->end()) {
            mapped = true;
            next = it->second.IsEmpty() ? HostString() : Trimmed(UrlToString(it->second));
        }
    }
    // The flag is needed because an empty next can be a wanted result of the map and must not be
    // replaced by the file name.
    if (!mapped)
        next = HostPath(path).GetFileName();
    path = Trimmed(next);
    return true;
}

// ---------------------------------------------------------------- parameters of elements

LWFile GetLWFileParameter(const HostElement* element, const DescriptionId& id)
{
    LWFile file;
    if (!element)
        return file;
    HostVariant value;
    const CustomDataValue* data = nullptr;
    if (element->GetParameter(id, value, 0))
        data = value.GetCustomData(LWFILE_DATATYPE);
    // When the element's parameter call yields no LWFile, the container entry under the first id
    // level is tried directly.
    if (!data && id.GetDepth() > 0)
        data = element->GetDataInstance()->GetCustomData(id[0].id, LWFILE_DATATYPE);
    // Copied out because data may point into the local variant, which is gone after the return.
    if (const LWFile* f = AsFile(data))
        file = *f;
    return file;
}

bool SetLWFileParameter(HostElement* element, const DescriptionId& id, const LWFile& file)
{
    if (!element)
        return false;
    // An empty variant means the value could not be wrapped; the element is then not touched.
    HostVariant value = kx::MakeCustomDataVariant(LWFILE_DATATYPE, file);
    return !value.IsNone() && element->SetParameter(id, value, 0);
}

// Only an entry that is still a plain path may be passed. After a successful call the id holds an
// LWFile, so a second call asserts and returns false. The new value keeps the trimmed path and has
// defaults elsewhere, which makes it a still image.
bool UpgradeFileParamToLWFile(BaseContainer& container, Int32 id)
{
    const HostVariant* entry = container.Find(id);
    if (!entry || entry->GetType() != HostVariant::Type::Path) {
        LWKX_ASSERT(false);
        return false;
    }
    LWFile file;
    // The path is copied before Set below replaces the entry that this pointer refers to.
    file.path = Trimmed(entry->GetPath().GetString());
    HostVariant value = kx::MakeCustomDataVariant(LWFILE_DATATYPE, file);
    if (value.IsNone())
        return false; // the type is not registered: the old entry stays
    container.Set(id, value);
    return true;
}

// ---------------------------------------------------------------- the type's class

CustomDataValue* LWFileClass::AllocData()
{
    return kx::New<LWFile>();
}

// Casts back to LWFile so that kx::Delete works on the same type that AllocData created with
// kx::New.
void LWFileClass::FreeData(CustomDataValue* data)
{
    LWFile* file = AsFile(data);
    kx::Delete(file);
}

bool LWFileClass::CopyData(const CustomDataValue* source, CustomDataValue* destination)
{
    const LWFile* s = AsFile(source);
    LWFile* d = AsFile(destination);
    if (!s || !d)
        return false;
    *d = *s;
    return true;
}

Int32 LWFileClass::Compare(const CustomDataValue* a, const CustomDataValue* b)
{
    const LWFile* x = AsFile(a);
    const LWFile* y = AsFile(b);
    // With a value of another type there is nothing to order by, so the answer is 0, which a
    // caller cannot tell from equality.
    return x && y ? LWFile::Compare(*x, *y) : 0;
}

bool LWFileClass::WriteData(const CustomDataValue* data, HostDataStream& stream)
{
    const LWFile* f = AsFile(data);
    return f && f->Write(stream);
}

bool LWFileClass::ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level)
{
    LWFile* f = AsFile(data);
    return f && f->Read(stream, level);
}

void LWFileClass::GetDefaultProperties(BaseContainer& settings) const
{
    settings.SetInt32(CUSTOMGUI_SETTINGS_SHOW, 1);
    settings.SetInt32(CUSTOMGUI_SETTINGS_GUI, LWFILE_GUI);
    settings.SetInt32(FourCC('l', 'w', 'f', 't'), 0);
    settings.SetBool(CUSTOMGUI_SETTINGS_ANIMATE, false);
}

std::vector<Int32> LWFileClass::GetConversionsFrom() const
{
    return {GRAPHVALUE_STRING, LWFILE_DATATYPE};
}

Int32 LWFileClass::ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination)
{
    LWFile* f = AsFile(destination);
    if (!f)
        return CONVERT_FAILED;
    // Only the path is handed to the conversion, so the sequence, layer and colour-space fields of
    // the destination keep their values.
    return CustomDataFromStringValue(source.type, source, index, f->path);
}

std::vector<Int32> LWFileClass::GetConversionsTo() const
{
    return {GRAPHVALUE_STRING};
}

Int32 LWFileClass::ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index)
{
    const LWFile* f = AsFile(source);
    if (!f)
        return CONVERT_FAILED;
    // A string carries the path alone; the other settings do not survive a conversion to a string
    // and back.
    return CustomDataToStringValue(destination.type, f->path, destination, index);
}

// The first id level picks the field. An id without a field, such as the sequence group, leaves
// value and flags unchanged. A new field needs a case both here and in SetParameter, or it can be
// read but not set, or the reverse.
bool LWFileClass::GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value,
                               Int32& flags)
{
    const LWFile* f = AsFile(data);
    if (f && id.GetDepth() > 0) {
        bool handled = true;
        switch (id[0].id) {
        case LWFILE_PATH: value = HostVariant(f->path); break;
        case LWFILE_ANIMATION: value = HostVariant(f->animation); break;
        case LWFILE_TIMING: value = HostVariant(f->timing); break;
        case LWFILE_FRAMESTART: value = HostVariant(f->framestart); break;
        case LWFILE_FRAMEEND: value = HostVariant(f->frameend); break;
        case LWFILE_FRAMERATE: value = HostVariant(f->framerate); break;
        case LWFILE_RANGESTART: value = HostVariant(f->rangestart); break;
        case LWFILE_RANGEEND: value = HostVariant(f->rangeend); break;
        case LWFILE_STARTOFFSET: value = HostVariant(f->startoffset); break;
        case LWFILE_LOOPS: value = HostVariant(f->loops); break;
        case LWFILE_LAYERSET: value = HostVariant(f->layerset); break;
        case LWFILE_COLORSPACE: value = HostVariant(f->colorspace); break;
        default: handled = false; break;
        }
        // The flag has to be set before the final call, which gets nothing but the flags to form
        // its result from.
        if (handled)
            flags |= DESCFLAGS_HANDLED;
    }
    return DefaultCustomDataParameter(flags);
}

// Stores what the variant's typed getter gives, with no trimming and no range check, so code that
// uses the fields must cope with any number and with spaces around the path.
bool LWFileClass::SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value,
                               Int32& flags)
{
    LWFile* f = AsFile(data);
    if (f && id.GetDepth() > 0) {
        bool handled = true;
        switch (id[0].id) {
        case LWFILE_PATH: f->path = value.GetString(); break;
        case LWFILE_ANIMATION: f->animation = value.GetInt32(); break;
        case LWFILE_TIMING: f->timing = value.GetInt32(); break;
        case LWFILE_FRAMESTART: f->framestart = value.GetInt32(); break;
        case LWFILE_FRAMEEND: f->frameend = value.GetInt32(); break;
        case LWFILE_FRAMERATE: f->framerate = value.GetInt32(); break;
        case LWFILE_RANGESTART: f->rangestart = value.GetTime(); break;
        case LWFILE_RANGEEND: f->rangeend = value.GetTime(); break;
        case LWFILE_STARTOFFSET: f->startoffset = value.GetInt32(); break;
        case LWFILE_LOOPS: f->loops = value.GetInt32(); break;
        case LWFILE_LAYERSET: f->layerset = value.GetString(); break;
        case LWFILE_COLORSPACE: f->colorspace = value.GetString(); break;
        default: handled = false; break;
        }
        if (handled)
            flags |= DESCFLAGS_HANDLED;
    }
    return DefaultCustomDataParameter(flags);
}

// Sequence settings are enabled only while the value is animated, and the range times need range
// timing as well. With animation 1 and document timing, framestart is enabled but rangestart is
// not; with animation 0 both are disabled. Ids not listed, LWFILE_LOOPS among them, get the base
// class's answer.
bool LWFileClass::GetEnabling(const CustomDataValue* data, const DescriptionId& id)
{
    const LWFile* f = AsFile(data);
    if (!f || id.GetDepth() == 0)
        return CustomDataTypeClass::GetEnabling(data, id);
    switch (id[0].id) {
    case LWFILE_SEQUENCE_GROUP:
    case LWFILE_TIMING:
    case LWFILE_FRAMESTART:
    case LWFILE_FRAMEEND:
    case LWFILE_FRAMERATE:
    case LWFILE_STARTOFFSET: return f->animation != 0;
    case LWFILE_RANGESTART:
    case LWFILE_RANGEEND: return f->timing == SEQUENCE_TIMING_RANGE && f->animation != 0;
    default: return CustomDataTypeClass::GetEnabling(data, id);
    }
}

void ResolveFileParameter(const BaseContainer* data, Int32 id, HostDocument* document, HostPath& path, HostTime& time)
{
    // Both results are set first, so the early return below leaves an empty path and time 0.
    path = HostPath();
    time = HostTime{0, 1};
    const auto* file = data ? static_cast<const LWFile*>(data->GetCustomData(id, LWFILE_DATATYPE)) : nullptr;
    if (!file)
        return;
    HostPath frame;
    // The frame is chosen before the texture search, because the search needs the name of one
    // particular file.
    file->ResolveFile(frame, document);
    TexturePathResolver resolver(document, nullptr, nullptr, 0, nullptr);
    path = ResolveTexturePathWithFlags(&resolver, frame, KeepFirstTile);
    // A still image keeps time 0, so its result does not vary with the document's time.
    if (file->IsAnimated() && document)
        time = document->GetTime();
    // A search result that names no existing file is dropped along with its time, so the two stay
    // consistent.
    if (!path.IsEmpty() && !kx::FileExists(path)) {
        path = HostPath();
        time = HostTime{0, 1};
    }
}
