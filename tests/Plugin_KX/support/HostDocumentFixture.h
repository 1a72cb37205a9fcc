// A fresh host with an empty active document, attached as the module's host, for tests of the
// helpers that read and change host documents.
#pragma once
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/runtime.h>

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
};
