// The proxy export as a user at a host with an interface runs it: the saver's settings dialog in a
// Qt window driven by Qt Test (its switches enable their fields, a reversed range is swapped, OK
// and Cancel), then Escape pressed in a window while the export runs.
#include "support/PluginFixture.h"

#include "Proxy/Proxy.h"

#include <kx/dialog.h>
#include <kxhost/dialogtest.h>
#include <kxhost/dialogwindow.h>
#include <kxhost/files.h>
#include <kxhost/scenefiles.h>

#include "QtTestApp.h"

#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr Int32 kPlace = 2005, kPrefix = 2006, kRange = 3000, kFirst = 3001, kLast = 3002;
constexpr Int32 kOk = 1, kCancel = 2;

class ProxyExportWindow : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        TestApp();
        BringUp();
        const fs::path example = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/proxy_source.kxd";
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(example.string(), error)) << error;
        doc().SetFilePath(fs::absolute(example).lexically_normal().string());
        BaseContainer* rd = doc().GetActiveRenderSettings()->GetDataInstance();
        rd->SetInt32(5008, 16);
        rd->SetInt32(5009, 12);
        m_work = m_profile / "export";
        fs::create_directories(m_work);
        host().SetUiServices(true);
        kxhost::SetQuestionAnswer(true);
    }
    void TearDown() override
    {
        kxhost::ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
        LWTest_SetRenderBucketDelayMs(0);
        PluginFixture::TearDown();
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }

    // Saves with no settings given, so that the host asks in its dialog; the script is the user there.
    Int32 Save(const std::string& name, kxhost::ModalScript user)
    {
        kxhost::QueueModalScript(std::move(user));
        Int32 result = -100;
        std::string reason;
        kxhost::SaveSceneFile(host(), doc(), (m_work / name).string(), "", result, reason);
        return result;
    }

    std::vector<std::string> Written() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(m_work))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    bool HasObjectNamed(const std::string& name)
    {
        bool found = false;
        doc().ForEach([&](kxhost::Element& e) { found = found || e.GetName().ToUtf8() == name; });
        return found;
    }

    static void Click(kxhost::DialogWindow& window, Int32 gadget)
    {
        const QRect r = window.GadgetRect(window.Dialog(), gadget);
        ASSERT_FALSE(r.isEmpty()) << "gadget " << gadget << " is not shown";
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, r.center());
    }

    fs::path m_work;
};

} // namespace

TEST_F(ProxyExportWindow, SettingsDialogEnablesSwapsAndAnswers)
{
    // Cancel: nothing asked, nothing written.
    bool shown = false;
    EXPECT_EQ(Save("cancel.lw",
                   [&](kxhost::DialogRef& ref) {
                       kxhost::DialogWindow window(ref);
                       window.show();
                       ASSERT_TRUE(window.Error().empty()) << window.Error();
                       const Int32 prefix = kxhost::SaverSettingsGadget(kPrefix);
                       ASSERT_NE(prefix, 0);
                       EXPECT_FALSE(ref.Info(prefix).enabled);
                       Click(window, kxhost::SaverSettingsGadget(kPlace));
                       EXPECT_TRUE(ref.Info(prefix).enabled);
                       // A range stored backwards comes back in order from the saver's check.
                       ASSERT_TRUE(ref.UserSet(kxhost::SaverSettingsGadget(kRange), HostVariant(Int32(2))));
                       EXPECT_TRUE(ref.Info(kxhost::SaverSettingsGadget(kFirst)).enabled);
                       ASSERT_TRUE(ref.UserSet(kxhost::SaverSettingsGadget(kFirst), HostVariant(Int32(3))));
                       ASSERT_TRUE(ref.UserSet(kxhost::SaverSettingsGadget(kLast), HostVariant(Int32(1))));
                       EXPECT_EQ(ref.Info(kxhost::SaverSettingsGadget(kFirst)).value.value.GetInt32(), 1);
                       EXPECT_EQ(ref.Info(kxhost::SaverSettingsGadget(kLast)).value.value.GetInt32(), 3);
                       window.Refresh();
                       if (const char* shot = std::getenv("LW_PROXY_DIALOG_SHOT"))
                           window.Picture().save(shot);
                       shown = true;
                       Click(window, kCancel);
                   }),
              FILERESULT_CANCELLED);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(kxhost::Questions().empty());
    EXPECT_TRUE(Written().empty());

    // OK: the export runs with what the dialog holds.
    EXPECT_EQ(Save("scene.lw",
                   [&](kxhost::DialogRef& ref) {
                       kxhost::DialogWindow window(ref);
                       window.show();
                       Click(window, kxhost::SaverSettingsGadget(kPlace));
                       ASSERT_TRUE(ref.UserSet(kxhost::SaverSettingsGadget(kPrefix), HostVariant(HostString("Q "))));
                       Click(window, kOk);
                   }),
              FILERESULT_OK)
        << host().ConsoleText();
    EXPECT_TRUE(fs::exists(m_work / "scene.lw"));
    EXPECT_TRUE(HasObjectNamed("Q scene"));
}

TEST_F(ProxyExportWindow, EscapeInAWindowWhileTheExportRunsStopsIt)
{
    // One slow bucket keeps the frame running past the saver's first look at the keys.
    LWTest_SetRenderBucketDelayMs(1200);
    QWidget mainWindow;
    mainWindow.show();
    EXPECT_EQ(Save("stopped.lw",
                   [&](kxhost::DialogRef& ref) {
                       kxhost::DialogWindow window(ref);
                       window.show();
                       Click(window, kxhost::SaverSettingsGadget(kPlace));
                       // Pressed and let go again while the host is busy with the export.
                       QTimer::singleShot(200, &mainWindow,
                                          [&] { QTest::keyClick(&mainWindow, Qt::Key_Escape); });
                       Click(window, kOk);
                   }),
              FILERESULT_CANCELLED)
        << host().ConsoleText();
    ASSERT_EQ(kxhost::Questions().size(), 1u);
    EXPECT_NE(kxhost::Questions().front().find("Stop the proxy export"), std::string::npos);
    // A stopped export places no proxy.
    EXPECT_FALSE(HasObjectNamed("LW Proxy stopped"));
}
