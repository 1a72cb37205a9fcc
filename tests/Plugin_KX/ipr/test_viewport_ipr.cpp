// The viewport IPR: its render size from the view, the host messages it accepts, the Aux session's
// frame from outside, the AOV bitmaps and their rebuild, the Beauty's alpha shared under Mixed
// Rendering, the picture and bucket outlines drawn into the view, redraw requests from any
// thread, the redelivery of a stored picture, and the toolbar commands' states and menus.
#include "IprFixture.h"

#include "ColorSettings.h"
#include "IPRViewport.h"
#include "PluginMain.h"
#include "Preferences.h"

#include <kx/bitmap.h>
#include <kx/colorprofile.h>
#include <kxhost/files.h>
#include <kxhost/kxd.h>
#include <kx/render.h>
#include <kxhost/ui.h>

#include <cmath>
#include <thread>

namespace {

// Container keys the tests use to build host messages: kMuid holds a message's unique id and kMci1
// a core message's first value, which is stored as a pointer.
constexpr Int32 kMuid = 1299540324, kMciI = 1298360649, kMci1 = 1298360625;

// Makes an AOV declaration from type and output flags; the other fields keep their defaults.
AOVRecord Record(Int32 type, Int32 flags = 0)
{
    AOVRecord r;
    r.type = type;
    r.outputFlags = flags;
    return r;
}

// Fixture for the two viewport sessions. They are obtained from the module rather than created
// here, so each test connects them to its own document in SetUp and releases them in TearDown.
class ViewportIprTest : public IprFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the view and the document used below are its own.
        IprFixture::SetUp();
        view->SetSize(720, 480);
        doc().SetActiveView(view);
        ipr = GetViewportIpr();
        aux = GetViewportIprAux();
        ASSERT_NE(ipr, nullptr);
        ASSERT_NE(aux, nullptr);
        ipr->SetDocument(&doc());
        aux->SetDocument(&doc());
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, so either pointer may still be
        // null here. The sessions are released before the base class takes down the document they
        // point to.
        if (ipr)
            ipr->Release();
        if (aux)
            aux->Release();
        IprFixture::TearDown();
    }
    // Starts the first session and waits for its first pass.
    void StartAndRender()
    {
        ASSERT_TRUE(ipr->Start());
        ASSERT_TRUE(RunPass());
    }
    // Drives the session by hand as the host would: update, then poll until a pass starts, wait
    // for its thread and poll once more to collect the finished pass. It gives up after 300 tries
    // 10 ms apart, about 3 seconds.
    bool RunPass()
    {
        for (int i = 0; i < 300; ++i) {
            ipr->Update(false, false);
            if (ipr->Poll(false)) {
                // The thread pointer may be null, in which case there is nothing to wait for.
                if (MiniRenderHostThread* t = ipr->GetMiniRenderer()->GetThread())
                    t->Wait();
                ipr->Poll(false);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ViewportIpr* ipr = nullptr;
    ViewportIprAux* aux = nullptr;
};

} // namespace

TEST_F(ViewportIprTest, RenderSizeFollowsTheViewTimesTheScale)
{
    ipr->Prepare();
    struct Case {
        Int32 width, height; // the first frame's right - left and bottom - top; 0: no view
        double scale;
        uint32_t w, h;
    };
    // The view's size is multiplied by the scale, then enlarged in proportion until the shorter
    // side is at least 160. 200 x 100 at 0.5 gives 100 x 50; raising 50 to 160 is a factor of 3.2,
    // hence 320 x 160. 100 x 400 gives 50 x 200 and so 160 x 640. 1000 x 600 is large enough and
    // becomes 500 x 300. Without a view the size is 160 x 160.
    const Case cases[] = {
        {200, 100, 0.5, 320, 160},
        {1000, 600, 0.5, 500, 300},
        {1000, 600, 1.0, 1000, 600},
        {100, 400, 0.5, 160, 640},
        {0, 0, 0.5, 160, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ipr->SetDisplayScale(c.scale);
        doc().SetActiveView(c.width ? view : nullptr);
        view->SetFrame(0, 0, 0, c.width, c.height);
        ipr->ReadRenderSettings(&doc(), false);
        EXPECT_EQ(ipr->Region().outputWidth, c.w);
        EXPECT_EQ(ipr->Region().outputHeight, c.h);
        // The display bitmap has to follow the new size within the same call, so it is read
        // without an update in between.
        Int32 bw = 0, bh = 0;
        ipr->Display().GetBitmapSize(bw, bh);
        EXPECT_EQ(uint32_t(bw), c.w);
        EXPECT_EQ(uint32_t(bh), c.h);
    }
}

TEST_F(ViewportIprTest, DisplayScalePreferenceIsClamped)
{
    // The usable range runs from 0.01 to 1: 0 and -3 become 0.01, 2 becomes 1, and 0.3 is kept.
    for (auto [stored, used] : {std::pair{0.0, 0.01}, {-3.0, 0.01}, {2.0, 1.0}, {0.3, 0.3}}) {
        SetPrefFloat(PREF_VIEWPORT_DISPLAY_SCALE, stored);
        // The preference is read while the session is prepared, so the session is released first
        // to make Prepare read the new value.
        ipr->Release();
        ipr->Prepare();
        EXPECT_DOUBLE_EQ(ipr->GetDisplayScale(), used) << stored;
    }
}

TEST_F(ViewportIprTest, MessagesAreAcceptedOnceByTheirUniqueId)
{
    Int32 last = -1;
    BaseContainer none;
    // A message without a unique id is accepted however often it comes, and it leaves the
    // remembered id alone.
    EXPECT_TRUE(AcceptViewportMessage(none, last));
    EXPECT_TRUE(AcceptViewportMessage(none, last));
    EXPECT_EQ(last, -1);
    BaseContainer m;
    m.SetInt32(kMuid, 7);
    // The first call remembers id 7, which is why the second one refuses the same message.
    EXPECT_TRUE(AcceptViewportMessage(m, last));
    EXPECT_FALSE(AcceptViewportMessage(m, last));
    EXPECT_EQ(last, 7);
    // A core message whose first value has bit 8 is its own echo.
    BaseContainer echo;
    echo.SetInt32(kMuid, 9);
    echo.SetInt32(kMciI, 9);
    // The pointer field carries a plain number. 8 has the tested bit set, while the 4 used below
    // does not.
    echo.SetPointer(kMci1, reinterpret_cast<void*>(uintptr_t(8)));
    EXPECT_FALSE(AcceptViewportMessage(echo, last));
    echo.SetPointer(kMci1, reinterpret_cast<void*>(uintptr_t(4)));
    // The same id 9 is accepted now, so the refused echo did not store it. Had it done so, this
    // message would count as a repeat.
    EXPECT_TRUE(AcceptViewportMessage(echo, last));
    EXPECT_EQ(last, 9);
}

TEST_F(ViewportIprTest, TheAuxRendersTheFrameItIsGivenAndFeedsListeners)
{
    ListenerRecord record;
    ASSERT_TRUE(RegisterIprListener(&RecordListenerEvent, &record));
    BaseContainer frame;
    // The ids come in pairs of width and height: 1000 and 1001 for the output, 1002 and 1003 for
    // the render size, 1006 and 1007 for the region, whose origin is in 1004 and 1005.
    for (Int32 id : {1000, 1002})
        frame.SetInt32(id, 300);
    for (Int32 id : {1001, 1003})
        frame.SetInt32(id, 200);
    frame.SetInt32(1004, 0);
    frame.SetInt32(1005, 0);
    frame.SetInt32(1006, 300);
    frame.SetInt32(1007, 200);
    frame.SetFloat(1008, 1.0);
    HostVariant value(frame);
    ASSERT_TRUE(aux->HandleMessageA(IPRMSG_FRAME, &value));
    ASSERT_TRUE(aux->Start());
    bool rendered = false;
    // The same polling as in RunPass, written out because that helper drives the first session and
    // not the Aux.
    for (int i = 0; i < 300 && !rendered; ++i) {
        aux->Update(false, false);
        if (aux->Poll(false)) {
            if (MiniRenderHostThread* t = aux->GetMiniRenderer()->GetThread())
                t->Wait();
            rendered = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(rendered);
    Int32 w = 0, h = 0;
    // The bitmap has exactly the size sent in the message: neither the view's 720 x 480 nor the
    // display scale plays a part.
    aux->Display().GetBitmapSize(w, h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_NE(record.Sequence().find("4 5"), std::string::npos) << record.Sequence();
    // The custom event of the first session is not the Aux's; a document change is.
    BaseContainer event;
    event.SetInt32(kMuid, 41);
    // The event must pass the Aux by without a trace, so its remembered id and its post effect
    // hash both stay at -1.
    ViewportIpr::OnHostMessage(ID_VIEWPORT_IPR_EVENT, event);
    EXPECT_EQ(aux->LastMessageId(), -1);
    EXPECT_EQ(aux->PostEffectHash(), -1);
    // The same container, id 41 included, is accepted here because the Aux did not record it the
    // first time. The post effects are then hashed.
    ViewportIpr::OnHostMessage(604, event);
    EXPECT_NE(aux->PostEffectHash(), -1);
    // The session is stopped before the listener goes, and the listener goes before the record it
    // writes to leaves the scope.
    aux->Stop();
    UnregisterIprListener(&RecordListenerEvent);
}

TEST_F(ViewportIprTest, BeautyAndDuplicateDeclarationsAreRefused)
{
    LogCapture log;
    // The log is attached before the declarations because the text of the refusal is checked
    // further down.
    log.Attach();
    ipr->Prepare();
    // A round of declarations runs in a fixed order in these tests: RefreshListenersFlag first,
    // then the AddLayer calls, then ResizeOutput.
    ipr->RefreshListenersFlag();
    // The Beauty needs both the main type and the Beauty target flag. The main type without the
    // flag and type 40 with the flag are refused; the two together are accepted.
    EXPECT_FALSE(ipr->AddLayer(Record(AOV_TYPE_MAIN), HostString("Beauty"), 0, 0, nullptr));
    EXPECT_FALSE(ipr->AddLayer(Record(40, AOVOUT_BEAUTY_TARGET), HostString("Beauty"), 0, 0, nullptr));
    EXPECT_TRUE(ipr->AddLayer(Record(AOV_TYPE_MAIN, AOVOUT_BEAUTY_TARGET), HostString("Beauty"), 0, 0, nullptr));
    EXPECT_TRUE(ipr->AddLayer(Record(40), HostString("Depth"), 0, 0, nullptr));
    // Duplicates are told by name, not by type: this record has type 41, the one before it 40.
    EXPECT_FALSE(ipr->AddLayer(Record(41), HostString("Depth"), 0, 0, nullptr));
    ipr->ResizeOutput(64, 32);
    const auto texts = log.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "AOV: AOV 'Depth' already exists."), texts.end());
    // The Beauty's own entry is the menu's first: the declared one adds none.
    std::vector<std::string> menu;
    for (const auto& [id, v] : ipr->AovMenu().Sequence())
        menu.push_back(std::to_string(id) + " " + v.GetString().ToUtf8());
    // The ids run from 0 to 3 with Depth last. The size is asserted because the entries are
    // indexed next.
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0], "0 Beauty");
    EXPECT_EQ(menu[3], "3 Depth");
}

TEST_F(ViewportIprTest, ARebuildMakesBlackBitmapsAndFallsBackToTheBeauty)
{
    ipr->Prepare();
    // Declares the named AOVs as one round and returns what ResizeOutput answers: true if the
    // bitmaps were rebuilt, false if size and declarations were unchanged.
    const auto declare = [&](std::vector<const char*> names, Int32 w, Int32 h) {
        ipr->RefreshListenersFlag();
        for (const char* n : names)
            ipr->AddLayer(Record(40), HostString(n), 0, 0, nullptr);
        return ipr->ResizeOutput(w, h);
    };
    EXPECT_TRUE(declare({"Depth", "Normal"}, 40, 30));
    HostBitmap* depth = ipr->AovBitmap("Depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetBitsPerPixel(), 48);
    EXPECT_EQ(depth->GetAlphaChannelCount(), 1);
    // The same declarations at the session's size change nothing.
    const Int32 w = Int32(ipr->Region().outputWidth), h = Int32(ipr->Region().outputHeight);
    // The names are the same, but the size moves from 40 x 30 to the session's own, so this is a
    // rebuild.
    EXPECT_TRUE(declare({"Depth", "Normal"}, w, h));
    // The pointer is fetched again because the rebuild replaced the bitmaps. Two lines on, an
    // unchanged declaration must leave this very pointer in place.
    depth = ipr->AovBitmap("Depth");
    ipr->SelectAov(HostString("Normal"));
    EXPECT_FALSE(declare({"Depth", "Normal"}, w, h));
    EXPECT_EQ(ipr->AovBitmap("Depth"), depth);
    // Normal is gone: the view shows the Beauty.
    EXPECT_TRUE(declare({"Depth"}, w, h));
    EXPECT_EQ(ipr->GetShownAov().ToUtf8(), "Beauty");
    EXPECT_EQ(ipr->Display().GetShownBitmap(), ipr->Display().GetBitmap());
    // The alpha entry survives a rebuild.
    ipr->SelectAov(ipr->AovMenu().GetString(1));
    EXPECT_TRUE(ipr->Display().IsAlphaOnly());
    // A size change rebuilds every bitmap, black.
    ipr->AovBitmap("Depth")->Clear(255, 255, 255);
    EXPECT_TRUE(declare({"Depth"}, 50, 30));
    EXPECT_EQ(ipr->GetShownAov().Compare(ipr->AovMenu().GetString(1)), 0);
    HostBitmap* rebuilt = ipr->AovBitmap("Depth");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->GetWidth(), 50);
    // The values start at 1 so that a read that writes nothing would fail the check for black.
    float rgb[3] = {1, 1, 1};
    rebuilt->GetPixelRow(10, 10, 1, rgb, PIXELFORMAT_RGB_FLOAT);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0f);
    // The pixel store and the post effects' line width must move to the new width together with
    // the bitmaps.
    EXPECT_EQ(ipr->Pixels().Width(), 50u);
    EXPECT_EQ(ipr->Pixels().LayerCount(), 2u);
    EXPECT_EQ(ipr->PostEffects().lineWidth, 50u);
}

