// The document state's proxy preview written into a polygon object: the core's triangles wound
// the host's way, and a triangle that names a point the data does not hold left out.
#include "support/HostDocumentFixture.h"

#include "DocStates.h"

#include <kx/elements.h>
#include <lw/lwscenetest.h>
#include <lw/lwtest.h>

#include <array>

namespace {

class ProxyPreviewMeshTest : public HostDocumentFixture {
protected:
    void TearDown() override
    {
        DocStateDocumentClosed(&doc());
        HostDocumentFixture::TearDown();
        EXPECT_EQ(LWTest_LiveProxyGeometryCount(), 0);
    }
};

} // namespace

TEST_F(ProxyPreviewMeshTest, TrianglesPastThePointsAreDropped)
{
    // Four points; the second triangle names point 4, the third point 2^32 - 1.
    LWTest_SetPreviewGeometry("/p/a.lw", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
                              {0, 1, 2, 1, 4, 2, 0xffffffffu, 0, 1, 1, 3, 2});
    DocState* state = GetDocState(&doc(), true);
    ASSERT_NE(state, nullptr);
    HostPolygonObject* mesh = nullptr;
    {
        CoreLockGuard guard(GetDocStateLock());
        ASSERT_TRUE(state->AcquireProxyPreview(mesh, "/p/a.lw", 1.0f, nullptr));
    }
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetPointCount(), 4);
    ASSERT_EQ(mesh->GetPolygonCount(), 2);
    const CPolygon* p = mesh->GetPolygonR();
    EXPECT_EQ((std::array<Int32, 4>{p[0].a, p[0].b, p[0].c, p[0].d}), (std::array<Int32, 4>{0, 2, 1, 1}));
    EXPECT_EQ((std::array<Int32, 4>{p[1].a, p[1].b, p[1].c, p[1].d}), (std::array<Int32, 4>{1, 2, 3, 3}));
    {
        CoreLockGuard guard(GetDocStateLock());
        state->ReleaseProxyPreview("/p/a.lw");
        EXPECT_EQ(state->ProxyPreviewReferences("/p/a.lw"), 0);
    }
    mesh->Destroy();
}
