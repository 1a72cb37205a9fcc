// The File menu's "Options" submenu: EXR, TIFF and JPEG settings of saved images and which post
// effects are baked into high-dynamic-range and 8-bit files.
#pragma once
#include "RenderView/RenderViewHost.h"

#include <lw/lwaov.h>

class QAction;
class QMenu;
class QWidget;
class SingleSelectMenu;

struct FileOutputOptionsMenu {
    QMenu* menu = nullptr;
    QAction* autoCrop = nullptr;
    QAction* exrTiled = nullptr;
    SingleSelectMenu* exrCompression = nullptr;
    QAction* hdrColor = nullptr;
    QAction* hdrExposure = nullptr;
    QAction* hdrGlare = nullptr;
    QAction* tiffTiled = nullptr;
    SingleSelectMenu* tiffCompression = nullptr;
    QAction* ldrColor = nullptr;
    QAction* ldrExposure = nullptr;
    QAction* ldrGlare = nullptr;
    SingleSelectMenu* jpegQuality = nullptr;

    // From the defaults; a member that does not exist leaves its field alone.
    void GetFormatInfo(LWBlockSinkFileFormatInfo& info) const;
    // A value naming no option keeps that option's selection.
    void SetFormatInfo(const LWBlockSinkFileFormatInfo& info);
    // The six post-effect actions; missing ones keep the given flag.
    FileOutputOptions GetPostEffectFlags(FileOutputOptions flags) const;
    void SetPostEffectFlags(const FileOutputOptions& flags);
};

QMenu* BuildFileOutputOptionsMenu(FileOutputOptionsMenu& record, QWidget* parent);
