/*
 * These tests send the plug-in numbered messages and check the answer, the phase it reaches and
 * the text it prints. Message 1 does the early initialisation, 1000 creates the renderer or prints
 * a failure report, 1001 ends the activity and 1002 handles the command line. A good run goes
 * through phases 1, 3 and 5, while a failed message 1000 leaves phase 2. Reasons for failure
 * collect in a shared start-up buffer of fixed size. The last tests derive the capability flags
 * from library tables installed in the host.
 */
#include "support/PluginFixture.h"

#include "OutsideLibraries.h"
#include "PluginMessage.h"
#include "base/HostEnvironment.h"

#include <kxhost/python.h>

#include <cstring>

#include <dlfcn.h>

using PluginMessageTest = PluginFixture;

namespace {

// Compared with the console output as one whole entry, so a change to the wording of the message
// must be made here too.
const char* kFailureText =
    "Lorvane: Plugin initialization failed. Please check that Lorvane has been installed correctly and it matches "
    "this version of the plugin. Also verify that only a single instance of the Lorvane plugin exists in the Korvix "
    "plugin folders.";

} // namespace

TEST_F(PluginMessageTest, ValueQueryWrites20001)
{
    // Starts at 0 so that 20001 can only have come from the handler, which writes through the data
    // pointer.
    Int32 value = 0;
    EXPECT_EQ(Message(0, &value), 1);
    EXPECT_EQ(value, 20001);
}

TEST_F(PluginMessageTest, DuplicateCheckIsCaseSensitiveSubstringCount)
{
    struct Case {
        const char* loaded;
        bool duplicate;
    } cases[] = {
        {"", false},
        {"/opt/kx/plugins/lorvane4kx/lorvane4kx.so", true},
        {"/a/lorvane4kx/x.so\n/b/lorvane4kx/y.so", true},
        {"/opt/kx/plugins/LORVANE4KX/LORVANE4KX.so", false},
    };
    for (const auto& c : cases) {
        // Each case is a host session of its own: the earlier one's registrations are gone.
        host().Reset();
        host().SetProfileFolder(m_profile.string());
        host().SetSystemInfo(3000, c.loaded);
        ASSERT_EQ(Initialise(), 1);
        EXPECT_EQ(Message(1), c.duplicate ? -1 : 1) << c.loaded;
        EXPECT_EQ(WasDuplicatePluginFound(), c.duplicate) << c.loaded;
        // Initialise answered 1 in each case; it is Message(1) that takes the initialised state
        // away when a duplicate is found.
        EXPECT_EQ(IsPluginInitialised(), !c.duplicate) << c.loaded;
        // Pairs with this round's Initialise, so no use count is carried into the next case.
        End();
        host().FreePluginInstances();
    }
}

TEST_F(PluginMessageTest, FailureReportAfterDuplicateHasNoStartupMessages)
{
    host().SetSystemInfo(3000, "/other/lorvane4kx/lorvane4kx.so");
    ASSERT_EQ(Initialise(), 1);
    EXPECT_EQ(Message(1), -1);
    EXPECT_EQ(Start(), 0);
    // Drops what the earlier calls printed, so the three entries below come from message 1000
    // alone.
    host().ClearConsole();
    EXPECT_EQ(Message(1000), -1);
    auto lines = ConsoleTexts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Lorvane: Error: Duplicate Plugin Detected");
    EXPECT_EQ(lines[1], kFailureText);
    EXPECT_EQ(lines[2], std::string("Lorvane: Plugin Location: ") + LW_TEST_PLUGIN_DIR);
    EXPECT_EQ(GetPluginPhase(), 2);
}

TEST_F(PluginMessageTest, EndingThePluginClearsTheStartupMessages)
{
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1);
    // Shows that the buffer held text before End; otherwise the check after it would prove
    // nothing.
    ASSERT_STRNE(GetStartupMessages(), "");
    EXPECT_EQ(End(), 1);
    EXPECT_STREQ(GetStartupMessages(), "");
}

TEST_F(PluginMessageTest, FailureReportPrintsTheCoreReasonAsData)
{
    // A plug-in folder whose path holds a printf directive must come out verbatim.
    auto folder = m_profile / "plug%sin%n";
    std::filesystem::create_directories(folder / "res");
    std::filesystem::copy_file(std::string(LW_TEST_PLUGIN_DIR) + "/res/strings.json", folder / "res/strings.json");
    // The module path decides the plug-in folder, which is why the strings file was copied beside
    // it.
    HostPath module(HostString((folder / "lorvane4kx.so").string().c_str()));
    LWTest_SetAPIVersion(3499);
    ASSERT_EQ(Initialise(&module), 1);
    EXPECT_EQ(Message(1), -1);
    // Each reason ends with its own line break and is appended to the last. The report later
    // prints the whole buffer as one console entry.
    EXPECT_STREQ(GetStartupMessages(), "Incompatible API Detected. Expected 3500 Found 3499\nCould not initialize Renderer\n");
    EXPECT_EQ(Start(), 0);
    host().ClearConsole();
    EXPECT_EQ(Message(1000), -1);
    auto lines = ConsoleTexts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kFailureText);
    // If the path were used as a format, %s would read and %n would write through an argument
    // nobody passed.
    EXPECT_EQ(lines[1], "Lorvane: Plugin Location: " + folder.string());
    EXPECT_EQ(lines[2], "Incompatible API Detected. Expected 3500 Found 3499\nCould not initialize Renderer\n");
}

