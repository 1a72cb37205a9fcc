// The viewport IPR's toolbar commands and their menus, and the registration of both sessions.
#include "IPRViewport.h"
#include "IPRWindow.h"
#include "Preferences.h"
#include "base/Bitmaps.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/plugins.h>

#include <algorithm>
#include <string>

bool CreateViewportIprAux();
bool CreateViewportIpr();

namespace {

// kChecked contains the kEnabled bit, so a state adds one or the other and a checked command stays
// usable. Adding neither leaves just what EngineCommandState reports.
constexpr Int32 kEnabled = 0x40000000;
constexpr Int32 kChecked = 0x40000001;
constexpr Int32 kCommandInfo = 0x10000000;
// Suffixes appended to a menu label. One entry can carry both: level 2, chosen while the IPR is
// stopped, reads "2&c&&d&".
constexpr const char* kMarkChecked = "&c&";
constexpr const char* kMarkDisabled = "&d&";
constexpr Int32 kResUndersamplingTitle = 187;

// A true answer also means GetViewportIpr() is not null, and callers below rely on it to use the
// pointer without a check of their own.
bool Running()
{
    ViewportIpr* v = GetViewportIpr();
    return v && v->IsRunning();
}

bool RunningWithEngine0()
{
    // Running() has to come first, as the short circuit keeps a null session from being
    // dereferenced.
    return Running() && GetViewportIpr()->GetEngineMode() == 0;
}

HostString Label(const std::string& text)
{
    return HostString(text.c_str());
}

class StartStopCommand final : public CommandData {
public:
    // One button does three things: it starts a stopped session, stops one locked to the active
    // view, and otherwise moves a running one. It returns false just when there is no session; a
    // failed Start is not reported.
    bool Execute(HostDocument* doc) override
    {
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return false;
        if (!v->IsRunning()) {
            // A document the broadcasts have not handed over yet is the one the command runs in.
            if (!v->GetDocument() && doc)
                v->SetDocument(doc);
            v->Start();
        } else if (v->IsViewLocked() && doc && v->GetDrawView() == doc->GetActiveView()) {
            v->Stop();
        } else {
            // Running in another view: the IPR moves to the active one.
            if (v->IsViewLocked())
                v->ToggleViewBinding();
            // An unlocked session gets one toggle and a locked one gets two, the first to leave
            // the old view and the second to bind again. A single toggle on a locked session would
            // leave it unbound. A null doc also ends up here.
            v->ToggleViewBinding();
        }
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        const Int32 s = EngineCommandState(doc);
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return s;
        // Same test as the stop branch of Execute, so the button looks pressed exactly when the
        // next press would stop the IPR. Running in another view shows it enabled and unchecked,
        // because a press would then move it. Change both tests together.
        if (v->IsRunning() && v->IsViewLocked() && doc && v->GetDrawView() == doc->GetActiveView())
            return s | kChecked;
        return s | kEnabled;
    }
};

class RestartCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        // Without this test a restart would start a session that was stopped.
        if (!Running())
            return false;
        GetViewportIpr()->Stop();
        GetViewportIpr()->Start();
        return true;
    }
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | (Running() ? kEnabled : 0); }
};

class SnapshotCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return false;
        // Runs ahead of the lock and of GetRenderInfo, so that the info sent along belongs to the
        // pass that is in the picture.
        v->CollectEndedPass();
        // Held until the picture is sent, because sent may be the session's own bitmap and not a
        // copy.
        v->LockData();
        HostBitmap* shown = v->Display().GetShownBitmap();
        HostBitmap* copy = nullptr;
        if (shown && v->BitDepth() == 48)
            copy = CopyBitmapWithDepth(shown, 96);
        // A 48-bit display goes out as a 96-bit copy, and if that copy fails nothing is sent.
        // Every other depth sends the shown bitmap itself.
        HostBitmap* sent = copy ? copy : (v->BitDepth() == 48 ? nullptr : shown);
        if (sent)
            SnapshotToPictureViewer(sent, doc, v->GetRenderInfo());
        // The copy belongs to this method; the shown bitmap stays with the session and must not be
        // freed here.
        if (copy)
            kx::FreeBitmap(copy);
        v->UnlockData();
        return true;
    }
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | (Running() ? kEnabled : 0); }
};

class BucketCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        if (!RunningWithEngine0())
            return false;
        ViewportIpr* v = GetViewportIpr();
        v->SetBucketRendering(!v->IsBucketRendering());
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        const Int32 s = EngineCommandState(doc);
        if (!RunningWithEngine0())
            return s;
        // RunningWithEngine0 has already vouched for the session pointer. In another engine mode
        // the command returned above with neither state bit added.
        return s | (GetViewportIpr()->IsBucketRendering() ? kChecked : kEnabled);
    }
};

