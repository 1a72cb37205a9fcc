// The file parameter of shaders, read as it stands or resolved by the host's texture search, and
// the document's Substance asset at a position that names a file.
#include "support/HostDocumentFixture.h"

#include "SubstanceLinks.h"
#include "base/HostParams.h"

#include <kxhost/files.h>
#include <kxhost/substancetest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace kxhost;

namespace {

class ShaderFilesTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        folder = std::filesystem::temp_directory_path() / ("lwkx-shaderfiles-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "textures");
        std::ofstream(folder / "textures" / "wood.png") << "x";
        SetTextureSearchFolders({{(folder / "textures").string(), true}});
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        HostDocumentFixture::TearDown();
    }
    HostElement* AddShader(const char* file)
    {
        HostElement* shader = host().AllocElement(Xbitmap);
        EXPECT_NE(shader, nullptr);
        shader->GetDataInstance()->Set(1001, HostVariant(HostPath(HostString(file))));
        HostElement* last = doc().GetFirstShader();
        while (last && last->GetNext())
            last = last->GetNext();
        doc().InsertShader(shader->ToShader(), last ? last->ToShader() : nullptr);
        return shader;
    }

    std::filesystem::path folder;
};

} // namespace

TEST_F(ShaderFilesTest, FileParameterAsItStandsOrResolved)
{
    HostElement* shader = AddShader("wood.png");
    EXPECT_EQ(GetResolvedFileParam(shader, &doc(), false).GetString().ToUtf8(), "wood.png");
    EXPECT_EQ(GetResolvedFileParam(shader, &doc(), true).GetString().ToUtf8(),
              (folder / "textures" / "wood.png").string());
    // A file the search does not find stays as written.
    HostElement* missing = AddShader("gone.png");
    EXPECT_EQ(GetResolvedFileParam(missing, &doc(), true).GetString().ToUtf8(), "gone.png");
    EXPECT_TRUE(GetResolvedFileParam(shader, nullptr, true).IsEmpty());
    EXPECT_TRUE(GetResolvedFileParam(nullptr, &doc(), true).IsEmpty());
}

TEST_F(ShaderFilesTest, SubstanceAssetAtAPositionWithTheFile)
{
    HostElement* first = kxtest::AddSubstanceAsset(&doc(), "Wood", "wood.png", {});
    kxtest::AddSubstanceAsset(&doc(), "Other", "other.png", {});
    kxtest::AddSubstanceAsset(&doc(), "Third", "third.png", {});
    AddShader("wood.png"); // shaders of the document are no assets
    const HostPath wood(HostString("wood.png"));
    EXPECT_EQ(FindShaderWithFile(wood, 0, &doc(), false), first);
    // Only the first asset has the file: the one at position 2 does not answer.
    EXPECT_EQ(FindShaderWithFile(wood, 2, &doc(), false), nullptr);
    EXPECT_EQ(FindShaderWithFile(wood, 7, &doc(), false), nullptr);
    EXPECT_EQ(FindShaderWithFile(wood, -1, &doc(), false), nullptr);
    EXPECT_EQ(FindShaderWithFile(HostPath(), 0, &doc(), false), nullptr);
    const HostPath resolved(HostString((folder / "textures" / "wood.png").string().c_str()));
    EXPECT_EQ(FindShaderWithFile(resolved, 0, &doc(), true), first);
    EXPECT_EQ(FindShaderWithFile(resolved, 0, &doc(), false), nullptr);
}