TEST_F(PluginMessageTest, StartupBufferIsCutAtItsLastByte)
{
    ClearStartupMessages();
    // 4090 characters leave room for five more before the limit of 4095, so only "Could" fits from
    // the next message. With its terminator the text takes 4096 bytes, and a further append
    // changes nothing.
    std::string filler(4090, 'x');
    AppendStartupMessage(filler.c_str());
    AppendStartupMessage("Could not initialize Renderer\n");
    const char* buf = GetStartupMessages();
    ASSERT_EQ(std::strlen(buf), 4095u);
    EXPECT_EQ(std::string(buf + 4090), "Could");
    AppendStartupMessage("more");
    EXPECT_EQ(std::strlen(buf), 4095u);
    ClearStartupMessages();
}

TEST_F(PluginMessageTest, GoodStartActivityCreatesTheRendererAndReachesPhaseThree)
{
    BringUp();
    EXPECT_EQ(GetPluginPhase(), 1);
    EXPECT_EQ(Message(1000), 1);
    EXPECT_EQ(GetPluginPhase(), 3);
    EXPECT_TRUE(IsRendererReady());
    EXPECT_EQ(GetCapabilityFlags(), 0x1u) << "the host's own particle system only";
    EXPECT_EQ(Message(1001188), 1);
    EXPECT_EQ(Message(1001), 1);
    EXPECT_EQ(GetPluginPhase(), 5);
}

TEST_F(PluginMessageTest, RendererWithoutDevicesLeavesPhaseTwo)
{
    // Set before BringUp, yet the missing device is noticed only when message 1000 creates the
    // renderer.
    LWTest_SetDeviceCount(0);
    BringUp();
    host().ClearConsole();
    EXPECT_EQ(Message(1000), -1);
    EXPECT_EQ(GetPluginPhase(), 2);
    auto lines = ConsoleTexts();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Lorvane: Error: Could not initialize Renderer");
    EXPECT_EQ(lines[1], std::string("Lorvane: Plugin Location: ") + LW_TEST_PLUGIN_DIR);
    // Readiness is separate from the renderer: the plug-in stays ready although the renderer
    // failed.
    EXPECT_TRUE(IsPluginReady());
}

TEST_F(PluginMessageTest, UnknownLogLevelEndsStartActivityBeforeTheRenderer)
{
    host().SetCommandLine({"-lorvane-log-console", "trace"});
    BringUp();
    EXPECT_EQ(Message(1000), -1);
    EXPECT_EQ(GetPluginPhase(), 2);
    EXPECT_FALSE(IsRendererReady());
    EXPECT_NE(host().ConsoleText().find("Unknown log level"), std::string::npos);
}

TEST_F(PluginMessageTest, EndActivityBeforeInitialisationDoesNothing)
{
    ASSERT_EQ(Initialise(), 1);
    // Forces the phase to 0. Message 1001 still answers 1 but must not move on to phase 5 as it
    // does after a good start.
    SetPluginPhase(0);
    EXPECT_EQ(Message(1001), 1);
    EXPECT_EQ(GetPluginPhase(), 0);
}

TEST_F(PluginMessageTest, CommandLineMessageNeedsAReadyPluginAndData)
{
    // Writable arrays, because argv takes non-const pointers. Their addresses later show which
    // entries were consumed.
    char a0[] = "-lorvane-device", a1[] = "2", a2[] = "scene.kxd";
    char* argv[] = {a0, a1, a2};
    struct {
        Int32 argc;
        char** argv;
    } record{3, argv};
    ASSERT_EQ(Initialise(), 1);
    EXPECT_EQ(Message(1002, &record), -1); // not started: nothing parsed
    EXPECT_EQ(argv[0], a0);
    ASSERT_EQ(Message(1), 1);
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(Message(1002, nullptr), -1);
    // The answer is -1 although the arguments are parsed. The option and its value are set to
    // null, and the scene file is left in place.
    EXPECT_EQ(Message(1002, &record), -1);
    EXPECT_EQ(argv[0], nullptr);
    EXPECT_EQ(argv[1], nullptr);
    EXPECT_EQ(argv[2], a2);
    EXPECT_TRUE(GetExplicitGPUOrdinals().empty()); // the consume pass applies nothing
}

