// Files, paths and image sequences: folder scans, file kinds, path forms, text files, the stored
// form of texture paths and the file an image sequence shows at a time. Path rules are text rules
// on the host's (Windows-shaped) paths; the host does every file-system access.
#pragma once
#include <kx/files.h>

#include <string>
#include <vector>

// Parameters of the host's bitmap shader.
enum : Int32 {
    BITMAP_FILE = 1000,
    BITMAP_LAYERSET = 1005,
    BITMAP_FIRSTFRAME = 2000,
    BITMAP_LASTFRAME = 2001,
    BITMAP_FRAMERATE = 2002,
    BITMAP_LOOPS = 2003,
    BITMAP_TIMING = 2004,
    BITMAP_MOVIEMODE = 2005,
    BITMAP_RANGESTART = 2006,
    BITMAP_RANGEEND = 2007,
    BITMAP_VALUE_A = 2013,
    BITMAP_VALUE_B = 2014,
    BITMAP_VALUE_C = 2010,
};

// --- folders and file kinds ---
// Files of the folder (and below it when recursive) whose extension is the given one (every file
// for an empty extension), as UTF-8 texts with forward slashes.
bool ScanFolderFiles(std::vector<std::string>& files, const std::string& folder, const std::string& extension,
                     bool recursive);
bool ListSubfolders(std::vector<std::string>& folders, const std::string& folder, bool recursive);
// The host's identification of the file's first 1024 bytes (FILEKIND_* bits); 0 when it cannot
// be opened.
Int32 IdentifyFileKind(const HostPath& path, Int32 kinds);
bool IsMovieFile(const HostPath& path, bool byExtension);

// --- path forms ---
HostString ToForwardSlashes(const HostString& text);
std::string ToForwardSlashesStd(const std::string& text);
HostPath ToNativePath(const HostPath& path);
bool IsRelativePath(const HostPath& path);
// "./x" and ".\x" (and other texts beginning with ".") made absolute against base.
HostString ResolveDotRelativePath(const HostString& text, const HostPath& base);
HostString ResolveDocumentRelativePath(const HostString& text, const HostDocument* document);
// Replaces < > : " / \ | ? * by "_".
void SanitizeFileName(HostString& name);
// True for paths in the host's in-memory asset stores ("asset:/", "assetdb:/", "ramdisk:/").
bool IsAssetUrl(const HostPath& path);
HostString UrlTextToSystemPath(const HostString& text);
HostString UrlTextNormalized(const HostString& text);

// --- text files ---
bool ReadTextFile(std::string& out, const HostPath& path);
bool WriteTextFile(const std::string& text, const HostPath& path, bool withByteOrderMark);

// --- texture paths in materials ---
// The form a texture path is stored in: relative to the texture search folder it lies in.
HostString ToRelativeTexturePath(const HostString& path, bool keepAbsolute, bool force, HostDocument* document);
// What a material stores when the user picks a texture file: maybe a copy in the document's "tex"
// folder.
HostPath CopyTextureToTexFolder(const HostPath& path, bool relative, HostDocument* document);

// --- bitmap shaders and sequences ---
void GetBitmapShaderLayer(HostString& out, const HostShader* shader);

// What the sequence and layer settings of a host bitmap shader resolve to.
struct BitmapShaderSettings {
    HostPath file;
    HostString layer;
    double hostValues[3] = {0.0, 0.0, 0.0}; // the shader's floats 2013, 2014 and 2010, carried along
    // The file was found where it is by this update's resolution: no second existence test.
    bool fileTested = false;

    bool Read(const HostShader* shader, const HostDocument* document);
};

// True when the shader tree changes over time.
bool IsShaderAnimated(const HostShader* shader);

// Splits C:/seq/shot_0042.exr into C:/seq, shot_, 4 digits, 42 and exr. At most 9 trailing
// digits count as the frame number.
void SplitSequencePath(const HostPath& path, HostPath& folder, HostString& base, Int32& digits, Int32& number,
                       HostString& extension);
void MakeSequencePath(HostPath& out, const HostPath& folder, const HostString& base, const HostString& extension,
                      Int32 width, Int32 number);
// The file of the sequence frame at the time; an empty path when the frame is outside the range.
bool ResolveSequenceFrame(HostPath& out, const HostPath& file, Int32 first, Int32 last, Int32 startOffset,
                          Int32 frameRate, Int32 animation, Int32 timing, const HostTime& rangeStart,
                          const HostTime& rangeEnd, Int32 loops, const HostTime& time, Int32 documentFps);
// The same at the document's time and frame rate (0 and 30 without a document).
bool ResolveSequenceFrameAt(HostPath& out, const HostPath& file, Int32 first, Int32 last, Int32 startOffset,
                            Int32 frameRate, Int32 animation, Int32 timing, const HostTime& rangeStart,
                            const HostTime& rangeEnd, Int32 loops, const HostDocument* document);
