/*
 * Checks the plug-ins that RegisterHooks installs: the message plug-in that runs queued work on
 * the main thread, the scene hook that versions and migrates documents, and the file type for
 * texture binaries. Queue tests register first, queue named containers and then let the host
 * process events, and the recorded names show the order in which handlers ran. Scene hook tests
 * mostly drive a local instance through Read, Write, Execute and Message. Read leaves markers in a
 * container, and the later document message consumes them to carry out the migration.
 */
#include "support/PluginFixture.h"

#include "GraphMaterial.h"
#include "IPRViewport.h"

#include <kx/bitmap.h>
#include <kxhost/customdata.h>
#include <kxhost/files.h>

#include <string>
#include <vector>

namespace {

// Shared by the handlers below, which are plain functions and have no other place to leave
// results. SetUp empties it, so a test sees only its own names.
std::vector<std::string> g_trace;

// Entry 1 holds the name that Named stored there.
void Record(const BaseContainer& msg)
{
    g_trace.push_back(msg.GetString(1).ToUtf8());
}

BaseContainer Named(const char* name)
{
    BaseContainer bc;
    bc.SetString(1, CStrToHostString(name));
    return bc;
}

// A stream that holds the integers, read from the start.
kxhost::ValueStream Stream(std::initializer_list<Int32> values)
{
    kxhost::ValueStream s;
    for (Int32 v : values)
        s.WriteInt32(v);
    s.Rewind();
    return s;
}

std::vector<Int64> Integers(const kxhost::ValueStream& s)
{
    std::vector<Int64> out;
    for (const auto& v : s.Values())
        out.push_back(v.i);
    return out;
}

// Queues more work while the queue is being run, to show where such work ends up in the order.
void RecordAndQueueD(const BaseContainer& msg)
{
    Record(msg);
    QueueMainThreadMessage(&Record, Named("D"));
}

} // namespace

class HooksTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        g_trace.clear();
    }
    // Null when the plug-in is not registered or its instance has been freed, so callers check it
    // before use.
    SceneHook* Hook() { return dynamic_cast<SceneHook*>(host().PluginInstance(ID_SCENE_HOOK)); }
    MessagePlugin* Messages() { return dynamic_cast<MessagePlugin*>(host().PluginInstance(ID_MESSAGE_PLUGIN)); }
};

TEST_F(HooksTest, RegistersTheThreePluginsUnderTheirNames)
{
    ASSERT_TRUE(RegisterHooks());
    const auto* msg = host().FindRegistered(ID_MESSAGE_PLUGIN);
    const auto* hook = host().FindRegistered(ID_SCENE_HOOK);
    const auto* type = host().FindRegistered(ID_TEXBIN_FILETYPE);
    ASSERT_TRUE(msg && hook && type);
    EXPECT_EQ(msg->name, "Lorvane Message");
    EXPECT_EQ(hook->name, "Lorvane SceneHook");
    EXPECT_EQ(type->name, "LWTexBin");
    EXPECT_EQ(type->info, 0x20000000);
    EXPECT_NE(Messages(), nullptr);
}

TEST_F(HooksTest, RefusedRegistrationAnswersFalseAndQueuesNothing)
{
    host().RefuseRegistration(ID_MESSAGE_PLUGIN);
    EXPECT_FALSE(RegisterHooks());
    // Without the message plug-in nothing could run the handler, so the request is refused instead
    // of being held for later.
    EXPECT_FALSE(QueueMainThreadMessage(&Record, Named("A")));
}

TEST_F(HooksTest, QueueRunsNewestFirstAndWorkQueuedByAHandlerRightAfterIt)
{
    ASSERT_TRUE(RegisterHooks());
    ASSERT_TRUE(QueueMainThreadMessage(&Record, Named("A")));
    ASSERT_TRUE(QueueMainThreadMessage(&RecordAndQueueD, Named("B")));
    ASSERT_TRUE(QueueMainThreadMessage(&Record, Named("C")));
    // Checked before the events are processed: each queued message posts its own wake-up.
    EXPECT_EQ(host().PostedEvents(), (std::vector<Int32>(3, ID_MESSAGE_PLUGIN)));
    host().ProcessEvents();
    // C was queued last and runs first, then B. B queues D, which is now the newest entry and so
    // runs before the older A.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"C", "B", "D", "A"}));
    EXPECT_EQ(MainThreadQueueSize(), 0u);
}