// Clay view, freeze tessellation, freeze geometry: a byte of the options inverted.
class OptionCommand final : public CommandData {
public:
    using Field = uint8_t IprOptions::*;
    // The member pointer picks the byte to invert, so one class serves several buttons. With
    // anyEngine set the command works in whichever engine mode is running, as the freeze geometry
    // entry asks; otherwise engine mode 0 is required.
    OptionCommand(Field field, bool anyEngine) : m_field(field), m_anyEngine(anyEngine) {}
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        if (!Usable())
            return false;
        ViewportIpr* v = GetViewportIpr();
        IprOptions options = v->GetOptions();
        // Any non-zero byte counts as on: 0 becomes 1, while 1 or 2 becomes 0. The change is made
        // in a copy and takes effect through SetOptions.
        options.*m_field = options.*m_field ? 0 : 1;
        v->SetOptions(options);
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        const Int32 s = EngineCommandState(doc);
        if (!Usable())
            return s;
        return s | (GetViewportIpr()->GetOptions().*m_field ? kChecked : kEnabled);
    }

private:
    bool Usable() const { return m_anyEngine ? Running() : RunningWithEngine0(); }
    Field m_field;
    bool m_anyEngine;
};

class AovMenuCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        // The work is done in ExecuteSubID; a plain press changes nothing and just tells whether a
        // session exists.
        return GetViewportIpr() != nullptr;
    }
    bool GetSubContainer(HostDocument* doc, BaseContainer& menu) override
    {
        (void)doc;
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return false;
        const HostString shown = v->GetShownAov();
        // Menu ids are the AOV ids shifted by 1000, which ExecuteSubID takes off again: AOV 2 is
        // listed as 1002 and looked up as 2.
        for (const auto& [id, value] : v->AovMenu().Sequence()) {
            const HostString text = value.GetString();
            std::string label = text.ToUtf8();
            if (text.Compare(shown) == 0)
                label += kMarkChecked;
            menu.SetString(1000 + id, Label(label));
        }
        return true;
    }
    bool ExecuteSubID(HostDocument* doc, Int32 subId) override
    {
        (void)doc;
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return false;
        HostString name = v->AovMenu().GetString(subId - 1000);
        // An id that yields no name falls back to Beauty, so SelectAov is never given an empty
        // one.
        if (name.IsEmpty())
            name = HostString("Beauty");
        v->SelectAov(name);
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        (void)doc;
        return Running() ? kEnabled : 0;
    }
};

class DisplayMenuCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        return GetViewportIpr() != nullptr;
    }
    bool GetSubContainer(HostDocument* doc, BaseContainer& menu) override
    {
        (void)doc;
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return false;
        // Added to each label below, so a stopped IPR still shows the whole menu with its entries
        // marked disabled.
        const std::string off = v->IsRunning() ? "" : kMarkDisabled;
        BaseContainer under;
        // Entry 1 carries the submenu's title; the levels follow from 1000, the number the handler
        // subtracts.
        under.SetString(1, Label(GetResourceText(kResUndersamplingTitle).ToUtf8() + off));
        for (Int32 level = 0; level <= 4; ++level)
            under.SetString(1000 + level, Label(std::to_string(level) +
                                                (UInt32(level) == v->GetOptions().undersampling ? kMarkChecked : "") +
                                                off));
        menu.Append(0, HostVariant(under));
        BaseContainer scale;
        scale.SetString(1, Label("Scale" + off));
        // A scale that is not in the list, such as 0.33, leaves every percentage unmarked.
        const Int32 shown = Int32(v->GetDisplayScale() * 100.0);
        for (Int32 percent : {10, 25, 50, 75, 100})
            scale.SetString(2000 + percent,
                            Label(std::to_string(percent) + (percent == shown ? kMarkChecked : "") + off));
        menu.Append(0, HostVariant(scale));
        menu.SetInt32(2, 1);
        menu.SetString(3000, Label(std::string("Mixed Rendering") + (v->IsMixedRendering() ? kMarkChecked : "") + off));
        menu.SetString(3001, Label(std::string("Post-Effects") + (v->PostEffectsOn() ? kMarkChecked : "") + off));
        return true;
    }
    // The id ranges match those given out by GetSubContainer: 1000 to 1004 for undersampling, 2000
    // plus the percentage for the scale, 3000 and 3001 for the two switches. Ids that fit no
    // branch are ignored, yet still return true.
    bool ExecuteSubID(HostDocument* doc, Int32 id) override
    {
        (void)doc;
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return false;
        if (id >= 2000 && id <= 2999) {
            // Id 2025 gives 0.25. The clamp keeps 2000 from giving a scale of zero and 2999 from
            // going above full size.
            const double scale = std::clamp(double(id - 2000) / 100.0, 0.01, 1.0);
            SetPrefFloat(PREF_VIEWPORT_DISPLAY_SCALE, scale);
            v->SetDisplayScale(scale);
            v->Update(true, false);
        } else if (id == 3000) {
            // Worked out once before the session changes, so the session and the stored preference
            // get the same value.
            const bool on = !v->IsMixedRendering();
            v->SetMixedRendering(on);
            SetPrefBool(PREF_VIEWPORT_MIXED_RENDERING, on);
            v->SetDirty();
            v->RequestRedraw(false);
            v->Update(true, false);
        } else if (id == 3001) {
            v->SetPostEffectsEnabled(!v->PostEffectsOn());
        } else if (id <= 1004 && v->GetMiniRenderer()) {
            v->Interrupt(true, false);
            IprOptions options = v->GetOptions();
            options.undersampling = UInt32(std::max(id - 1000, 0));
            // Id 1003 sets level 3 and turns bucket rendering off, while 1000 sets level 0 and
            // leaves the buckets as they are. The options were copied before SetBucketRendering
            // ran, so bucketMode is cleared in the copy too; otherwise SetOptions would hand the
            // earlier value back.
            if (id != 1000) {
                v->SetBucketRendering(false);
                options.bucketMode = 0;
            }
            v->SetOptions(options);
        }
        return true;
    }
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | (Running() ? kEnabled : 0); }
};

class RtMenuCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        return GetViewportIpr() != nullptr;
    }
    bool GetSubContainer(HostDocument* doc, BaseContainer& menu) override
    {
        (void)doc;
        ViewportIpr* v = GetViewportIpr();
        if (!v)
            return false;
        // Where the RT engine cannot be used the menu stays empty, and building it still succeeds.
        if (v->CanUseRtEngine())
            menu.SetString(1000, Label(std::string("RT") + (v->GetEngineMode() == 1 ? kMarkChecked : "") +
                                       (v->IsRunning() ? "" : kMarkDisabled)));
        return true;
    }
    bool ExecuteSubID(HostDocument* doc, Int32 id) override
    {
        (void)doc;
        ViewportIpr* v = GetViewportIpr();
        // Repeats the menu's conditions, since the session may have stopped between opening the
        // menu and choosing from it.
        if (!v || !v->IsRunning() || !v->CanUseRtEngine() || id != 1000)
            return false;
        v->SetEngineMode(v->GetEngineMode() != 1 ? 1 : 0);
        return true;
    }
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | kEnabled; }
};

// One row of the registration table. The capture-less lambdas convert to the plain function
// pointer in make, which creates the command when its row is registered.
struct CommandEntry {
    Int32 id;
    Int32 nameResource;
    const char* icon;
    CommandData* (*make)();
};

} // namespace

// The aux session is created in every host, the viewport session and its commands just in an
// interactive one. A host without an interface therefore gets true after the first step. The first
// failure ends the registration with false.
bool RegisterViewportIpr()
{
    if (!CreateViewportIprAux())
        return false;
    if (!IsInteractiveHost())
        return true;
    if (!CreateViewportIpr())
        return false;
    const CommandEntry commands[] = {
        {VIEWPORTCMD_AOV, 188, nullptr, [] { return static_cast<CommandData*>(new AovMenuCommand()); }},
        {VIEWPORTCMD_DISPLAY, 189, nullptr, [] { return static_cast<CommandData*>(new DisplayMenuCommand()); }},
        {VIEWPORTCMD_START, 170, "icon-action-start.tif",
         [] { return static_cast<CommandData*>(new StartStopCommand()); }},
        {VIEWPORTCMD_RESTART, 190, "icon-ipr-refresh.tif", [] { return static_cast<CommandData*>(new RestartCommand()); }},
        {VIEWPORTCMD_SNAPSHOT, 179, "icon-ipr-snapshot.tif",
         [] { return static_cast<CommandData*>(new SnapshotCommand()); }},
        {VIEWPORTCMD_BUCKETS, 191, "icon-ipr-bucket.tif", [] { return static_cast<CommandData*>(new BucketCommand()); }},
        {VIEWPORTCMD_RT, 192, nullptr, [] { return static_cast<CommandData*>(new RtMenuCommand()); }},
        {VIEWPORTCMD_CLAY, 193, "icon-ipr-matover.png",
         [] { return static_cast<CommandData*>(new OptionCommand(&IprOptions::vizMode1, false)); }},
        {VIEWPORTCMD_FREEZE, 194, "icon-ipr-freeze.tif",
         [] { return static_cast<CommandData*>(new OptionCommand(&IprOptions::freezeTessellation, false)); }},
        {VIEWPORTCMD_FREEZE_GEOMETRY, 195, "icon-ipr-freeze-geometry.tif",
         [] { return static_cast<CommandData*>(new OptionCommand(&IprOptions::freezeGeometry, true)); }},
    };
    for (const CommandEntry& c : commands) {
        HostBitmap* icon = c.icon ? LoadPluginIcon(c.icon, 32, 32, 1.0) : nullptr;
        const bool ok =
            RegisterCommandPlugin(c.id, GetResourceText(c.nameResource), kCommandInfo, icon, HostString(), c.make());
        // Released before ok is tested, so a failed registration gives its icon back too. Rows
        // without an icon pass null through here.
        ReleaseIcon(icon);
        if (!ok)
            return false;
    }
    return true;
}