TEST_F(ViewportIprTest, MixedRenderingSharesTheBeautysAlpha)
{
    // A quarter of the view's pixels: the sampled grid still holds hundreds of the cube's.
    view->SetSize(360, 240);
    for (bool mixed : {true, false}) {
        SCOPED_TRACE(mixed ? "mixed" : "plain");
        StartAndRender();
        // The mode is changed after the first pass, so the pass that is measured is the second
        // one, started below with the AOVs' alpha cleared.
        ipr->SetMixedRendering(mixed);
        // A fresh pass into black AOV bitmaps.
        for (const auto& [id, v] : ipr->AovMenu().Sequence())
            if (id >= 2)
                if (HostBitmap* b = ipr->AovBitmap(v.GetString().ToUtf8()))
                    b->GetAlphaChannel(0)->Clear(0, 0, 0);
        ipr->Interrupt(true, false);
        ASSERT_TRUE(RunPass());
        HostBitmap* beauty = ipr->Display().GetBitmap();
        // Without this check the loop could pass simply because there was no AOV to compare.
        ASSERT_GT(ipr->AovBitmapCount(), 0u);
        for (const auto& [id, v] : ipr->AovMenu().Sequence()) {
            // Ids 0 and 1 are the Beauty and its alpha, so AOVs are looked up from id 2 on;
            // entries without a bitmap are skipped.
            HostBitmap* b = id >= 2 ? ipr->AovBitmap(v.GetString().ToUtf8()) : nullptr;
            if (!b)
                continue;
            double shared = 0;
            float a = 0, s = 0;
            for (Int32 y = 0; y < beauty->GetHeight(); y += 7)
                for (Int32 x = 0; x < beauty->GetWidth(); x += 7) {
                    beauty->GetAlphaChannel(0)->GetPixelRow(x, y, 1, &a, PIXELFORMAT_FLOAT1);
                    b->GetAlphaChannel(0)->GetPixelRow(x, y, 1, &s, PIXELFORMAT_FLOAT1);
                    // Counts samples whose two alphas agree within 0.001. The condition a > 0
                    // leaves out the background, where both are 0 and would agree in either mode.
                    shared += std::fabs(a - s) < 1e-3 && a > 0 ? 1 : 0;
                }
            // With mixed rendering the Beauty's alpha has to show up in the AOV. Without it the
            // AOV's alpha stays at the 0 it was cleared to, so no covered sample matches.
            if (mixed)
                EXPECT_GT(shared, 10) << v.GetString().ToUtf8();
            else
                EXPECT_EQ(shared, 0) << v.GetString().ToUtf8();
        }
        ipr->Stop();
    }
}

