#include "SceneCamera.h"

#include <lw/lwcore.h>

bool SceneCamera::Create()
{
    if (!m_camera)
        m_camera = LW_Camera_New();
    return m_camera != nullptr;
}

void SceneCamera::Release()
{
    if (m_camera) {
        LW_Camera_Delete(m_camera);
        m_camera = nullptr;
    }
}
