// Shared pieces of the host node-system tests: the host's node system and a folder of
// description files written by the test.
#pragma once
#include <kx/nodes.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace nodehost {

inline zentor::NodeSystemHost& Nodes()
{
    return *kxhost::Runtime().NodeSystem();
}

// A folder of description files, removed with the fixture.
class DescriptionFolder {
public:
    DescriptionFolder()
    {
        static int serial = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("kx_nodehost_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~DescriptionFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    void Write(const std::string& fileName, const std::string& json) const
    {
        std::ofstream(m_path / fileName) << json;
    }
    zentor::Url GetUrl() const { return zentor::Url{"file://" + m_path.string()}; }
    const std::filesystem::path& GetPath() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// An "attribute" entry of a data description, as JSON text.
inline std::string PortEntry(const std::string& id, const std::string& classification, const std::string& type,
                             const std::string& extra = {})
{
    std::string e = R"({"zentor.description.base.command": "attribute", "zentor.description.base.identifier": ")" +
                    id + R"(", "zentor.description.data.base.datatype": ")" + type + "\"";
    if (!classification.empty())
        e += R"(, "zentor.description.data.base.classification": ")" + classification + "\"";
    if (!extra.empty())
        e += ", " + extra;
    return e + "}";
}

inline std::string IncludeEntry(const std::string& id)
{
    return R"({"zentor.description.base.command": "include", "zentor.description.base.identifier": ")" + id +
           R"(", "zentor.description.data.base.include": ")" + id + "\"}";
}

// A description file with only a data description.
inline std::string DataFile(const std::string& id, const std::string& info, const std::string& entries)
{
    return R"({"id": ")" + id + R"(", "version": "", "data": {"info": {)" + info + R"(}, "entries": [)" + entries +
           "]}}";
}

} // namespace nodehost