TEST_F(ViewportIprTest, OnlyBlocksOfTheShownPictureAskForARedraw)
{
    ipr->Prepare();
    ipr->RefreshListenersFlag();
    ipr->AddLayer(Record(40), HostString("Depth"), 0, 0, nullptr);
    ipr->ResizeOutput(64, 64);
    // Just the dirty flag is tested, so the block gets a size and a format but no pixels.
    BlockRecord block;
    block.width = block.height = 8;
    block.rowLength = 8;
    block.dataType = "RGBA";
    block.bitDepth = "FLOAT32";
    // Reports whether a block of the named AOV marks the view for redrawing. The flag is cleared
    // first and checked to be clear, so the answer comes from this block alone.
    const auto dirtyAfter = [&](const char* aov) {
        ipr->RequestRedraw(false); // clears what SelectAov left
        EXPECT_FALSE(ipr->IsDirty());
        ipr->OnBlockReady(HostString(aov), block);
        return ipr->IsDirty();
    };
    EXPECT_TRUE(dirtyAfter("Beauty"));
    EXPECT_FALSE(dirtyAfter("Depth"));
    ipr->SelectAov(HostString("Depth"));
    EXPECT_TRUE(dirtyAfter("Depth"));
    EXPECT_FALSE(dirtyAfter("Beauty"));
    // The alpha entry shows a part of the Beauty, so blocks of the Beauty must ask for a redraw
    // here too.
    ipr->SelectAov(ipr->AovMenu().GetString(1));
    EXPECT_TRUE(dirtyAfter("Beauty"));
}

