// The file GUI: the template shared by the attribute manager's and the node editor's instance,
// and the two instances.
#include "DataTypeGuisFile.h"

#include "DataTypeGuis.h"

#include "base/Files.h"
#include "base/HostParams.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"
#include "nodes/NFileBundle.h"

#include <kx/dragdrop.h>
#include <kx/elements.h>

#include <lw/lwtexture.h>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Gadgets of the layout.
enum : Int32 {
    // Shows and edits a file parameter: path, layer, colour space, image sequence settings and a
    // preview. The template keeps one LWFile in m_value; UpdateControls pushes it into the
    // gadgets, while Command and Message change it on edits and drops and pass a mask of the
    // changed fields to ApplyChangedFields. The two instances supply that method and
    // GetDifferingFields, one over the parameters of document elements, the other over port
    // bundles of a node graph. With several objects edited, the masked fields alone are copied
    // into each, so that their other differences survive.
    kMainGroup = 1000,
    kPreviewRow = 1001,
    kPreviewBox = 1002,
    kFileButtons = 1003,
    kFilePage = 1004,
    kSequencePage = 1005,
    kTabs = 1006,
    kReload = 1007,
    kOpen = 1008,
    kShow = 1009,
    kPreviewArea = 1010,
    kBrowse = 1011,
    kDetect = 1012,
    kLayerText = 1013,
    kColorSpaceText = 1014,
    // The ids from here to kLoops stand for values: Command passes this range to
    // ApplyChangedFields and the rest to the base class, so a new value gadget belongs inside it.
    // CreateLayout also counts on kRangeStart, kRangeEnd and kLoops being consecutive.
    kPath = 1015,
    kLayers = 1016,
    kColorSpace = 1017,
    kAnimation = 1018,
    kTiming = 1019,
    kFrameStart = 1020,
    kFrameEnd = 1021,
    kFrameRate = 1022,
    kStartOffset = 1023,
    kRangeStart = 1024,
    kRangeEnd = 1025,
    kLoops = 1026,
};

// The combo entry for no particular layer. Command takes an entry that is no index into
// m_layerNames as an empty layer set.
constexpr Int32 kDefaultLayerEntry = 65535;
// Colour space choices count from here: a menu answer of 900002 picks m_colorSpaces[2].
constexpr Int32 kMenuFirst = 900000;
constexpr Int32 kPreviewSize = 64;
constexpr Int32 kRangedTiming = 2; // the timing mode that plays range start to range end
constexpr Int32 kBitmapShader = 5833;
constexpr Int32 kBrowseIcon = 1039689;
constexpr Int32 kUnitTime = KxFourCC("ftim");
// Thirty hours either way; UpdateControls multiplies it by the frame rate, so at 30 fps the range
// fields stop at 3,240,000 frames.
constexpr double kTimeLimitSeconds = 108000.0;
constexpr const char* kUndoAttribute = "zentor.nodes.brevikundoattribute";

HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

HostString Trimmed(HostString text)
{
    TrimString(text, U' ');
    return text;
}

// Replaces the first '#' of a resource text with the name, so a text like "Reload #" becomes
// "Reload Image" for the name "Image". A text without the mark comes back unchanged.
HostString WithName(Int32 id, const HostString& name)
{
    std::string text = HostToStdString(GetResourceText(id));
    if (const auto at = text.find('#'); at != std::string::npos)
        text.replace(at, 1, HostToStdString(name));
    return StdToHostString(text);
}

// The resolver lives for this one call. Callers take an empty result as a file that could not be
// found.
HostPath ResolveForDocument(const HostString& path, HostDocument* document)
{
    TexturePathResolver resolver(document, nullptr, nullptr, 0, nullptr);
    return ResolveTexturePath(&resolver, HostPath(path), true);
}

// The type is checked before the cast, so a value of another kind gives null instead of being read
// as a file.
const LWFile* AsFile(const CustomDataValue* data)
{
    return data && data->GetDataType() == LWFILE_DATATYPE ? static_cast<const LWFile*>(data) : nullptr;
}

// Equal times stored as different fractions compare equal: for 1/2 and 2/4 both products are 4, so
// the field is not reported as differing. A zero denominator counts as 1. The sign is right for
// positive denominators.
Int32 Compare(const HostTime& a, const HostTime& b)
{
    // Cross-multiplied in long double: the denominators of stored times are small.
    const long double l = (long double)a.num * (long double)(b.den ? b.den : 1);
    const long double r = (long double)b.num * (long double)(a.den ? a.den : 1);
    return l < r ? -1 : (l > r ? 1 : 0);
}

} // namespace