TEST_F(PluginMessageTest, PythonMessagesFollowReadiness)
{
    EXPECT_EQ(Message(1026662), -1);
    EXPECT_EQ(Message(1027123), -1);
    EXPECT_EQ(Message(1003), -1);
    BringUp();
    // The host's interpreter runs from here to the end of the test process.
    ASSERT_TRUE(kxhost::StartPython());
    EXPECT_EQ(Message(1027123), 1);
    EXPECT_EQ(Message(1026662), -1);
}

namespace {

const char* ParticleText() { return "particles 1.0"; }
Int32 Version741() { return 741; }
// 741 and 742 lie on either side of the version at which flag 0x8 appears.
Int32 Version742() { return 742; }
Int32 FluidVersion(Int32* a, Int32*, Int32*, Int32*) { *a = 4; return 1; }

// Stands in for a library's function table as raw bytes, with entries copied to given offsets. Put
// checks no bounds, so the offset plus the pointer size must stay within 432.
struct alignas(8) FakeLibrary {
    unsigned char bytes[432] = {};
    template <class Fn>
    void Put(int offset, Fn fn) { std::memcpy(bytes + offset, &fn, sizeof(fn)); }
    // The table's own word of its size.
    void Declare(Int32 size) { std::memcpy(bytes + 4, &size, sizeof(size)); }
};

} // namespace

TEST_F(PluginMessageTest, CapabilityFlagsFollowTheOutsideLibraries)
{
    ResetParticleLibCache();
    FakeLibrary particles, version, tfd;
    particles.Put(kParticleProbeOffset, &ParticleText);
    particles.Declare(432);
    version.Put(kVersionEntryOffset, &Version741);
    version.Declare(16);
    tfd.Put(kVersionEntryOffset, &FluidVersion);
    host().RemoveLibrary(LIB_HOST_PARTICLES); // the host's own; a stand-in table comes below
    EXPECT_EQ(ComputeCapabilityFlags(), 0u);
    host().InstallFakeLibrary(LIB_PARTICLE_PLUGIN, 1, particles.bytes, 432);
    host().InstallFakeLibrary(LIB_PARTICLE_VERSION, 1, version.bytes, 16);
    EXPECT_EQ(ComputeCapabilityFlags(), 0x2u);
    // The table is not installed again: the host reads these same bytes, so the new entry counts
    // at once. Flag 0x8 joins 0x2, giving 0xA.
    version.Put(kVersionEntryOffset, &Version742);
    EXPECT_EQ(ComputeCapabilityFlags(), 0xAu);
    // Flag 0x8 disappears together with 0x2, although the version entry still answers 742.
    particles.Declare(416); // too small for the probe
    host().InstallFakeLibrary(LIB_HOST_PARTICLES, 1, tfd.bytes, 16);
    host().InstallFakeLibrary(LIB_FLUID_LIBRARY, 1, tfd.bytes, 16);
    host().InstallFakeLibrary(LIB_TFD_CACHE, 1, tfd.bytes, 16);
    // 0x11 is 0x1 for the host's particles plus 0x10 for the fluid library. The cache library
    // would add 0x4.
    EXPECT_EQ(ComputeCapabilityFlags(), 0x11u); // the table is too small for the entry at 64
    EXPECT_EQ(TurbulenceFDCreateInstance(), nullptr);
    // An entry from the test's stand-in module: its "create_instance" is found and kept.
    void* module = dlopen(LW_TEST_TFD_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    void* entry = dlsym(module, "tfd_cache_path");
    void* factory = dlsym(module, "create_instance");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(factory, nullptr);
    FakeLibrary cache;
    std::memcpy(cache.bytes + 64, &entry, sizeof(entry));
    // The entry's eight bytes start at 64, so 72 is the smallest size that holds it.
    host().InstallFakeLibrary(LIB_TFD_CACHE, 1, cache.bytes, 72);
    EXPECT_EQ(ComputeCapabilityFlags(), 0x15u);
    EXPECT_EQ(reinterpret_cast<void*>(TurbulenceFDCreateInstance()), factory);
    // An entry outside any module with that export (the test program's own code) is refused.
    FakeLibrary stray;
    stray.Put(64, &FluidVersion);
    host().InstallFakeLibrary(LIB_TFD_CACHE, 1, stray.bytes, 72);
    EXPECT_EQ(ComputeCapabilityFlags(), 0x11u);
    // The tables are locals of this test, so nothing cached from them may outlive it.
    ResetParticleLibCache();
}

TEST(HostEnvironment, CapabilityMasks)
{
    SetCapabilityFlags(0x1);
    // Every bit of the mask must be set, so an empty mask always passes, while 0x3 fails against
    // 0x1 because bit 0x2 is missing.
    EXPECT_TRUE(HasCapabilities(0));
    EXPECT_TRUE(HasCapabilities(0x1));
    EXPECT_FALSE(HasCapabilities(0x3));
    // The flags are shared by the whole process, so they are put back to 0 for later tests.
    SetCapabilityFlags(0);
}