TEST_F(ViewportIprTest, ThePictureAndBucketOutlinesAreDrawnIntoTheDrawView)
{
    ipr->Prepare();
    ipr->SetDisplayScale(0.5);
    ipr->ReadRenderSettings(&doc(), false);
    // Right and bottom are the last pixels inside the frame, so the picture's corners lie one
    // further: 729 becomes 730 and 499 becomes 500.
    view->SetFrame(0, 10, 20, 729, 499);
    // Two buckets are begun and the second is then marked as done, so just one outline may be left
    // in the drawing.
    ipr->DrawBucket(Record(AOV_TYPE_MAIN), HostString("Beauty"), 128, 64, 64, 64);
    ipr->DrawBucket(Record(AOV_TYPE_MAIN), HostString("Beauty"), 0, 0, 64, 64);
    ipr->Display().MarkBucketsDone(0, 0, 64, 64);
    ipr->OnUpdateTick(view);
    const auto ops = view->DrawOps();
    using K = kxhost::View::DrawOp::Kind;
    // The drawing calls are compared by position. At least five must exist before the first ones
    // are indexed.
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(ops[0].kind, K::Prepare);
    EXPECT_EQ(ops[1].kind, K::Space);
    EXPECT_EQ(ops[1].value, 0);
    EXPECT_EQ(ops[2].kind, K::Depth);
    EXPECT_EQ(ops[2].value, -1);
    ASSERT_EQ(ops[3].kind, K::Texture);
    EXPECT_EQ(ops[3].flags, 48);
    EXPECT_EQ(ops[3].value, ipr->IsMixedRendering() ? 12 : 10);
    const std::vector<Vector> corners{{10, 20, 0}, {730, 20, 0}, {730, 500, 0}, {10, 500, 0}};
    EXPECT_EQ(ops[3].corners, corners);
    EXPECT_EQ(ops[3].uvw, (std::vector<Vector>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(ops[4].kind, K::Pen);
    // Only the bucket not done, at view scale.
    std::vector<std::pair<Vector, Vector>> lines;
    for (const auto& op : ops)
        if (op.kind == K::Line)
            lines.emplace_back(op.corners[0], op.corners[1]);
    // The lines are the bucket's top, bottom, left and right edges, divided by the scale of 0.5.
    // Its pixels run from 128 to 191 across and from 64 to 127 down, which gives 256 to 382 and
    // 128 to 254. The far edge is the last pixel inside the bucket, hence 382 and not 384.
    const std::vector<std::pair<Vector, Vector>> expected{{{256, 128, 0}, {382, 128, 0}},
                                                          {{256, 254, 0}, {382, 254, 0}},
                                                          {{256, 128, 0}, {256, 254, 0}},
                                                          {{382, 128, 0}, {382, 254, 0}}};
    EXPECT_EQ(lines, expected);

    // Another view is not drawn into.
    kxhost::View* other = doc().AddView("Top");
    ipr->OnUpdateTick(other);
    EXPECT_TRUE(other->DrawOps().empty());
}

TEST_F(ViewportIprTest, RedrawsAreRequestedOnlyOnTheMainThread)
{
    ipr->Prepare();
    // Clears a redraw left over from Prepare, so the count taken next is a steady starting point.
    ipr->RequestRedraw(false);
    const size_t before = host().RedrawRequests().size();
    // The worker is joined before anything is checked. Its request adds nothing to the host's
    // list, but the dirty flag remains, so the redraw is postponed and not lost.
    std::thread([&] {
        ipr->SetDirty();
        ipr->RequestRedraw(false);
    }).join();
    EXPECT_TRUE(ipr->IsDirty());
    EXPECT_EQ(host().RedrawRequests().size(), before);
    // While the host executes the document, the main thread leaves it for later.
    ipr->SessionLock().Lock();
    ipr->RequestRedraw(false);
    ipr->SessionLock().Unlock();
    EXPECT_TRUE(ipr->IsDirty());
    EXPECT_EQ(host().RedrawRequests().size(), before);
    // With the lock free and on the main thread, the postponed redraw goes out and clears the
    // flag. Three calls have then led to a single request.
    ipr->RequestRedraw(false);
    EXPECT_FALSE(ipr->IsDirty());
    const auto requests = host().RedrawRequests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().first, view);
    EXPECT_EQ(requests.back().second, 0x441100);
}

TEST_F(ViewportIprTest, AChangedPostEffectInputShowsTheStoredPictureWithoutAPass)
{
    StartAndRender();
    // The coverage of the middle row, as rendered (the cube's document has no light to colour it).
    HostBitmap* alpha = ipr->Display().GetBitmap()->GetAlphaChannel(0);
    ASSERT_NE(alpha, nullptr);
    const Int32 width = alpha->GetWidth(), y = alpha->GetHeight() / 2;
    std::vector<float> rendered(static_cast<size_t>(width)), now(static_cast<size_t>(width));
    alpha->GetPixelRow(0, y, width, rendered.data(), PIXELFORMAT_FLOAT1);
    // The row has to contain real coverage; otherwise the comparison below would just match zeros
    // with zeros.
    ASSERT_GT(*std::max_element(rendered.begin(), rendered.end()), 0.5f);
    // Wiping the shown alpha means that the values read back later can only come from the stored
    // picture.
    alpha->Clear(0, 0, 0);
    const int renders = LWTest_RenderCount();
    ipr->UpdatePostEffects(); // the first hash differs from none
    EXPECT_TRUE(ipr->PostEffectsActive());
    // This update brings the stored picture back into the bitmap. The unchanged render count below
    // shows that no pass was involved.
    ipr->Update(false, false);
    alpha->GetPixelRow(0, y, width, now.data(), PIXELFORMAT_FLOAT1);
    for (Int32 x = 0; x < width; x += 5)
        EXPECT_NEAR(now[size_t(x)], rendered[size_t(x)], 1e-3) << x;
    EXPECT_EQ(LWTest_RenderCount(), renders);
    // An unchanged input leaves it at that.
    ipr->UpdatePostEffects();
    EXPECT_FALSE(ipr->PostEffectsActive());
}

// The post effects' view conversion (the host's view profile to the display's) is the last stage
// of the processed picture's way into the display bitmap.
TEST_F(ViewportIprTest, ThePostEffectsLineConversionsReachTheDisplayBitmap)
{
    // An OCIO view, and a host view profile other than the one the document's views show.
    BaseVideoPost* renderer = FindVideoPost(doc().GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST);
    ASSERT_NE(renderer, nullptr);
    // The OCIO view and the two differing profiles are set before the pass starts. Together they
    // make the post effects need a view conversion, whose presence is asserted below.
    renderer->GetDataInstance()->SetString(RS_OCIO_VIEW, HostString("Raw"));
    kxhost::SetHostPreference(PREF_VIEW_COLOR_PROFILE,
                              HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::Linear())));
    doc().GetDataInstance()->Set(DOCUMENT_VIEW_COLOR_PROFILE,
                                 HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::SRGB())));
    StartAndRender();
    ipr->UpdatePostEffects();
    ASSERT_TRUE(ipr->PostEffectsActive());
    const LineConversion& conversion = ipr->PostEffects().viewConversion;
    ASSERT_NE(conversion.conversion, nullptr) << conversion.key;

    // Red climbs by 0.003 per pixel from 0.05 to 0.815 over the 256 pixels, so a pixel written to
    // the wrong place would show up as a wrong value.
    std::vector<float> rgba;
    for (int i = 0; i < 16 * 16; ++i)
        rgba.insert(rgba.end(), {0.05f + 0.003f * float(i), 0.4f, 0.6f, 1.0f});
    BlockRecord block;
    block.colorProcessing = true;
    // The block covers x 16 to 31 and y 8 to 23. The checks below read its first, a middle and its
    // last row and stay within these columns.
    block.x = 16;
    block.y = 8;
    block.width = block.height = block.rowLength = 16;
    block.dataType = "RGBA";
    block.bitDepth = "FLOAT32";
    // The record just points at the vector, so rgba has to stay alive until OnBlockReady has
    // returned.
    block.pixels = rgba.data();
    ipr->OnBlockReady(HostString("Beauty"), block);

    HostBitmap* shown = ipr->Display().GetBitmap();
    const Int32 width = shown->GetWidth();
    // The stored picture is indexed with the bitmap's width below, which is right only if both
    // have the same row length.
    ASSERT_EQ(uint32_t(width), ipr->Pixels().Width());
    // Layer 1 holds the processed picture, four floats a pixel.
    const float* processed = reinterpret_cast<const float*>(ipr->Pixels().GetLayer(1));
    double moved = 0;
    for (Int32 y : {8, 15, 23}) {
        const float* row = processed + size_t(y) * size_t(width) * 4;
        // The converted row has four floats per pixel and the bitmap's row three, hence the
        // different factors 4 and 3 in the indices.
        std::vector<float> expected(size_t(width) * 4), got(size_t(width) * 3);
        conversion.conversion->TransformRow(row, expected.data(), width, true, true);
        shown->GetPixelRow(0, y, width, got.data(), PIXELFORMAT_RGB_FLOAT);
        for (size_t x = 16; x < 32; x += 3)
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(got[x * 3 + c], expected[x * 4 + c], 2e-3) << x << "," << y << " " << c;
                // Adds up how far the conversion moves the 54 compared values. A total above 1
                // means an average of more than 0.018, well over the tolerance of 0.002, so a
                // picture shown unconverted could not pass.
                moved += std::fabs(expected[x * 4 + c] - row[x * 4 + c]);
            }
    }
    EXPECT_GT(moved, 1.0); // the conversion is not the identity
}

