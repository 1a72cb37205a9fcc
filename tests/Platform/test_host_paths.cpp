// Text rules of host paths: folder and file parts.
#include <gtest/gtest.h>

#include <kx/values.h>

// A path splits at its last slash of either kind. The folder drops that slash unless it is the
// root: "D:\out\scene.png" gives "D:\out", but "D:\scene.png" gives "D:\". Without a slash the
// folder is empty.
TEST(HostPaths, FoldersKeepTheRoot)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {
        {"D:\\out\\scene.png", "D:\\out", "scene.png"},
        {"/out/scene.png", "/out", "scene.png"},
        {"/scene.png", "/", "scene.png"},
        {"\\scene.png", "\\", "scene.png"},
        {"D:\\scene.png", "D:\\", "scene.png"},
        {"d:/scene.png", "d:/", "scene.png"},
        {"out/scene.png", "out", "scene.png"},
        {"scene.png", "", "scene.png"},
        {"/", "/", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const HostPath p(c.path);
        EXPECT_EQ(p.GetDirectory().GetString().ToUtf8(), c.folder) << c.path;
        EXPECT_EQ(p.GetFileName().ToUtf8(), c.file) << c.path;
    }
}
