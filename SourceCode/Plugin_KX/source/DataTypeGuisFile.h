// The file GUI of LWFile parameters: path with browse button, a 64 x 64 preview with its file
// buttons, layer set and colour space, and the image-sequence page. One template over the host's
// GUI base: the attribute manager's instance (edits elements' parameters) and the node editor's
// (edits nodes' file port bundles).
#pragma once
#include "OCIOConfigCache.h"
#include "base/LWFile.h"
#include "base/PreviewArea.h"

#include <kx/customgui.h>
#include <kx/nodegui.h>

#include <lw/lwtypes.h>

#include <vector>

class TabBarGui;

constexpr Int32 LWFILEBUNDLE_GUI = 1040227;

namespace LWKX {

// One bit per LWFile field, in record order; -1 is every field.
enum : Int32 {
    FILEFIELD_PATH = 1,
    FILEFIELD_ANIMATION = 2,
    FILEFIELD_TIMING = 4,
    FILEFIELD_FRAMESTART = 8,
    FILEFIELD_FRAMEEND = 16,
    FILEFIELD_FRAMERATE = 32,
    FILEFIELD_RANGESTART = 64,
    FILEFIELD_RANGEEND = 128,
    FILEFIELD_STARTOFFSET = 256,
    FILEFIELD_LOOPS = 512,
    FILEFIELD_LAYERSET = 1024,
    FILEFIELD_COLORSPACE = 2048,
    FILEFIELD_ALL = -1,
};

// The bits of the fields in which the two files differ.
Int32 DifferingFileFields(const LWFile& a, const LWFile& b);
// Copies the masked fields of source into target (the path trimmed of blanks).
void CopyFileFields(LWFile& target, const LWFile& source, Int32 mask);

template <class Base>
class iCustomGUILWFile : public Base {
public:
    iCustomGUILWFile(const BaseContainer& settings, void* hostData);

    bool CreateLayout() override;
    virtual bool ShowValue();
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;
    bool GetValue(TriState& value) const override;
    void LayoutModeChanged() override;

    // Several edited objects: edits write only the fields that changed.
    virtual bool IsMultiEdit() const = 0;
    virtual Int32 GetDifferingFields() = 0;
    virtual void ApplyChangedFields(Int32 mask) = 0;

    void UpdateControls();
    void UpdateLayerList();
    bool OnPreviewInput(const BaseContainer& msg);

    const LWFile& Value() const { return m_value; }
    bool ShowsLayers() const { return m_showLayers; }
    bool ShowsColorSpace() const { return m_showColorSpace; }
    Int32 FileType() const { return m_fileType; }
    const LWArray<LWString>& LayerNames() const { return m_layerNames; }
    PreviewArea& Preview() { return m_preview; }

protected:
    // True the first time a document-change message with this 'Muid' arrives.
    bool IsNewDocumentChange(Int32 id, const BaseContainer& msg);
    bool LayersShown() const { return m_showLayers && m_fileType == 0; }
    void ShowPages();

    LWFile m_value;
    PreviewArea m_preview;
    TabBarGui* m_tabBar = nullptr;
    HostString m_previewKey;
    bool m_forceReload = false;
    bool m_showLayers = false;
    bool m_showColorSpace = false;
    Int32 m_fileType = 0;
    Int32 m_dragStartX = -1, m_dragStartY = -1;
    LWFile m_dragged; // what a drag out of the preview hands the host
    LWArray<LWString> m_layerNames;
    std::vector<ColorSpaceEntry> m_colorSpaces;
    Int32 m_lastMuid = -1;
};

} // namespace LWKX

// The attribute manager's file GUI (1036766).
class iCustomGUILWFileAM final : public LWKX::iCustomGUILWFile<iCustomGui> {
public:
    using iCustomGUILWFile::iCustomGUILWFile;
    bool SetValue(const TriState& value) override;
    bool IsMultiEdit() const override { return m_mixed; }
    Int32 GetDifferingFields() override;
    void ApplyChangedFields(Int32 mask) override;

private:
    // The parameter and the elements the parent edits; false when it does not answer.
    bool RequestEditedElements(EditedElementsReply& reply);
    bool m_mixed = false;
};

// One node whose file port bundle the node editor's file GUI shows.
struct EditedPortBundle {
    struct Port {
        DescriptionId parameter;
        zentor::Id portId;
        bool inBundle = false;
    };
    zentor::GraphNode node;
    HostLink element;
    HostDocument* document = nullptr;
    std::vector<Port> ports;

    // The live bundle port: an empty handle when the node, the element or the port has gone.
    zentor::Result<zentor::GraphNode> Resolve(zentor::NodeGuiProxyContext& context) const;
};

// The node editor's file GUI (1040227): reads the value from the graph and writes the edited
// nodes' bundles inside graph transactions.
class iCustomGUILWFileBundle final : public LWKX::iCustomGUILWFile<CustomNodeGuiBase> {
public:
    using iCustomGUILWFile::iCustomGUILWFile;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    bool IsMultiEdit() const override { return m_bundles.size() > 1; }
    Int32 GetDifferingFields() override;
    void ApplyChangedFields(Int32 mask) override;
    void RefreshFromGraph();
    const std::vector<EditedPortBundle>& Bundles() const { return m_bundles; }

private:
    std::vector<EditedPortBundle> m_bundles;
};

// The texture sampler's bundle, the only one with a layer set.
constexpr const char* kTextureSamplerBundleId = "lorvane4kx.nodes.core.texturesampler.tex0";