// The view shows the picture in the profile the document's colour settings give its views (the
// host's view preference without one): the display bitmap carries it and the rendered linear
// pixels are converted into it on their way there.
TEST_F(ViewportIprTest, TheDisplayShowsThePictureInTheViewsColourProfile)
{
    struct Case {
        const char* what;
        bool documentOwn; // the document's own view profile, else only the host preference
        HostColorProfile profile;
        float shown; // linear 0.25 as the view shows it
        const char* stored = nullptr; // the document's value as its file holds it
    };
    // The expected values of 0.25 are about 0.463 for gamma 1.8, 0.587 for gamma 2.6, 0.25 for
    // linear and 0.537 for sRGB. They lie far enough apart for the tolerance of 0.002 to tell
    // which profile was used.
    const Case cases[] = {
        {"document gamma 1.8", true, HostColorProfile::WithGamma(1.8f), std::pow(0.25f, 1.0f / 1.8f)},
        {"document file gamma 2.6", true, HostColorProfile::WithGamma(2.6f), std::pow(0.25f, 1.0f / 2.6f),
         R"({"colorprofile": {"kind": 3, "gamma": 2.6}})"},
        {"preference linear", false, HostColorProfile::Linear(), 0.25f},
        {"default sRGB", false, HostColorProfile::SRGB(), 1.055f * std::pow(0.25f, 1.0f / 2.4f) - 0.055f},
    };
    // Only the display's profile and one written block are read: a small view renders quickly.
    view->SetSize(180, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseContainer* data = doc().GetDataInstance();
        // The profile of the previous case is removed first; left in place it would hide the host
        // preference in the cases that test it.
        data->Remove(DOCUMENT_VIEW_COLOR_PROFILE);
        // When the document has its own profile, the preference is set to sRGB, a different one,
        // so the test shows that the document's value wins.
        kxhost::SetHostPreference(PREF_VIEW_COLOR_PROFILE,
                                  HostVariant(std::make_shared<const ColorProfileData>(
                                      c.documentOwn ? HostColorProfile::SRGB() : c.profile)));
        if (c.stored) {
            HostVariant value;
            std::string error;
            // Parsing the text as the file stores it checks that a profile read from a document
            // works like one built in code.
            ASSERT_TRUE(kxhost::ReadKxdValue(c.stored, value, error)) << error;
            data->Set(DOCUMENT_VIEW_COLOR_PROFILE, value);
        } else if (c.documentOwn) {
            data->Set(DOCUMENT_VIEW_COLOR_PROFILE, HostVariant(std::make_shared<const ColorProfileData>(c.profile)));
        }
        StartAndRender();
        HostBitmap* shown = ipr->Display().GetBitmap();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->GetColorProfile().IsSame(c.profile));

        std::vector<float> rgba(8 * 8 * 4, 0.25f);
        BlockRecord block;
        block.colorProcessing = true;
        // The block covers pixels 4 to 11 in both directions, so the pixel read at 6, 6 lies
        // inside it.
        block.x = block.y = 4;
        block.width = block.height = block.rowLength = 8;
        block.dataType = "RGBA";
        block.bitDepth = "FLOAT32";
        block.pixels = rgba.data();
        ipr->OnBlockReady(HostString("Beauty"), block);
        float rgb[3] = {};
        ASSERT_TRUE(shown->GetPixelRow(6, 6, 1, rgb, PIXELFORMAT_RGB_FLOAT));
        for (float v : rgb)
            EXPECT_NEAR(v, c.shown, 2e-3);
        // The session is stopped so that the next case starts anew and takes up its own profile.
        ipr->Stop();
    }
}