namespace LWKX {

// Sets one bit for each field in which the two files differ; 0 means that they agree in all the
// fields tested. The same bits steer CopyFileFields, so a new field needs a line in both.
Int32 DifferingFileFields(const LWFile& a, const LWFile& b)
{
    Int32 mask = 0;
    auto text = [&](const HostString& x, const HostString& y, Int32 bit) {
        if (x.Compare(y) != 0)
            mask |= bit;
    };
    auto number = [&](Int32 x, Int32 y, Int32 bit) {
        if (x != y)
            mask |= bit;
    };
    text(a.path, b.path, FILEFIELD_PATH);
    number(a.animation, b.animation, FILEFIELD_ANIMATION);
    number(a.timing, b.timing, FILEFIELD_TIMING);
    number(a.framestart, b.framestart, FILEFIELD_FRAMESTART);
    number(a.frameend, b.frameend, FILEFIELD_FRAMEEND);
    number(a.framerate, b.framerate, FILEFIELD_FRAMERATE);
    if (Compare(a.rangestart, b.rangestart) != 0)
        mask |= FILEFIELD_RANGESTART;
    if (Compare(a.rangeend, b.rangeend) != 0)
        mask |= FILEFIELD_RANGEEND;
    number(a.startoffset, b.startoffset, FILEFIELD_STARTOFFSET);
    number(a.loops, b.loops, FILEFIELD_LOOPS);
    text(a.layerset, b.layerset, FILEFIELD_LAYERSET);
    text(a.colorspace, b.colorspace, FILEFIELD_COLORSPACE);
    return mask;
}

// Takes over the fields whose bits are set and leaves the others of target as they are. Animation,
// timing, start offset and layer set go through the setters of LWFile, as they do in Command.
void CopyFileFields(LWFile& target, const LWFile& source, Int32 mask)
{
    if (mask & FILEFIELD_PATH)
        target.path = Trimmed(source.path);
    if (mask & FILEFIELD_ANIMATION)
        target.SetAnimation(source.animation);
    if (mask & FILEFIELD_TIMING)
        target.SetTiming(source.timing);
    if (mask & FILEFIELD_FRAMESTART)
        target.framestart = source.framestart;
    if (mask & FILEFIELD_FRAMEEND)
        target.frameend = source.frameend;
    if (mask & FILEFIELD_FRAMERATE)
        target.framerate = source.framerate;
    if (mask & FILEFIELD_RANGESTART)
        target.rangestart = source.rangestart;
    if (mask & FILEFIELD_RANGEEND)
        target.rangeend = source.rangeend;
    if (mask & FILEFIELD_STARTOFFSET)
        target.SetStartOffset(source.startoffset);
    if (mask & FILEFIELD_LOOPS)
        target.loops = source.loops;
    if (mask & FILEFIELD_LAYERSET)
        target.SetLayerSet(source.layerset);
    if (mask & FILEFIELD_COLORSPACE)
        target.colorspace = source.colorspace;
}

template <class Base>
iCustomGUILWFile<Base>::iCustomGUILWFile(const BaseContainer& settings, void* hostData) : Base(settings, hostData)
{
    m_value.Reset();
    // Type 0, the default, is an image; it brings the preview and the file buttons. The number
    // also picks the title, resource text 225 plus the type.
    m_fileType = settings.GetInt32(KxFourCC("lwft"), 0);
    m_showLayers = settings.GetBool(KxFourCC("lwfl"), false);
    // Only images have a colour space; the keyword is not even read for other kinds.
    m_showColorSpace = m_fileType == 0 && settings.GetBool(KxFourCC("lwfc"), true);
}

template <class Base>
bool iCustomGUILWFile<Base>::IsNewDocumentChange(Int32 id, const BaseContainer& msg)
{
    // The leading :: reaches the free function, which the member of the same name would otherwise
    // hide. m_lastMuid carries the state from one message to the next.
    return ::IsNewDocumentChange(id, msg, m_lastMuid);
}

template <class Base>
bool iCustomGUILWFile<Base>::CreateLayout()
{
    if (!Base::CreateLayout())
        return false;
    const HostString none;
    const HostString title = GetResourceText(225 + m_fileType);
    // LayoutModeChanged runs this method again after flushing the gadgets, so a pointer to the
    // earlier tab bar must not survive.
    m_tabBar = nullptr;
    this->GroupBegin(kMainGroup, BFH_SCALEFIT | BFV_SCALEFIT, 1, 1, none, 0);

    // Used by both layouts, so that the path field and its browse button have the same ids in each
    // and Command needs no distinction.
    auto pathRow = [&] {
        this->GroupBegin(1, BFH_SCALEFIT | BFV_TOP, 2, 1, none, 0);
        this->AddEditText(kPath, BFH_SCALEFIT | BFV_TOP, 1, 10);
        BaseContainer button;
        button.SetInt32(KxFourCC("butt"), 1);
        button.SetInt32(KxFourCC("ico1"), kBrowseIcon);
        button.SetInt32(KxFourCC("size"), 16);
        this->AddCustomGui(kBrowse, CUSTOMGUI_BITMAPBUTTON, none, BFH_LEFT, 0, 0, button);
        this->GroupEnd();
    };

    // The compact layout holds the path row alone. With m_tabBar left null, ShowPages has nothing
    // to switch. The two GroupEnd calls close the file page and the main group.
    if (this->GetLayoutMode() == 1) {
        this->GroupBegin(kFilePage, BFH_SCALEFIT | BFV_TOP, 2, 1, none, 0);
        pathRow();
        this->GroupEnd();
        this->GroupEnd();
        // -1 in both means that no drag has started; OnPreviewInput sets and clears the pair.
        m_dragStartX = m_dragStartY = -1;
        return true;
    }

    m_tabBar = dynamic_cast<TabBarGui*>(
        this->AddCustomGui(kTabs, CUSTOMGUI_TABBAR, none, BFH_SCALEFIT | BFV_TOP, 0, 0, BaseContainer()));
    LWKX_ASSERT(m_tabBar);
    if (m_tabBar) {
        m_tabBar->AddTab(0, title);
        m_tabBar->AddTab(1, GetResourceText(201));
        m_tabBar->SelectTab(0);
    }

    this->GroupBegin(kPreviewRow, BFH_SCALEFIT | BFV_TOP, 2, 0, none, 0);
    if (m_fileType == 0) {
        this->GroupBegin(kPreviewBox, 0, 1, 1, none, 0);
        this->GroupBorder(1);
        this->AddUserAreaGadget(kPreviewArea, 0, 0, 0);
        this->AttachUserArea(m_preview, kPreviewArea, 4);
        this->GroupEnd();
        this->GroupBegin(kFileButtons, BFH_LEFT | BFV_TOP, 1, 3, none, 0);
        this->AddButton(kReload, BFH_FIT | BFV_TOP, 0, 0, WithName(202, title));
        this->AddButton(kOpen, BFH_FIT | BFV_TOP, 0, 0, WithName(203, title));
        this->AddButton(kShow, BFH_FIT | BFV_TOP, 0, 0, WithName(204, title));
        this->GroupEnd();
    }
    this->GroupEnd();

    this->GroupBegin(kFilePage, BFH_SCALEFIT | BFV_TOP, 2, 1, none, 0);
    this->AddStaticText(0, BFH_FIT, 0, 0, GetResourceText(205));
    pathRow();
    this->AddStaticText(kLayerText, BFH_FIT, 0, 0, GetResourceText(206));
    this->AddComboBox(kLayers, BFH_SCALEFIT, 0, 0);
    // Gives the combo box its default entry from the start; UpdateLayerList later empties the box
    // and fills it again.
    this->AddChild(kLayers, kDefaultLayerEntry, GetResourceText(131));
    this->AddStaticText(kColorSpaceText, BFH_FIT, 0, 0, GetResourceText(207));
    this->AddButton(kColorSpace, BFH_SCALEFIT, 0, 0, none);
    this->GroupEnd();

    auto numberRows = [&](std::initializer_list<std::pair<Int32, Int32>> rows) {
        for (const auto& [textId, gadget] : rows) {
            // Derives the label's id from the gadget's: 1020 to 1023 become 8 to 11, which fits
            // between the 7 and the 12 given to the empty texts around these rows.
            this->AddStaticText(gadget - 1020 + 8, BFH_FIT, 0, 0, GetResourceText(textId));
            this->AddEditNumber(gadget, BFH_SCALEFIT | BFV_TOP, 0, 0);
        }
    };
    this->GroupBegin(kSequencePage, BFH_FIT | BFV_FIT | BFV_SCALE, 2, 1, none, 0);
    this->AddStaticText(2, BFH_FIT, 0, 0, GetResourceText(208));
    this->AddComboBox(kAnimation, BFH_FIT, 0, 0);
    for (Int32 i = 0; i < 4; ++i)
        this->AddChild(kAnimation, i, GetResourceText(209 + i));
    this->AddStaticText(3, BFH_FIT, 0, 0, GetResourceText(213));
    this->AddComboBox(kTiming, BFH_FIT, 0, 0);
    for (Int32 i = 0; i < 3; ++i)
        this->AddChild(kTiming, i, GetResourceText(214 + i));
    // Range start, range end and loops, gadgets 1024 to 1026, with the labels 4 to 6 and the texts
    // 221 to 223.
    for (Int32 i = 0; i < 3; ++i) {
        this->AddStaticText(4 + i, BFH_FIT, 0, 0, GetResourceText(221 + i));
        this->AddEditNumber(kRangeStart + i, BFH_SCALEFIT | BFV_TOP, 0, 0);
    }
    // The group has two columns, so an empty text fills the left cell and keeps the separator in
    // the right one. The detect button below gets one for the same reason.
    this->AddStaticText(7, BFH_FIT, 0, 0, none);
    this->AddSeparator(BFH_SCALEFIT, 0);
    numberRows({{217, kFrameStart}, {218, kFrameEnd}, {219, kFrameRate}, {220, kStartOffset}});
    this->AddStaticText(12, BFH_FIT, 0, 0, none);
    this->AddButton(kDetect, BFH_SCALEFIT | BFV_TOP, 0, 0, GetResourceText(224));
    this->GroupEnd();

    this->GroupEnd();

    // Runs once the groups exist, since it hides one of the two pages according to the selected
    // tab.
    ShowPages();
    this->HideElement(kLayerText, !LayersShown());
    this->HideElement(kLayers, !LayersShown());
    this->HideElement(kColorSpaceText, !m_showColorSpace);
    this->HideElement(kColorSpace, !m_showColorSpace);
    // The handler captures this object, so the preview may call it only while the GUI is alive.
    m_preview.SetInputHandler([this](const BaseContainer& msg) { return OnPreviewInput(msg); });
    m_dragStartX = m_dragStartY = -1;
    return true;
}

// Both pages are laid out from the start and the one not selected is hidden, so switching tabs
// builds no gadgets. The preview row belongs to neither page and stays visible on both.
template <class Base>
void iCustomGUILWFile<Base>::ShowPages()
{
    if (!m_tabBar)
        return;
    const Int32 tab = m_tabBar->GetSelectedTab();
    this->HideElement(kFilePage, tab != 0);
    this->HideElement(kSequencePage, tab != 1);
}

// UpdateControls refills the layer list when the preview's key changes; the separate call here
// refreshes the list in the other cases too. A forced reload still pending from before is dropped.
template <class Base>
bool iCustomGUILWFile<Base>::ShowValue()
{
    m_forceReload = false;
    UpdateControls();
    UpdateLayerList();
    return true;
}

// Another document can mean another frame rate and other places to resolve paths, so what the
// gadgets show is worked out again although m_value is the same.
template <class Base>
bool iCustomGUILWFile<Base>::CoreMessage(Int32 id, const BaseContainer& msg)
{
    if (IsNewDocumentChange(id, msg))
        UpdateControls();
    return Base::CoreMessage(id, msg);
}

// Brings the gadgets in line with m_value: visibility, enabling, values and preview. Several
// edited objects are asked for their differences first, because a field in which they differ is
// shown as mixed.
template <class Base>
void iCustomGUILWFile<Base>::UpdateControls()
{
    const Int32 mask = GetDifferingFields();
    const bool multi = IsMultiEdit();
    auto mixed = [&](Int32 bit) { return multi && (mask & bit) != 0; };
    const bool hasPath = !m_value.path.IsEmpty();
    const bool animated = m_value.animation != 0;

    this->HideElement(kLayerText, !LayersShown());
    this->HideElement(kLayers, !LayersShown());
    this->HideElement(kColorSpaceText, !m_showColorSpace);
    this->HideElement(kColorSpace, !m_showColorSpace);

    for (Int32 id : {kReload, kOpen, kShow})
        this->Enable(id, hasPath);
    for (Int32 id : {kTiming, kFrameStart, kFrameEnd, kFrameRate, kStartOffset})
        this->Enable(id, animated);
    // The range and the loop count matter in one timing mode alone, so they need both a sequence
    // and that mode.
    for (Int32 id : {kRangeStart, kRangeEnd, kLoops})
        this->Enable(id, animated && m_value.timing == kRangedTiming);
    this->Enable(kDetect, animated && hasPath);
    this->Enable(kAnimation, true);

    // Shown in the system's form; the path case in Command turns typed text back into the URL form
    // that is stored.
    this->SetString(kPath, UrlTextToSystemPath(m_value.path), mixed(FILEFIELD_PATH));

    // Each row holds gadget, value, field bit and smallest value. The start offset alone may go
    // below zero.
    const struct {
        Int32 id;
        Int32 value;
        Int32 bit;
        Int32 min;
    } ints[] = {
        {kAnimation, m_value.animation, FILEFIELD_ANIMATION, 0},
        {kTiming, m_value.timing, FILEFIELD_TIMING, 0},
        {kFrameStart, m_value.framestart, FILEFIELD_FRAMESTART, 0},
        {kFrameEnd, m_value.frameend, FILEFIELD_FRAMEEND, 0},
        {kFrameRate, m_value.framerate, FILEFIELD_FRAMERATE, 0},
        {kLoops, m_value.loops, FILEFIELD_LOOPS, 0},
        {kStartOffset, m_value.startoffset, FILEFIELD_STARTOFFSET, INT_MIN},
    };
    for (const auto& f : ints)
        this->SetInt32(f.id, f.value, f.min, INT_MAX, 1, mixed(f.bit));

    HostDocument* document = ActiveDocument();
    // Without a document there is no frame rate to convert with, so the range fields keep what
    // they showed.
    if (document) {
        const double fps = document->GetFps();
        // Turns a stored time into frames: 3/2 seconds at 30 fps give floor(90) / 2 = 45. A zero
        // denominator gives 0 instead of a division by zero.
        auto frames = [&](const HostTime& t) {
            return t.den ? std::floor(fps * double(t.num)) / std::floor(double(t.den)) : 0.0;
        };
        const double limit = kTimeLimitSeconds * fps;
        this->SetFloat(kRangeStart, frames(m_value.rangestart), -limit, limit, 1.0, kUnitTime,
                       mixed(FILEFIELD_RANGESTART));
        this->SetFloat(kRangeEnd, frames(m_value.rangeend), -limit, limit, 1.0, kUnitTime, mixed(FILEFIELD_RANGEEND));
    }

    if (m_showColorSpace) {
        // Command looks up the menu's choice by index in this list, so the list and the menu built
        // from it have to keep the same order.
        m_colorSpaces.clear();
        if (document) {
            TexturePathResolver resolver(document, nullptr, nullptr, 0, nullptr);
            ListColorSpaces(m_colorSpaces, true, document, &resolver);
        }
        HostString shown;
        bool found = false;
        for (const ColorSpaceEntry& e : m_colorSpaces)
            if (e.value.Compare(m_value.colorspace) == 0) {
                shown = e.label;
                found = true;
            }
        // A stored colour space that the list lacks is still shown, by its own name within text
        // 137, so the user sees that something is set.
        if (!found && !m_value.colorspace.IsEmpty())
            shown = WithName(137, m_value.colorspace);
        this->SetString(kColorSpace, shown, mixed(FILEFIELD_COLORSPACE));
    }

    m_preview.ResizeBitmap(kPreviewSize, kPreviewSize, 24, false, false);
    // The key joins path and layer set, the two values that decide the picture. While it stays the
    // same, edits of other fields do not load the image again.
    HostString key = StdToHostString(HostToStdString(m_value.path) + HostToStdString(m_value.layerset));
    // Without a document nothing is loaded and the key is not stored, so a later call that has one
    // tries again.
    if (key.Compare(m_previewKey) != 0 && document) {
        const HostPath resolved = ResolveForDocument(m_value.path, document);
        // A failed load clears the preview, yet the key is stored below all the same: the file is
        // not tried again until path or layer set change or Reload is pressed.
        if (resolved.IsEmpty() || !m_preview.LoadImage(resolved, m_value.layerset, document, m_forceReload))
            m_preview.Clear();
        m_preview.Redraw();
        UpdateLayerList();
        m_previewKey = key;
        m_forceReload = false;
    }
    // Comes last, after gadgets were hidden or shown and the layer list may have been refilled.
    this->LayoutChanged(kMainGroup);
}

// Fills the combo box so that an entry's id is its index in m_layerNames, which Command relies on
// when it reads the choice back. The names are emptied even when the row is hidden, so no old
// index can match.
template <class Base>
void iCustomGUILWFile<Base>::UpdateLayerList()
{
    m_layerNames.clear();
    if (!LayersShown())
        return;
    this->FreeChildren(kLayers);
    this->AddChild(kLayers, kDefaultLayerEntry, GetResourceText(131));
    // Stays on the default entry when the file has no layer of the stored name. With the layers A,
    // B and C and the layer set "B", entry 1 is selected.
    Int32 selection = kDefaultLayerEntry;
    if (!m_value.path.IsEmpty()) {
        HostDocument* document = ActiveDocument();
        LWKX_ASSERT(document);
        const HostPath resolved = ResolveForDocument(m_value.path, document);
        if (!resolved.IsEmpty() &&
            LW_Texture_GetLayerNames(HostToStdString(resolved.GetString()).c_str(), m_layerNames)) {
            const std::string current = HostToStdString(m_value.layerset);
            for (size_t i = 0; i < m_layerNames.size(); ++i) {
                this->AddChild(kLayers, Int32(i), StdToHostString(m_layerNames[i].str()));
                if (m_layerNames[i].str() == current)
                    selection = Int32(i);
            }
        } else {
            // A failed read may have left names behind; without this they would enable the box and
            // be open to selection.
            m_layerNames.clear();
        }
    }
    this->SetInt32(kLayers, selection, INT_MIN, INT_MAX, 1, false);
    this->Enable(kLayers, !m_layerNames.empty());
}

// Changes m_value according to the gadget, refreshes the controls, then reports. mask collects the
// fields that changed, and reported decides whether the change goes to ApplyChangedFields or the
// message goes on to the base class.
template <class Base>
bool iCustomGUILWFile<Base>::Command(Int32 id, const BaseContainer& msg)
{
    const HostVariant* action = msg.Find(MSG_ACTION_VALUE);
    const Int32 v = action ? action->GetInt32() : 0;
    HostDocument* document = ActiveDocument();
    Int32 mask = 0;
    // The browse and detect buttons have ids below kPath and would not count as value gadgets, so
    // their cases put the id of a field they changed here instead.
    Int32 reported = id;

    // The file the buttons hand to the system: resolved unless it lives in the host's stores.
    auto systemFile = [&]() {
        HostPath file(m_value.path);
        LWKX_ASSERT(document);
        if (!IsAssetUrl(file))
            file = ResolveForDocument(m_value.path, document);
        return file;
    };

    switch (id) {
    case kPath:
        // Trimmed before as well: the URL form of a text with blanks around it keeps them inside.
        m_value.path = Trimmed(UrlTextNormalized(Trimmed(action ? action->GetString() : HostString())));
        mask = FILEFIELD_PATH;
        break;
    case kLayers:
        if (LayersShown()) {
            // The default entry, 65535, normally lies past the last name and so clears the layer
            // set.
            if (v >= 0 && size_t(v) < m_layerNames.size())
                m_value.SetLayerSet(StdToHostString(m_layerNames[size_t(v)].str()));
            else
                m_value.SetLayerSet(HostString());
            mask = FILEFIELD_LAYERSET;
        }
        break;
    case kColorSpace:
        if (m_showColorSpace) {
            BaseContainer menu;
            BuildColorSpaceMenu(menu, m_colorSpaces, m_value.colorspace);
            const Int32 chosen = kx::ShowPopupMenu(this, INT_MAX, INT_MAX, menu, 524);
            // A closed menu or an answer outside the list leaves the colour space as it was and
            // the mask empty.
            if (chosen >= kMenuFirst && chosen - kMenuFirst < Int32(m_colorSpaces.size())) {
                m_value.colorspace = m_colorSpaces[size_t(chosen - kMenuFirst)].value;
                mask = FILEFIELD_COLORSPACE;
            }
        }
        break;
    case kAnimation:
        m_value.SetAnimation(v);
        mask = FILEFIELD_ANIMATION;
        break;
    case kTiming:
        m_value.SetTiming(v);
        mask = FILEFIELD_TIMING;
        break;
    case kFrameStart:
        // A start after the end is refused: with the end at 100, 100 is taken and 120 is not.
        // UpdateControls below then puts the old number back into the field. The end is checked
        // against the start in the same way.
        if (v <= m_value.frameend) {
            m_value.framestart = v;
            mask = FILEFIELD_FRAMESTART;
        }
        break;
    case kFrameEnd:
        if (v >= m_value.framestart) {
            m_value.frameend = v;
            mask = FILEFIELD_FRAMEEND;
        }
        break;
    case kFrameRate:
        m_value.framerate = v;
        mask = FILEFIELD_FRAMERATE;
        break;
    case kStartOffset:
        m_value.SetStartOffset(v);
        mask = FILEFIELD_STARTOFFSET;
        break;
    case kRangeStart:
    case kRangeEnd: {
        // The field counts frames, so the document's rate is needed to store a time; 30 stands in
        // when there is no document.
        const double fps = document ? double(document->GetFps()) : 30.0;
        const HostTime t = HostTime::FromFraction(action ? action->GetFloat() : 0.0, fps);
        (id == kRangeStart ? m_value.rangestart : m_value.rangeend) = t;
        mask = id == kRangeStart ? FILEFIELD_RANGESTART : FILEFIELD_RANGEEND;
        break;
    }
    case kLoops:
        m_value.loops = v;
        mask = FILEFIELD_LOOPS;
        break;
    case kBrowse: {
        HostPath chosen;
        // A cancelled dialog changes nothing. A chosen file goes through CopyTextureToTexFolder,
        // and the path it answers is the one stored.
        if (kx::SelectFile(chosen, 1, 0, HostString())) {
            m_value.path = Trimmed(CopyTextureToTexFolder(chosen, false, document).GetString());
            mask = FILEFIELD_PATH;
            reported = kPath;
        }
        break;
    }
    case kReload:
        // Dropping the key makes UpdateControls load the preview again although the path is the
        // same, and the flag is handed to LoadImage with it.
        m_previewKey = HostString();
        m_forceReload = true;
        break;
    case kOpen:
    case kShow:
        if (!m_value.path.IsEmpty()) {
            const HostPath file = systemFile();
            if (!file.IsEmpty() && kx::FileExists(file))
                kx::OpenPath(file, id == kOpen ? 1 : 0);
        }
        break;
    case kDetect:
        if (!m_value.path.IsEmpty()) {
            LWKX_ASSERT(document);
            // One detection can change four fields, all named in the mask. When it answers false,
            // the id stays that of the button and the mask goes unused.
            if (m_value.DetectFrames(document, nullptr, false))
                reported = kFrameStart;
            mask = FILEFIELD_FRAMESTART | FILEFIELD_FRAMEEND | FILEFIELD_STARTOFFSET | FILEFIELD_LOOPS;
        }
        break;
    case kTabs:
        // Switching a page touches no value, so this case leaves before the controls are refreshed
        // and anything is reported.
        if (m_tabBar) {
            ShowPages();
            this->LayoutChanged(kMainGroup);
            return true;
        }
        break;
    default: break;
    }

    // The controls are refreshed even when a case refused the input, which is how a rejected entry
    // disappears from its field.
    UpdateControls();
    if (reported >= kPath && reported <= kLoops) {
        ApplyChangedFields(mask);
        return true;
    }
    return Base::Command(id, msg);
}

// Handles files dragged onto the GUI. The message comes while the mouse hovers as well as on the
// drop: each accepted kind sets the cursor first, and m_value is touched only when the dropped
// flag is set.
template <class Base>
Int32 iCustomGUILWFile<Base>::Message(const BaseContainer& msg, BaseContainer& result)
{
    if (msg.GetId() != MSG_DRAGRECEIVE)
        return Base::Message(msg, result);
    const Int32 x = msg.GetInt32(3), y = msg.GetInt32(4);
    const bool dropped = msg.GetInt32(5) != 0;
    // The preview row and the file page take drops; elsewhere, or when the message lacks its type
    // or object, the refusing cursor is set and the message counts as handled.
    const bool inside = IsPointInDialogItem(this, kPreviewRow, x, y) || IsPointInDialogItem(this, kFilePage, x, y);
    if (!inside || !msg.Find(1) || !msg.Find(2)) {
        this->SetDragDestination(DRAGCURSOR_REFUSED);
        return 1;
    }
    const Int32 type = msg.GetInt32(1);
    const void* object = msg.GetPointer(2);
    HostDocument* document = ActiveDocument();
    Int32 mask = 0;

    switch (type) {
    case DRAGTYPE_ELEMENTS: {
        const auto* list = static_cast<const HostElementList*>(object);
        // Takes exactly one element, and it must be a bitmap shader, since there is one value to
        // fill. Other selections are left to the base class.
        if (!list || list->elements.size() != 1 || !list->elements.front() ||
            !list->elements.front()->IsInstanceOf(kBitmapShader))
            return Base::Message(msg, result);
        this->SetDragDestination(DRAGCURSOR_ACCEPTED);
        if (!dropped)
            return 1;
        m_value.FromBitmapShader(list->elements.front()->ToShader());
        // The shader may set more than the path, so all fields are reported as changed, as for a
        // dragged file value below.
        mask = FILEFIELD_ALL;
        break;
    }
    case DRAGTYPE_FILENAME:
    case DRAGTYPE_FILENAME_TEXT: {
        this->SetDragDestination(DRAGCURSOR_ACCEPTED);
        const auto* path = static_cast<const HostPath*>(object);
        if (!dropped || !path)
            return 1;
        // A dragged file goes through AssignPath with the document, while dragged text is stored
        // as it is, apart from blanks at its ends.
        if (type == DRAGTYPE_FILENAME)
            m_value.AssignPath(*path, false, document);
        else
            m_value.path = Trimmed(path->GetString());
        mask = FILEFIELD_PATH;
        break;
    }
    case LWFILE_DATATYPE: {
        this->SetDragDestination(DRAGCURSOR_ACCEPTED);
        const LWFile* file = AsFile(static_cast<const CustomDataValue*>(object));
        if (!dropped || !file)
            return 1;
        m_value = *file;
        mask = FILEFIELD_ALL;
        break;
    }
    case DRAGTYPE_ASSET: {
        const auto* asset = static_cast<const HostDragAsset*>(object);
        if (!asset || asset->subtype != ASSET_SUBTYPE_MEDIAIMAGE)
            return Base::Message(msg, result);
        this->SetDragDestination(DRAGCURSOR_ACCEPTED);
        if (!dropped)
            return 1;
        const HostPath url(asset->url);
        // An asset URL is kept, as it already names a place in the host's stores; another URL goes
        // through the texture folder like a browsed file. This case reports by itself, so that an
        // empty URL writes nothing.
        if (!url.IsEmpty()) {
            if (IsAssetUrl(url))
                m_value.path = Trimmed(url.GetString());
            else
                m_value.path = Trimmed(CopyTextureToTexFolder(url, false, document).GetString());
            UpdateControls();
            ApplyChangedFields(FILEFIELD_PATH);
        }
        return 1;
    }
    default: this->SetDragDestination(DRAGCURSOR_REFUSED); return 1;
    }

    UpdateControls();
    ApplyChangedFields(mask);
    return 1;
}

// Starts dragging the file out of the preview once the mouse has moved two pixels on either axis
// from where the button went down. From a press at (10, 10), a move to (11, 11) is still a click
// and one to (12, 10) is a drag.
template <class Base>
bool iCustomGUILWFile<Base>::OnPreviewInput(const BaseContainer& msg)
{
    if (msg.GetInt32(INPUT_DEVICE) != DEVICE_MOUSE || msg.GetInt32(INPUT_CHANNEL) != 1)
        return false;
    if (msg.GetInt32(INPUT_VALUE) == 0) {
        // The release forgets the start, so that the next press sets its own and is not measured
        // against the old place.
        m_dragStartX = m_dragStartY = -1;
        return false;
    }
    const Int32 x = msg.GetInt32(INPUT_X), y = msg.GetInt32(INPUT_Y);
    if (m_dragStartX == -1 && m_dragStartY == -1) {
        m_dragStartX = x;
        m_dragStartY = y;
    }
    if (std::abs(x - m_dragStartX) < 2 && std::abs(y - m_dragStartY) < 2)
        return false;
    // The host may read the dragged value after this call returns.
    m_dragged = m_value;
    m_preview.HandleMouseDrag(msg, LWFILE_DATATYPE, &m_dragged, 0);
    return true;
}

template <class Base>
bool iCustomGUILWFile<Base>::GetValue(TriState& value) const
{
    value.Add(kx::MakeCustomDataVariant(LWFILE_DATATYPE, m_value));
    return true;
}

template <class Base>
void iCustomGUILWFile<Base>::LayoutModeChanged()
{
    // Only while shown: before the host lays the GUI out there is nothing to rebuild.
    if (!this->IsOpen())
        return;
    // Group 0 is emptied and the layout is built anew for the current mode. The new gadgets hold
    // nothing yet, so ShowValue has to follow.
    this->LayoutFlushGroup(0);
    CreateLayout();
    ShowValue();
}

// The methods of the template are defined in this source file, so it has to instantiate them for
// both bases; a further base needs a line of its own here.
template class iCustomGUILWFile<iCustomGui>;
template class iCustomGUILWFile<CustomNodeGuiBase>;

} // namespace LWKX

