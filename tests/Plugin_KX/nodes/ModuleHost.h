// NodeHostTest with the module initialised by the host (action 1), so that it knows the folder it
// was loaded from and finds its resources there; ended again (action 3) after each test.
#pragma once
#include "NodeHost.h"

#include "PluginMain.h"

class ModuleHostTest : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        m_modulePath = HostPath(HostString((std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so").c_str()));
        ASSERT_EQ(kx_main(1, const_cast<HostFunctionTable*>(kxhost::Runtime().Table()), nullptr, &m_modulePath), 1);
    }
    void TearDown() override
    {
        while (GetModuleUseCount() > 0)
            kx_main(3, nullptr, nullptr, nullptr);
        NodeHostTest::TearDown();
    }

    // The file path of a file URL ("file:///a/b" gives "/a/b"); "" for another scheme.
    static std::string FilePathOf(const zentor::Url& url)
    {
        const std::string scheme = "file://";
        return url.text.rfind(scheme, 0) == 0 ? url.text.substr(scheme.size()) : std::string();
    }

    HostPath m_modulePath;
};