TEST_F(ViewportIprTest, StoppingRedrawsTheViewOnceUnlessTheEndHasBegun)
{
    StartAndRender();
    EXPECT_TRUE(ipr->IsViewLocked());
    EXPECT_EQ(host().QueryCommandState(VIEWPORTCMD_START, &doc()), 0x40000001);
    size_t before = host().RedrawRequests().size();
    // Called in the view that is being rendered, the start command stops the session. In another
    // view it moves the session there instead.
    ASSERT_TRUE(host().CallCommand(VIEWPORTCMD_START, 0));
    EXPECT_FALSE(ipr->IsRunning());
    EXPECT_FALSE(ipr->IsViewLocked());
    EXPECT_EQ(host().RedrawRequests().size(), before + 1);
    EXPECT_TRUE(view->DrawOps().empty() || view->DrawOps().size() < 4); // drawn without the picture

    StartAndRender();
    before = host().RedrawRequests().size();
    const Int32 phase = GetPluginPhase();
    // In this phase Stop still succeeds, but it leaves out the redraw and the release of the view,
    // so the view lock stays set.
    SetPluginPhase(4);
    EXPECT_TRUE(ipr->Stop());
    // The phase is restored right after Stop because it is global and would otherwise affect the
    // checks, the tear-down and later tests.
    SetPluginPhase(phase);
    EXPECT_EQ(host().RedrawRequests().size(), before);
    EXPECT_TRUE(ipr->IsViewLocked());
}

TEST_F(ViewportIprTest, TheTenCommandsAreRegisteredWithTheirIcons)
{
    // The flag next to each id tells whether the command has an icon; those without one must
    // report a size of 0 x 0.
    const std::pair<Int32, bool> commands[] = {
        {VIEWPORTCMD_AOV, false},  {VIEWPORTCMD_DISPLAY, false}, {VIEWPORTCMD_START, true},
        {VIEWPORTCMD_RESTART, true}, {VIEWPORTCMD_SNAPSHOT, true}, {VIEWPORTCMD_BUCKETS, true},
        {VIEWPORTCMD_RT, false},   {VIEWPORTCMD_CLAY, true},     {VIEWPORTCMD_FREEZE, true},
        {VIEWPORTCMD_FREEZE_GEOMETRY, true},
    };
    for (const auto& [id, icon] : commands) {
        kxhost::RegistryEntry entry;
        ASSERT_TRUE(host().CopyRegistration(id, entry)) << id;
        EXPECT_EQ(entry.kind, PluginKind::Command) << id;
        EXPECT_EQ(entry.info, 0x10000000) << id;
        EXPECT_FALSE(entry.name.empty()) << id;
        // The icon files ship with the plug-in's images and are loaded at 32 x 32.
        EXPECT_EQ(entry.iconWidth, icon ? 32 : 0) << id;
        EXPECT_EQ(entry.iconHeight, icon ? 32 : 0) << id;
    }
}