// --- the attribute manager's instance ---

bool iCustomGUILWFileAM::SetValue(const TriState& value)
{
    // A value that is no file leaves m_value as it was, but the mixed state is still taken over
    // and the gadgets are refreshed.
    if (const LWFile* file = AsFile(value.value.GetCustomData(LWFILE_DATATYPE)))
        m_value = *file;
    m_mixed = value.state == 1;
    ShowValue();
    return true;
}

// Asks the parent which elements are being edited. The message carries the address of the caller's
// reply, which the parent fills in while the message is sent, so the pointer must not be kept
// after that.
bool iCustomGUILWFileAM::RequestEditedElements(EditedElementsReply& reply)
{
    BaseContainer msg(MSG_REQUEST_ELEMENTS);
    msg.SetInt32(MSG_ACTION_ID, GetGadgetId());
    msg.SetInt32(MSG_ACTION_VALUE, MSG_REQUEST_ELEMENTS);
    msg.SetPointer(2, &reply);
    return SendParentMessage(msg);
}

// Joins the differences between m_value and each edited element's file: if one element has another
// path and a second another loop count, both bits are set. Links that no longer resolve and
// parameters that are no file are passed over. With a single element there is nothing to compare
// and the answer is 0.
Int32 iCustomGUILWFileAM::GetDifferingFields()
{
    if (!IsMultiEdit())
        return 0;
    EditedElementsReply reply;
    HostDocument* document = ActiveDocument();
    if (!RequestEditedElements(reply) || !document)
        return 0;
    Int32 mask = 0;
    for (const HostLink& link : reply.links) {
        HostVariant value;
        const HostElement* element = document->ResolveLink(link);
        if (element && element->GetParameter(reply.parameter, value, 0))
            if (const LWFile* file = AsFile(value.GetCustomData(LWFILE_DATATYPE)))
                mask |= LWKX::DifferingFileFields(*file, m_value);
    }
    return mask;
}

