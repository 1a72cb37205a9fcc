// The one QApplication of the window tests.
#pragma once
#include <gtest/gtest.h>

#include <kxhost/leaks.h>

#include <QApplication>

inline QApplication& TestApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    static int argc = 1;
    static char name[] = "test_plugin_gui";
    static char* argv[] = {name, nullptr};
    // Deleted after the last test, while Qt's platform still lives: as a static it went in the exit
    // handlers, where the font cache's teardown reads thread storage already gone.
    struct AppEnvironment : ::testing::Environment {
        QApplication* app = nullptr;
        void TearDown() override { delete app; }
    };
    static AppEnvironment* environment = [] {
        auto* e = new AppEnvironment;
        ::testing::AddGlobalTestEnvironment(e);
        return e;
    }();
    if (!environment->app) {
        // The offscreen platform never frees its screen objects.
        const kxhost::StartupLeaksIgnored ignored;
        environment->app = new QApplication(argc, argv);
    }
    return *environment->app;
}