TEST_F(HooksTest, QueueingWithoutAMessagePluginNeverRunsTheHandler)
{
    // Covers both times without an instance, before registration and after the host has freed it.
    // Running the queue at the end shows that neither request was stored.
    EXPECT_FALSE(QueueMainThreadMessage(&Record, Named("early")));
    ASSERT_TRUE(RegisterHooks());
    host().FreePluginInstances();
    EXPECT_FALSE(QueueMainThreadMessage(&Record, Named("late")));
    ProcessMainThreadQueue();
    EXPECT_TRUE(g_trace.empty());
}

TEST_F(HooksTest, UnrunWorkIsDroppedWhenTheHostFreesThePlugin)
{
    ASSERT_TRUE(RegisterHooks());
    ASSERT_TRUE(QueueMainThreadMessage(&Record, Named("never")));
    host().FreePluginInstances();
    ProcessMainThreadQueue();
    EXPECT_TRUE(g_trace.empty());
}

TEST_F(HooksTest, ContainerWithAHandlerEntryIsQueuedWithTheHandlersAddress)
{
    ASSERT_TRUE(RegisterHooks());
    BaseContainer bc = Named("X");
    // Entry 100000 is where the queue keeps the handler's address. A caller's value there is
    // reported as an assertion on the console and replaced, so the null does not stop Record from
    // running.
    bc.SetPointer(100000, nullptr);
    ASSERT_TRUE(QueueMainThreadMessage(&Record, bc));
    ProcessMainThreadQueue();
    EXPECT_EQ(g_trace, std::vector<std::string>{"X"});
    EXPECT_NE(host().ConsoleText().find("Assertion"), std::string::npos) << host().ConsoleText();
}

TEST_F(HooksTest, NoTimerWithoutARunningViewportIpr)
{
    BringUp();
    ASSERT_NE(Messages(), nullptr);
    // Both reach a viewport IPR that is not running: nothing starts and no timer is asked for.
    Messages()->CoreMessage(112008, BaseContainer());
    Messages()->CoreMessage(604, BaseContainer());
    EXPECT_EQ(Messages()->GetTimer(), 0);
}

// The first three flags are the markers expected under 30004, 30005 and 30006. The last one tells
// whether the level stores integers in the stream.
struct ReadLevelCase {
    Int32 level;
    bool countChange, graphMaterials, postEffects, readsIntegers;
};