// With a single element the parent takes the value and stores it. With several, this method writes
// to each element itself and copies only the masked fields: after a new path, elements with the
// loop counts 1 and 3 keep them.
void iCustomGUILWFileAM::ApplyChangedFields(Int32 mask)
{
    if (!IsMultiEdit()) {
        NotifyParentOfValue(*this);
        return;
    }
    EditedElementsReply reply;
    HostDocument* document = ActiveDocument();
    if (!RequestEditedElements(reply) || !document)
        return;
    bool undo = false, opened = false;
    for (const HostLink& link : reply.links) {
        HostVariant value;
        HostElement* element = document->ResolveLink(link);
        if (!element || !element->GetParameter(reply.parameter, value, 0))
            continue;
        const LWFile* stored = AsFile(value.GetCustomData(LWFILE_DATATYPE));
        if (!stored)
            continue;
        // The undo step is opened at the first element that really holds a file, so a run that
        // changes nothing leaves no empty step. opened is kept apart from undo so that a refused
        // StartUndo is not tried again for each element.
        if (!opened) {
            opened = true;
            undo = document->StartUndo();
        }
        LWFile file = *stored;
        LWKX::CopyFileFields(file, m_value, mask);
        // Recorded before the parameter is set, so that undo gets the state before the change.
        if (undo)
            document->AddUndo(UNDOTYPE_CHANGE_SMALL, element);
        SetLWFileParameter(element, reply.parameter, file);
    }
    if (undo)
        document->EndUndo();
}

