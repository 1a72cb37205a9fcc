// One image file that a render writes by itself beside the host's picture: its path pieces, file
// format settings and layers, and the core's file or Cryptomatte sink made from them per frame.
#pragma once
#include <kx/host.h>
#include <lw/lwchannels.h>

class FrameInfo;

// Settings of an export render that the single Direct output reads.
enum : Int32 {
    EXPORT_FORMAT = 5033,
    EXPORT_ALPHA = 5036,
    EXPORT_COLORPROFILE = 28507,
};

// Host image-format ids of the export format setting.
enum : Int32 {
    EXPORT_FORMAT_TIFF = 1100,
    EXPORT_FORMAT_TGA = 1101,
    EXPORT_FORMAT_JPEG = 1104,
    EXPORT_FORMAT_EXR = 1016606,
    EXPORT_FORMAT_PNG = 1023671,
};

class DirectAOVOutput {
public:
    DirectAOVOutput() = default;
    ~DirectAOVOutput();
    DirectAOVOutput(const DirectAOVOutput&) = delete;
    DirectAOVOutput& operator=(const DirectAOVOutput&) = delete;

    void SetFile(const HostString& directory, const HostString& fileName, const HostString& extension,
                 const HostString& pathTemplate, const HostString& outputName, const HostString& bakeId,
                 UInt32 width, UInt32 height, bool addFrameNumber, bool fileFlagA, bool fileFlagB, bool storedFlag,
                 const LWBlockSinkFileFormatInfo& formatInfo, const HostString& frameSeparator, Int32 frameDigits);
    void SetCryptomatte(Int32 type, Int32 level, const HostString& directory, const HostString& fileName,
                        const HostString& extension, const HostString& pathTemplate, const HostString& outputName,
                        UInt32 width, UInt32 height, bool addFrameNumber, bool fileFlagA, bool fileFlagB,
                        bool storedFlag, const LWBlockSinkFileFormatInfo& formatInfo,
                        const HostString& frameSeparator, Int32 frameDigits);
    // The new layer's index. A bypassed layer keeps the AOV block sinks from feeding this output.
    Int32 AddLayer(bool gamma22, const LWString& sourceDataType, const LWString& fileDataType,
                   const LWString& bitDepth, const LWArray<LWString>& channelNames, bool bypass);

    // Resolves the path for the frame and makes the core sink; false (logged) when it cannot.
    bool CreateSink(FrameInfo& frame);
    bool Save(const LWCamera* camera);
    bool SaveTiled(const LWCamera* camera, Int32 tileMode, Int32 uTiles, Int32 vTiles,
                   const LWArray<LWTileIndex>& tiles);
    // The settings stay; a new sink can be made.
    void DeleteSink();

    LWBlockSink* GetSink() const { return sink; }
    // The Cryptomatte sink, whose name lists are filled per frame; null for a file output.
    LWBlockSinkCryptomatte* GetCryptomatteSink() const
    {
        return isCryptomatte ? static_cast<LWBlockSinkCryptomatte*>(sink) : nullptr;
    }
    bool IsBypassed() const { return bypassed; }
    bool IsCryptomatte() const { return isCryptomatte; }
    const HostString& GetOutputName() const { return outputName; }
    const HostString& GetResolvedPath() const { return resolvedPath; }
    const HostString& GetDirectory() const { return directory; }
    const HostString& GetFileName() const { return fileName; }
    const HostString& GetExtension() const { return extension; }
    const LWBlockSinkFileFormatInfo& GetFormatInfo() const { return formatInfo; }
    Int32 GetCryptomatteType() const { return cryptomatteType; }
    Int32 GetCryptomatteLevel() const { return cryptomatteLevel; }
    size_t GetLayerCount() const { return channelNames.size(); }
    bool GetLayerGamma22(size_t i) const;
    const LWString& GetLayerSourceDataType(size_t i) const { return sourceDataTypes[i]; }
    const LWString& GetLayerFileDataType(size_t i) const { return fileDataTypes[i]; }
    const LWString& GetLayerBitDepth(size_t i) const { return bitDepths[i]; }
    const LWArray<LWString>& GetLayerChannelNames(size_t i) const { return channelNames[i]; }

private:
    HostString directory;
    HostString fileName;
    HostString extension;
    HostString pathTemplate;
    HostString outputName;
    HostString frameSeparator;
    HostString bakeId;
    HostString resolvedPath;
    UInt32 width = 0;
    UInt32 height = 0;
    Int32 frameDigits = 0;
    bool addFrameNumber = false;
    bool fileFlagA = false;
    bool storedFlag = false;
    bool fileFlagB = false;
    bool bypassed = false;
    bool isCryptomatte = false;
    LWBlockSinkFileFormatInfo formatInfo;
    LWArray<bool> gamma22;
    LWArray<LWString> sourceDataTypes;
    LWArray<LWString> fileDataTypes;
    LWArray<LWString> bitDepths;
    LWArray<LWArray<LWString>> channelNames;
    LWBlockSink* sink = nullptr;
    Int32 cryptomatteType = 0;
    Int32 cryptomatteLevel = 6;
};

// Makes output the single image file of a proxy-export render, from the export path and settings.
void SetupExportFileOutput(DirectAOVOutput& output, const HostPath& exportPath, const BaseContainer& exportSettings,
                           const HostString& pathTemplate, const HostString& outputName, UInt32 width, UInt32 height,
                           bool addFrameNumber, bool fileFlagA, bool fileFlagB, bool storedFlag,
                           const HostString& frameSeparator, Int32 frameDigits);