TEST_F(HooksTest, ReadSetsTheMigrationMarkersOfEachLevel)
{
    // Each marker has its own limit: 30004 is set below level 4, 30005 below 5 and 30006 below 7.
    // Integers are read from level 6 on, so level 6 both reads them and still needs a migration.
    const ReadLevelCase cases[] = {
        {3, true, true, true, false},
        {4, false, true, true, false},
        {5, false, false, true, false},
        {6, false, false, true, true},
        {7, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        SceneHook hook;
        // A value that no case expects: finding 0 afterwards at the old levels proves that Read
        // resets the field and does not just skip it.
        hook.coreVersionAtCreation = 99;
        BaseContainer markers;
        kxhost::ValueStream stream = Stream({0x010203, 0x020000, 5, 6});
        ASSERT_TRUE(hook.Read(markers, stream, c.level));
        EXPECT_EQ(markers.GetBool(30004), c.countChange);
        EXPECT_EQ(markers.GetBool(30005), c.graphMaterials);
        EXPECT_EQ(markers.GetBool(30006), c.postEffects);
        EXPECT_EQ(hook.coreVersionAtCreation, c.readsIntegers ? 0x010203 : 0);
        EXPECT_EQ(hook.coreVersionAtSave, c.readsIntegers ? 0x020000 : 0);
        EXPECT_EQ(hook.reserved1, c.readsIntegers ? 6 : 0);
    }
}

TEST_F(HooksTest, FailedReadOrWriteAnswersFalse)
{
    SceneHook hook;
    BaseContainer markers;
    // Level 7 needs four integers, so three make the read fail.
    kxhost::ValueStream shortStream = Stream({1, 2, 3});
    EXPECT_FALSE(hook.Read(markers, shortStream, 7));
    kxhost::ValueStream failing;
    failing.RefuseAfter(2);
    EXPECT_FALSE(hook.Write(failing));
    // The two values accepted before the refusal stay in the stream; a failed write is not rolled
    // back.
    EXPECT_EQ(failing.Values().size(), 2u);
}

TEST_F(HooksTest, WriteStoresTheSavingCoreVersionAndCopyKeepsTheFields)
{
    BringUp();
    const Int32 current = Int32(GetCoreVersionPacked());
    // Zero would look the same as a version that was never set.
    ASSERT_NE(current, 0);
    SceneHook hook;
    BaseContainer markers;
    kxhost::ValueStream in = Stream({0x000901, 0x000902, 7, 8});
    ASSERT_TRUE(hook.Read(markers, in, 7));
    kxhost::ValueStream out;
    ASSERT_TRUE(hook.Write(out));
    // Only the second value changes: Write puts the running core version there, while the creation
    // version and the reserved values go out as they were read.
    EXPECT_EQ(Integers(out), (std::vector<Int64>{0x000901, current, 7, 8}));

    SceneHook copy;
    ASSERT_TRUE(hook.CopyTo(copy));
    EXPECT_EQ(copy.coreVersionAtCreation, 0x000901);
    // The copy is taken after Write and still has the version from the read, so Write stores the
    // current version in the stream without changing the hook's own field.
    EXPECT_EQ(copy.coreVersionAtSave, 0x000902);
    EXPECT_EQ(copy.reserved0, 7);
    EXPECT_EQ(copy.reserved1, 8);
}

TEST_F(HooksTest, ExecutingSpansOneExecutionFromFirstToLastPriority)
{
    SceneHook hook;
    std::vector<Int32> priorities;
    ASSERT_TRUE(hook.AddToExecution(priorities));
    EXPECT_EQ(priorities, (std::vector<Int32>{1000, 5000, 0x7fffffff}));
    kxhost::Document& doc = host().ActiveDocument();
    // A call without a document answers 0 and does not count as an execution.
    EXPECT_EQ(hook.Execute(nullptr, nullptr, 1000, 0), 0);
    EXPECT_EQ(hook.ChangeCount(), 0);
    for (int run = 1; run <= 2; ++run) {
        EXPECT_EQ(hook.Execute(&doc, nullptr, 1000, 0), 0);
        EXPECT_TRUE(hook.IsExecuting());
        EXPECT_EQ(hook.Execute(&doc, nullptr, 5000, 0), 0);
        EXPECT_TRUE(hook.IsExecuting());
        EXPECT_EQ(hook.Execute(&doc, nullptr, 0x7fffffff, 0), 0);
        EXPECT_FALSE(hook.IsExecuting());
        // The count is checked against the run number, so each execution from first to last
        // priority adds exactly one.
        EXPECT_EQ(hook.ChangeCount(), run);
    }
}

TEST_F(HooksTest, LoadConsumesTheMarkersAndClearsPhotonMappingOnEveryRenderSettings)
{
    BringUp();
    kxhost::Document& doc = host().ActiveDocument();
    doc.SetFilePath("D:\\scenes\\old.kx");
    // A second top-level settings with a child: siblings and children are all visited.
    kxhost::RenderSettings* top = doc.AddRenderSettings("A");
    kxhost::RenderSettings* child = doc.AddRenderSettings("B", top);
    // Both settings get a video post with entry 26005 set, so a walk that missed the child would
    // leave one entry behind.
    for (kxhost::RenderSettings* rs : {top, child})
        rs->AddVideoPost(1036219)->GetDataInstance()->SetBool(26005, true);

    SceneHook hook;
    BaseContainer markers;
    kxhost::ValueStream none;
    // Level 5 sets only marker 30006 and reads no integers, which is why an empty stream is
    // enough.
    ASSERT_TRUE(hook.Read(markers, none, 5));
    const size_t dialogsBefore = kxhost::Messages().size();
    DocumentInfoData info{DOCINFO_LOADED, &doc, nullptr, 1};
    ASSERT_TRUE(hook.Message(markers, MSG_DOCUMENT_INFO, &info));
    // The marker is removed once handled, so the same container cannot trigger the migration
    // twice.
    EXPECT_FALSE(markers.Has(30006));
    for (kxhost::RenderSettings* rs : {top, child})
        EXPECT_FALSE(rs->GetFirstVideoPost()->GetDataInstance()->Has(26005));
    // One dialog for both settings, with the document's path.
    const auto dialogs = kxhost::Messages();
    ASSERT_EQ(dialogs.size(), dialogsBefore + 1);
    EXPECT_NE(dialogs.back().find("Photon Mapping GI"), std::string::npos) << dialogs.back();
    EXPECT_NE(dialogs.back().find(" Path: "), std::string::npos) << dialogs.back();
}

TEST_F(HooksTest, TemplateLoadsMigrateWithoutADialog)
{
    BringUp();
    kxhost::Document& doc = host().ActiveDocument();
    doc.SetFilePath("D:\\prefs\\template.kx");
    kxhost::RenderSettings* rs = doc.AddRenderSettings("A");
    rs->AddVideoPost(1036219)->GetDataInstance()->SetBool(26005, true);
    SceneHook hook;
    BaseContainer markers;
    // The marker is set by hand instead of through Read, as only the handling of the message
    // matters here.
    markers.SetBool(30006, true);
    const size_t dialogsBefore = kxhost::Messages().size();
    DocumentInfoData info{DOCINFO_LOADED, &doc, nullptr, 1};
    hook.Message(markers, MSG_DOCUMENT_INFO, &info);
    EXPECT_FALSE(rs->GetFirstVideoPost()->GetDataInstance()->Has(26005));
    // The entry is gone as in an ordinary load, but for this template path no dialog is added.
    EXPECT_EQ(kxhost::Messages().size(), dialogsBefore);
}

TEST_F(HooksTest, TexBinFilesAreImagesOthersAreNot)
{
    TexBinFileType type;
    EXPECT_TRUE(type.Identify(HostPath(CStrToHostString("D:\\cache\\a.lwtexbin"))));
    // The extension is compared without regard to case.
    EXPECT_TRUE(type.Identify(HostPath(CStrToHostString("b.LWTEXBIN"))));
    EXPECT_FALSE(type.Identify(HostPath(CStrToHostString("c.png"))));
    // Load accepts a null bitmap and gives the same answer as with a real one.
    EXPECT_EQ(type.Load(HostPath(CStrToHostString("a.lwtexbin")), nullptr), 1);

    // The host sees a black 16 x 16 image, whatever the bitmap held before.
    HostBitmap* bitmap = kx::AllocBitmap();
    ASSERT_NE(bitmap, nullptr);
    // Size, depth and colour all differ from the expected result, so Load has to initialise the
    // bitmap again and clear it to pass.
    ASSERT_EQ(bitmap->Init(40, 20, 96), IMAGERESULT_OK);
    bitmap->Clear(255, 128, 0);
    EXPECT_EQ(type.Load(HostPath(CStrToHostString("a.lwtexbin")), bitmap), 1);
    EXPECT_EQ(bitmap->GetWidth(), 16);
    EXPECT_EQ(bitmap->GetHeight(), 16);
    EXPECT_EQ(bitmap->GetBitsPerPixel(), 24);
    // Filled with -1 so that a row that was never written cannot pass as black.
    std::vector<float> row(16 * 3, -1.0f);
    for (Int32 y = 0; y < 16; ++y) {
        ASSERT_TRUE(bitmap->GetPixelRow(0, y, 16, row.data(), PIXELFORMAT_RGB_FLOAT));
        for (float v : row)
            ASSERT_EQ(v, 0.0f);
    }
    kx::FreeBitmap(bitmap);
}