// --- the node editor's instance ---

namespace {

using zentor::GraphNode;
using zentor::Id;
using zentor::Result;

// The texture sampler's bundle is the one kind whose layer set is shown and written; for other
// bundles the callers leave the layer row out.
bool IsTextureSamplerBundle(const Id& portId)
{
    return portId.GetString() == kTextureSamplerBundleId;
}

// The bundle as a file; without the layer set flag the layer stays empty, as the row is not shown.
Result<LWFile> ReadBundle(const GraphNode& node, const Id& portId, bool withLayerSet)
{
    Result<LWFile> file = ReadFilePortBundle(node, portId);
    if (file.IsOk() && !withLayerSet)
        file->SetLayerSet(HostString());
    return file;
}

// Writes the bundle in a transaction of its graph, with the graph marked as the GUI's undo step.
// Without the layer set the bundle's own layer set is written back, so that a value read without
// it cannot wipe it.
Result<void> WriteBundle(const GraphNode& node, const Id& portId, bool withLayerSet, LWFile file)
{
    if (!withLayerSet) {
        // The stored layer set is needed for the write, so when it cannot be read, nothing is
        // written at all.
        Result<LWFile> stored = ReadFilePortBundle(node, portId);
        if (stored.IsError())
            return stored.GetError();
        file.SetLayerSet(stored->layerset);
    }
    const zentor::GraphModelRef& graph = node.GetGraph();
    if (!graph)
        return ZENTOR_ERROR(IllegalState, "@The node has no graph");
    const GraphNode root = graph->GetRoot();
    const Id undo(kUndoAttribute);
    Result<zentor::Data> previous = root.GetValue(undo);
    // The mark goes onto the root before the transaction begins, and each way out from here on
    // calls restore, so that it does not outlast this write.
    if (Result<void> set = root.SetValue(undo, zentor::Data(true)); set.IsError())
        return set;
    // Puts back the mark's earlier value, or removes the mark if there was none. Errors are
    // dropped here, as the caller is to get the result of the write itself.
    auto restore = [&] {
        if (previous.IsOk() && previous->IsPopulated())
            (void)root.SetValue(undo, *previous);
        else
            (void)root.RemoveValue(undo);
    };
    Result<zentor::GraphTransaction> transaction = graph->BeginTransaction();
    if (transaction.IsError()) {
        restore();
        return transaction.GetError();
    }
    Result<void> written = WriteFilePortBundle(node, portId, withLayerSet ? 1 : 0, file);
    if (written.IsError()) {
        // The rollback comes before the mark is restored, so the half-done write is gone by the
        // time the root changes again.
        transaction->Rollback();
        restore();
        return written;
    }
    Result<void> committed = transaction->Commit();
    // Restored only after the commit, so the mark is still on the root while the change is
    // committed, whether or not that succeeds.
    restore();
    return committed;
}

} // namespace