TEST_F(ViewportIprTest, CommandStatesFollowTheSession)
{
    const auto state = [&](Int32 id) { return host().QueryCommandState(id, &doc()); };
    // Expected states before the start and during a run. Bit 0x40000000 goes with a command that
    // can be used and the lowest bit with a checked one. The start command and the RT menu are
    // usable even while the session is stopped.
    struct Row {
        Int32 id;
        Int32 stopped, running;
    };
    ipr->Prepare();
    const Row rows[] = {
        {VIEWPORTCMD_START, 0x40000000, 0x40000001}, {VIEWPORTCMD_RESTART, 0, 0x40000000},
        {VIEWPORTCMD_SNAPSHOT, 0, 0x40000000},       {VIEWPORTCMD_BUCKETS, 0, 0x40000000},
        {VIEWPORTCMD_CLAY, 0, 0x40000000},           {VIEWPORTCMD_FREEZE, 0, 0x40000000},
        {VIEWPORTCMD_FREEZE_GEOMETRY, 0, 0x40000000}, {VIEWPORTCMD_AOV, 0, 0x40000000},
        {VIEWPORTCMD_DISPLAY, 0, 0x40000000},        {VIEWPORTCMD_RT, 0x40000000, 0x40000000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(state(r.id), r.stopped) << r.id;
    StartAndRender();
    for (const Row& r : rows)
        EXPECT_EQ(state(r.id), r.running) << r.id;
    // Toggles are checked while on.
    ASSERT_TRUE(host().CallCommand(VIEWPORTCMD_CLAY, 0));
    EXPECT_EQ(state(VIEWPORTCMD_CLAY), 0x40000001);
    EXPECT_EQ(ipr->GetOptions().vizMode1, 1);
    // Another render engine marks every state but the AOV menu's.
    HostRenderSettings* rs = doc().GetActiveRenderSettings();
    ASSERT_NE(rs, nullptr);
    // Changing the engine id in the render settings adds 0x20000000, which turns 0x40000000 into
    // 0x60000000. The AOV menu's state keeps its plain value.
    rs->GetDataInstance()->SetInt32(5300, 1023342);
    EXPECT_EQ(state(VIEWPORTCMD_RESTART), 0x60000000);
    EXPECT_EQ(state(VIEWPORTCMD_RT), 0x60000000);
    EXPECT_EQ(state(VIEWPORTCMD_AOV), 0x40000000);
    rs->GetDataInstance()->SetInt32(5300, 1036219);
}

TEST_F(ViewportIprTest, TheRtEngineLeavesOnlyFreezeGeometryOfTheRenderToggles)
{
    // This switch is global to the test core. The last part of the test sets it back to false and
    // checks the menu without the engine.
    LWTest_SetCanUseLorvaneRT(true);
    // The engine comes back through the host's document-change message, as the user's edits do.
    host().SetUiServices(true);
    const auto state = [&](Int32 id) { return host().QueryCommandState(id, &doc()); };
    const auto rtMenu = [&] {
        BaseContainer m;
        EXPECT_TRUE(host().QueryCommandSubContainer(VIEWPORTCMD_RT, &doc(), m));
        return m;
    };
    // The command's result is saved before the messages are processed, because the new engine mode
    // is taken over only when the host's message arrives.
    const auto chooseRt = [&] {
        const bool done = host().CallCommand(VIEWPORTCMD_RT, 1000);
        host().UiModel().ProcessMessages();
        return done;
    };
    ipr->Prepare();
    // The marks in the menu text carry the entry's state: &d& shows it disabled before the start,
    // no mark shows it available, and &c& shows it checked.
    EXPECT_EQ(rtMenu().GetString(1000).ToUtf8(), "RT&d&");
    EXPECT_FALSE(chooseRt());
    StartAndRender();
    host().UiModel().ProcessMessages(); // the start's own event
    EXPECT_EQ(rtMenu().GetString(1000).ToUtf8(), "RT");
    ASSERT_TRUE(chooseRt());
    ASSERT_EQ(ipr->GetEngineMode(), 1);
    EXPECT_EQ(rtMenu().GetString(1000).ToUtf8(), "RT&c&");

    struct Row {
        Int32 id;
        Int32 state;
        bool executes;
    };
    const Row rows[] = {
        {VIEWPORTCMD_BUCKETS, 0, false},           {VIEWPORTCMD_CLAY, 0, false},
        {VIEWPORTCMD_FREEZE, 0, false},            {VIEWPORTCMD_FREEZE_GEOMETRY, 0x40000000, true},
        {VIEWPORTCMD_RT, 0x40000000, true},        {VIEWPORTCMD_RESTART, 0x40000000, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(state(r.id), r.state) << r.id;
    // The options are saved so that the refused commands can be shown to have changed nothing,
    // beyond returning false.
    const IprOptions before = ipr->GetOptions();
    const bool buckets = ipr->IsBucketRendering();
    for (Int32 id : {VIEWPORTCMD_BUCKETS, VIEWPORTCMD_CLAY, VIEWPORTCMD_FREEZE})
        EXPECT_FALSE(host().CallCommand(id, 0)) << id;
    EXPECT_EQ(ipr->IsBucketRendering(), buckets);
    EXPECT_EQ(ipr->GetOptions().vizMode1, before.vizMode1);
    EXPECT_EQ(ipr->GetOptions().freezeTessellation, before.freezeTessellation);
    ASSERT_TRUE(host().CallCommand(VIEWPORTCMD_FREEZE_GEOMETRY, 0));
    EXPECT_EQ(state(VIEWPORTCMD_FREEZE_GEOMETRY), 0x40000001);
    // Another render engine still adds its bit.
    HostRenderSettings* rs = doc().GetActiveRenderSettings();
    ASSERT_NE(rs, nullptr);
    rs->GetDataInstance()->SetInt32(5300, 1023342);
    // The bit for another engine is added to whatever state the command has: 0 becomes 0x20000000
    // and the checked 0x40000001 becomes 0x60000001.
    EXPECT_EQ(state(VIEWPORTCMD_BUCKETS), 0x20000000);
    EXPECT_EQ(state(VIEWPORTCMD_FREEZE_GEOMETRY), 0x60000001);
    rs->GetDataInstance()->SetInt32(5300, 1036219);

    // Back to the bucket engine, the toggles are usable again.
    ASSERT_TRUE(chooseRt());
    EXPECT_EQ(ipr->GetEngineMode(), 0);
    EXPECT_EQ(state(VIEWPORTCMD_CLAY) & 0x40000000, 0x40000000);
    // A core without the RT engine offers no entry and refuses it.
    LWTest_SetCanUseLorvaneRT(false);
    EXPECT_EQ(rtMenu().EntryCount(), 0u);
    EXPECT_FALSE(chooseRt());
}

TEST_F(ViewportIprTest, StartInAnotherViewMovesTheIpr)
{
    StartAndRender();
    EXPECT_EQ(ipr->GetDrawView(), view);
    kxhost::View* other = doc().AddView("Top");
    other->SetSize(400, 300);
    doc().SetActiveView(other);
    ASSERT_TRUE(host().CallCommand(VIEWPORTCMD_START, 0));
    EXPECT_TRUE(ipr->IsRunning());
    EXPECT_EQ(ipr->GetDrawView(), other);
    // The view left behind is redrawn by the next refresh.
    const size_t before = host().RedrawRequests().size();
    ipr->Refresh();
    bool redrawn = false;
    // The new requests are searched for the old view instead of comparing the last one, because
    // the refresh may also ask for the new view.
    for (size_t i = before; i < host().RedrawRequests().size(); ++i)
        redrawn = redrawn || host().RedrawRequests()[i].first == view;
    EXPECT_TRUE(redrawn);
}

TEST_F(ViewportIprTest, DisplayMenuScaleUndersamplingAndMixedRendering)
{
    StartAndRender();
    const auto menu = [&] {
        BaseContainer m;
        EXPECT_TRUE(host().QueryCommandSubContainer(VIEWPORTCMD_DISPLAY, &doc(), m));
        return m;
    };
    // Joins the ids of the checked scale entries found in the submenus. An id is 2000 plus the
    // scale in percent, so 2050 stands for 0.5. Two checked entries would give a longer string and
    // fail the comparison.
    const auto checkedScale = [&] {
        std::string checked;
        for (const auto& [id, v] : menu().Sequence())
            if (const BaseContainer* sub = v.GetContainer())
                for (const auto& [sid, sv] : sub->Sequence())
                    if (sid >= 2000 && sv.GetString().ToUtf8().find("&c&") != std::string::npos)
                        checked += std::to_string(sid);
        return checked;
    };
    EXPECT_EQ(checkedScale(), "2050");
    // 0.3 matches no entry of the menu, so none may be checked; the nearest one is not marked
    // instead.
    ipr->SetDisplayScale(0.3);
    EXPECT_EQ(checkedScale(), "");
    ASSERT_TRUE(host().CallCommand(VIEWPORTCMD_DISPLAY, 2025));
    // Entry 2025 sets the scale to 0.25 and also stores it in the preference, so it is there for a
    // later Prepare.
    EXPECT_DOUBLE_EQ(ipr->GetDisplayScale(), 0.25);
    EXPECT_DOUBLE_EQ(GetPrefFloat(PREF_VIEWPORT_DISPLAY_SCALE, 0), 0.25);
    EXPECT_EQ(checkedScale(), "2025");
    const BaseContainer m = menu();
    EXPECT_EQ(m.GetInt32(2), 1);
    EXPECT_EQ(m.GetString(3000).ToUtf8(), std::string("Mixed Rendering") + (ipr->IsMixedRendering() ? "&c&" : ""));

    // Undersampling 0 keeps bucket rendering; 1 to 4 switch it off and clear force buckets.
    for (Int32 entry : {1000, 1002, 1004}) {
        // Bucket rendering and the bucket mode are switched on again in each round, because the
        // previous entry may have cleared them. Entry 1000 gives undersampling 0 and keeps both;
        // 1002 and 1004 give 2 and 4 and clear both.
        ipr->SetBucketRendering(true);
        IprOptions o = ipr->GetOptions();
        o.bucketMode = 1;
        ipr->SetOptions(o);
        ASSERT_TRUE(host().CallCommand(VIEWPORTCMD_DISPLAY, entry));
        EXPECT_EQ(ipr->GetOptions().undersampling, UInt32(entry - 1000));
        EXPECT_EQ(ipr->IsBucketRendering(), entry == 1000) << entry;
        EXPECT_EQ(ipr->GetOptions().bucketMode, entry == 1000 ? 1 : 0) << entry;
    }
    const bool mixed = ipr->IsMixedRendering();
    ASSERT_TRUE(host().CallCommand(VIEWPORTCMD_DISPLAY, 3000));
    EXPECT_NE(ipr->IsMixedRendering(), mixed);
    // The default passed here is the old value, so a preference that was not written would fail
    // the check.
    EXPECT_EQ(GetPrefBool(PREF_VIEWPORT_MIXED_RENDERING, mixed), !mixed);
}

TEST_F(ViewportIprTest, TheLooksPredicateLeavesTheDrawnViewToTheIpr)
{
    EXPECT_EQ(host().ViewPredicateCount(), 1u);
    // Before the start the predicate is true even for the view the IPR will use. During the run it
    // turns false for that view and stays true for others.
    EXPECT_TRUE(IsViewNotDrawnByIpr(view));
    StartAndRender();
    EXPECT_FALSE(IsViewNotDrawnByIpr(view));
    kxhost::View* other = doc().AddView("Top");
    EXPECT_TRUE(IsViewNotDrawnByIpr(other));
    const size_t releases = host().ViewPredicateReleases().size();
    // Releasing the session also has to announce the change of the predicate to the host, exactly
    // once.
    ipr->Release();
    EXPECT_EQ(host().ViewPredicateReleases().size(), releases + 1);
}
