// A fresh host with drive D: mapped to a temporary folder, and a document saved as
// D:\proj\scene.kxd, for the path and texture helpers.
#pragma once
#include "support/PluginFixture.h"

#include <kxhost/files.h>

#include <fstream>

class FileFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        m_drive = m_profile / "d";
        std::filesystem::create_directories(m_drive / "proj");
        kxhost::SetDriveRoot('D', m_drive.string());
        doc().SetFilePath("D:\\proj\\scene.kxd");
    }

    kxhost::Document& doc() { return host().ActiveDocument(); }

    // Writes a file below the drive root ("tex/a.png" is D:\tex\a.png).
    void Touch(const std::string& relative, const std::string& bytes = "x")
    {
        std::filesystem::path p = m_drive / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    bool OnDrive(const std::string& relative) const { return std::filesystem::exists(m_drive / relative); }

    static std::string Text(const HostPath& p) { return p.GetString().ToUtf8(); }
    static std::string Text(const HostString& s) { return s.ToUtf8(); }

    std::filesystem::path m_drive;
};