// Looks the port up afresh: the link gives the element, its port map the port id for the first
// recorded parameter, and the node's inputs the port. An empty node means that something along the
// way no longer exists; an error means that the graph could not be asked. Callers skip the first
// and stop on the second.
Result<GraphNode> EditedPortBundle::Resolve(zentor::NodeGuiProxyContext& context) const
{
    if (!node.IsValid() || ports.empty())
        return GraphNode();
    HostElement* target = nullptr;
    // The active document is tried first; the one noted in the record helps when the element is
    // not found there.
    if (HostDocument* active = ActiveDocument())
        target = active->ResolveLink(element);
    if (!target && document)
        target = document->ResolveLink(element);
    if (!target)
        return GraphNode();
    Result<std::vector<zentor::NodeGuiPortMapping>> map = context.GetPortMap(target);
    if (map.IsError())
        return map.GetError();
    const zentor::NodeGuiPortMapping* mapping = nullptr;
    for (const zentor::NodeGuiPortMapping& m : *map)
        if (m.parameter == ports.front().parameter) {
            mapping = &m;
            break;
        }
    if (!mapping)
        return GraphNode();
    Result<GraphNode> inputs = node.GetInputs();
    if (inputs.IsError())
        return inputs.GetError();
    Result<GraphNode> port = inputs->FindChild(mapping->portId);
    if (port.IsError())
        return port.GetError();
    return port->IsValid() ? *port : GraphNode();
}

