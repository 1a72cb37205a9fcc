// Image areas of the plug-in's dialogs: a user area that shows a host bitmap, zoomed, while
// render threads may write into it; thumbnails of image files with a per-document cache; the
// material preview area of the shader-graph editor; the drawing helpers of the IPR areas.
#pragma once
#include "base/CoreLock.h"

#include <kx/bitmap.h>
#include <kx/dialog.h>

#include <functional>
#include <string>
#include <vector>

class HostDocument;
class HostMaterial;

// The host's drawing mode for bitmaps scaled into their rectangle.
constexpr Int32 PREVIEW_DRAWBITMAP_MODE = 0x200;
// The user area's default background (host interface colour).
constexpr Int32 PREVIEW_BACKGROUND_COLOR = 1000;

// A user area that owns a bitmap and draws it at (0, 0), scaled by zoom. Every access to the
// bitmaps and their size goes through Lock(): the main thread draws, render threads write.
class PreviewArea : public HostUserArea {
public:
    using InputHandler = std::function<bool(const BaseContainer& msg)>;

    PreviewArea();
    ~PreviewArea() override;

    bool GetMinSize(Int32& width, Int32& height) override;
    void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2) override;
    bool InputEvent(const BaseContainer& msg) override;
    // Sizes the bitmap; false (pixels kept) when width, height and depth are already the
    // bitmap's, or when the host cannot make a bitmap of that size. keepContents scales the old
    // image into the new size; otherwise the new bitmap is black.
    virtual bool ResizeBitmap(Int32 width, Int32 height, Int32 depth, bool keepContents, bool withAlpha);

    bool GetBitmapSize(Int32& width, Int32& height);
    // The override bitmap when set, else the own one; its alpha channel instead with alphaOnly
    // when it has one. Taken without the lock: callers that read pixels hold it.
    HostBitmap* GetShownBitmap() const;
    // The own bitmap to black, depth 24.
    void Clear();
    // The image file scaled into the bitmap at its present size (BitmapPreview).
    bool LoadImage(const HostPath& path, const HostString& layerName, HostDocument* doc, bool force);

    CoreLock& Lock() { return m_lock; }
    // The own bitmap, for writers that hold Lock(); null when it could not be made.
    HostBitmap* GetBitmap() const { return m_bitmap; }
    // Shown instead of the own bitmap while set; not owned.
    void SetOverrideBitmap(HostBitmap* bitmap) { m_overrideBitmap = bitmap; }
    void SetInputHandler(InputHandler handler) { m_inputHandler = std::move(handler); }
    void SetZoom(float zoom) { m_zoom = zoom; }
    float GetZoom() const { return m_zoom; }
    void SetAlphaOnly(bool alphaOnly) { m_alphaOnly = alphaOnly; }
    bool IsAlphaOnly() const { return m_alphaOnly; }
    Int32 GetDepth() const { return m_depth; }

protected:
    HostBitmap* m_bitmap = nullptr;
    HostBitmap* m_spareBitmap = nullptr;
    HostBitmap* m_overrideBitmap = nullptr;
    CoreLock m_lock;
    InputHandler m_inputHandler;
    float m_zoom = 1.0f;
    bool m_alphaOnly = false;
    Int32 m_depth = 24;
};

// The text a thumbnail is cached under: its size, the layer and the path with forward slashes.
std::string BitmapPreviewKeyText(Int32 width, Int32 height, const HostString& layerName, const HostPath& path);
// Fills target, at its present size, with the image of the file (the named layer of a layered
// file, the whole image when no layer has that name). With a document the scaled image is cached
// for it and reused while the file's time is unchanged, unless force is set. False, with the
// target left as it was, when the file cannot be loaded; texture-cache files ("lwtexbin") are
// not previewed. Stretched, the image fills the whole target whatever its proportions (a texture
// laid on a surface); otherwise it keeps them.
bool BitmapPreview(HostBitmap* target, const HostPath& path, const HostString& layerName, HostDocument* doc,
                   bool force, bool stretch = false);

// Marks a preview image as not current: a small reddish square inside its top-right corner.
void DrawPreviewMarker(HostBitmap* bitmap);

// The material preview of the shader-graph editor, with its choice of preview scenes.
class ShaderPreviewArea : public PreviewArea {
public:
    struct Scene {
        HostString name;
        HostPath file;
    };
    // Render-context kinds of the preview render.
    static constexpr Int32 kRenderPreview = 9;
    static constexpr Int32 kRenderEditPreview = 8;
    // Context-menu entries: this id plus the scene's index.
    static constexpr Int32 kSceneMenuFirst = 900000;
    // The square preview's side.
    static constexpr Int32 kPreviewSize = 120;
    // Drags of the material out of the area.
    static constexpr Int32 kMaterialDragType = DRAGTYPE_ELEMENTS;

    ShaderPreviewArea() = default;

    // The plug-in's preview scenes, the one the host's preferences name (else "sphere")
    // selected, and a cleared bitmap of the preview size.
    void FillPreviewSceneList(Int32 renderKind);
    void Reset();
    // Nothing for an index outside the scenes.
    void SelectScene(UInt32 index);
    // The first scene whose file name without extension is name; false when none is.
    bool SelectSceneByName(const HostString& name);
    // Brings the preview up to date; answers whether it must be tried again later.
    bool UpdatePreview(bool force);
    bool InputEvent(const BaseContainer& msg) override;

    void SetMaterial(HostMaterial* material) { m_material = material; }
    HostMaterial* GetMaterial() const { return m_material; }
    const std::vector<Scene>& Scenes() const { return m_scenes; }
    UInt32 Selected() const { return m_selected; }
    const HostPath& ScenePath() const { return m_scenePath; }
    bool IsDirty() const { return m_dirty; }
    void MarkDirty() { m_dirty = true; }
    Int32 RenderKind() const { return m_renderKind; }

private:
    HostMaterial* m_material = nullptr;
    HostPath m_scenePath;
    std::vector<Scene> m_scenes;
    UInt32 m_selected = 0;
    Int32 m_size = kPreviewSize;
    Int32 m_pressX = -1, m_pressY = -1;
    Int32 m_renderKind = kRenderPreview;
    bool m_dirty = true;
};

// --- drawing helpers of the IPR areas (all with the area's current pen) ---
// The four edges of the rectangle.
void DrawRectOutline(HostUserArea* area, Int32 x1, Int32 y1, Int32 x2, Int32 y2);
// Both ends of the line from (x1, y1) to (x2, y2), each at most length and half the line long:
// called with a bucket's four edges it draws the corner brackets.
void DrawBucketCorners(HostUserArea* area, Int32 x1, Int32 y1, Int32 x2, Int32 y2, Int32 length);
// The region's frame with its eight handles of size h, over a one pixel wider shadow.
void DrawRegionFrame(HostUserArea* area, Int32 x1, Int32 y1, Int32 x2, Int32 y2, Int32 h, const Vector& color,
                     const Vector& shadowColor);

// The IPR render region in bitmap pixels.
struct RegionRect {
    Int32 x = 0, y = 0, width = 0, height = 0;
    // Which handle (x, y) is within tolerance of: 5-8 the corners (top-left, top-right,
    // bottom-left, bottom-right), 1-4 the sides (left, right, top, bottom), 0 none; the outputs
    // name the edges it moves.
    Int32 HitTestHandle(Int32 px, Int32 py, Int32 tolerance, bool& left, bool& top, bool& right, bool& bottom) const;
};
