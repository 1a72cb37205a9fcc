// A fresh host with an empty active document, attached as the module's host, for tests of the
// helpers that read and change host documents.
#pragma once
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/runtime.h>

#include <string>

class HostDocumentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        kx::AttachHost(host().Table());
    }
    void TearDown() override { host().Reset(); }

    static kxhost::HostRuntime& host() { return kxhost::Runtime(); }
    static kxhost::Document& doc() { return host().ActiveDocument(); }

    // Registers a plug-in type of the kind, so the host can make elements of it.
    static void RegisterType(PluginKind kind, Int32 id)
    {
        PluginRegistration reg;
        reg.kind = kind;
        reg.id = id;
        reg.name = HostString("test");
        ASSERT_TRUE(host().RegisterPlugin(reg));
    }
    // Registers an object or tag type as the module does, so the host reads the description
    // resource installed beside the built module.
    static void RegisterModuleType(PluginKind kind, Int32 id, PluginAllocator allocator, const char* description,
                                   Int32 diskLevel)
    {
        PluginRegistration reg;
        reg.kind = kind;
        reg.id = id;
        reg.name = HostString(description);
        reg.allocator = allocator;
        reg.description = HostString(description);
        reg.diskLevel = diskLevel;
        reg.module = HostPath((std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so").c_str());
        ASSERT_TRUE(host().RegisterPlugin(reg));
    }
};