// Rebuilds the list of edited bundles from the proxy, then shows the file of the first one. The
// steps depend on each other: the records are needed to find the port, the port id tells whether
// layers are shown, and that decides how the bundle is read.
void iCustomGUILWFileBundle::RefreshFromGraph()
{
    Result<zentor::NodeGuiProxyContext*> context = GetProxyContext();
    if (context.IsError() || !*context)
        return;
    zentor::NodeGuiProxyContext& proxy = **context;
    HostDocument* document = ActiveDocument();
    Result<std::vector<HostElement*>> elements = proxy.GetEditedElements(document);
    if (elements.IsError())
        return;
    Result<std::vector<DescriptionId>> edited = proxy.GetEditedDescriptionIds();
    if (edited.IsError())
        return;

    // Cleared only after both the elements and the edited parameters were obtained, so a failure
    // to get them leaves the earlier records in place.
    m_bundles.clear();
    for (HostElement* element : *elements) {
        if (!element)
            continue;
        EditedPortBundle record;
        // Kept as a link instead of a pointer, so that Resolve can find the element again later,
        // or find that it is gone.
        record.element = HostLink(element->GetMarker());
        record.document = document;
        Result<GraphNode> node = proxy.GetEditedNode(element);
        if (node.IsError())
            return;
        record.node = *node;
        Result<std::vector<zentor::NodeGuiPortMapping>> map = proxy.GetPortMap(element);
        if (map.IsError())
            return;
        for (const DescriptionId& id : *edited)
            for (const zentor::NodeGuiPortMapping& m : *map)
                if (m.parameter == id) {
                    // The first mapping of a parameter is taken, which gives at most one port for
                    // each edited parameter.
                    record.ports.push_back({id, m.portId, m.inBundle});
                    break;
                }
        if (!record.node.IsValid())
            continue;
        Result<GraphNode> port = record.Resolve(proxy);
        if (port.IsError())
            return;
        // Records whose port cannot be found are left out, so the first entry of m_bundles is one
        // that resolved just now.
        if (port->IsValid())
            m_bundles.push_back(std::move(record));
    }

    // With no bundle left, this freshly reset file is what the GUI shows.
    LWFile next;
    next.Reset();
    bool layers = false;
    if (!m_bundles.empty()) {
        Result<GraphNode> port = m_bundles.front().Resolve(proxy);
        if (port.IsError() || !port->IsValid())
            return;
        Result<Id> portId = port->GetId();
        if (portId.IsError())
            return;
        layers = IsTextureSamplerBundle(*portId);
        // This refresh's own flag: the one from before would drop the sampler's layer set on
        // the first read, and the next write would wipe it.
        Result<LWFile> read = ReadBundle(m_bundles.front().node, *portId, layers);
        if (read.IsError())
            return;
        next = *read;
    }
    // Document messages can arrive without a change to this value, so the controls are refreshed
    // only if the layer row, the colour space row or the file differ from what is shown.
    if (layers != LayersShown() || !m_showColorSpace || LWFile::Compare(next, m_value) != 0) {
        m_value = next;
        m_showLayers = layers;
        m_showColorSpace = true;
        UpdateControls();
    }
}

// The value passed in is ignored: the graph holds the file, and it is read from there.
bool iCustomGUILWFileBundle::SetValue(const TriState& value)
{
    (void)value;
    RefreshFromGraph();
    return true;
}

bool iCustomGUILWFileBundle::CoreMessage(Int32 id, const BaseContainer& msg)
{
    if (id == COREMSG_DOCUMENTCHANGED) {
        RefreshFromGraph();
        // RefreshFromGraph leaves the controls alone when the file is equal, but a new document
        // can change frame rate and path lookup, hence the extra update.
        if (IsNewDocumentChange(id, msg))
            UpdateControls();
    }
    // Goes straight to the node GUI base, as the template's version would ask IsNewDocumentChange
    // a second time about the same message.
    return CustomNodeGuiBase::CoreMessage(id, msg);
}

// Calls visit with every edited node's bundle port that still resolves; an error of the graph
// (or visit answering false) ends the walk.
template <class Visit>
void iCustomGUILWFileBundle::ForEachBundlePort(Visit visit)
{
    Result<zentor::NodeGuiProxyContext*> context = GetProxyContext();
    if (context.IsError() || !*context)
        return;
    for (const EditedPortBundle& record : m_bundles) {
        if (!record.node.IsValid())
            continue;
        // Resolved again for each walk, since nodes and elements may have changed since the
        // records were made.
        Result<GraphNode> port = record.Resolve(**context);
        if (port.IsError())
            break;
        if (!port->IsValid())
            continue;
        Result<Id> portId = port->GetId();
        if (portId.IsError() || !visit(record, *portId))
            break;
    }
}

// Reads each bundle with its own layer flag and joins the differences. If a read fails, the walk
// ends and the bits found so far are the answer.
Int32 iCustomGUILWFileBundle::GetDifferingFields()
{
    if (!IsMultiEdit())
        return 0;
    Int32 mask = 0;
    ForEachBundlePort([&](const EditedPortBundle& record, const Id& portId) {
        Result<LWFile> file = ReadBundle(record.node, portId, IsTextureSamplerBundle(portId));
        if (file.IsError())
            return false;
        mask |= LWKX::DifferingFileFields(*file, m_value);
        return true;
    });
    return mask;
}

// A single bundle gets the whole of m_value. With several, each bundle's own file is read first
// and only the masked fields are replaced, so a changed timing leaves their different paths alone.
// Each bundle is written in a transaction of its own: a failure ends the walk, and those already
// written stay written.
void iCustomGUILWFileBundle::ApplyChangedFields(Int32 mask)
{
    ForEachBundlePort([&](const EditedPortBundle& record, const Id& portId) {
        LWFile file = m_value;
        bool withLayerSet = LayersShown();
        if (m_bundles.size() > 1) {
            // Each bundle with its own layer flag, so that a bundle without a layer row keeps its set.
            withLayerSet = IsTextureSamplerBundle(portId);
            Result<LWFile> stored = ReadBundle(record.node, portId, withLayerSet);
            if (stored.IsError())
                return false;
            file = *stored;
            LWKX::CopyFileFields(file, m_value, mask);
        }
        return !WriteBundle(record.node, portId, withLayerSet, file).IsError();
    });
}
