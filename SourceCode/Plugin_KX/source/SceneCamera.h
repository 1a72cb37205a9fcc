// The render camera of a Scene: its core camera.
#pragma once

class LWCamera;

class SceneCamera {
public:
    SceneCamera() = default;
    SceneCamera(const SceneCamera&) = delete;
    SceneCamera& operator=(const SceneCamera&) = delete;
    ~SceneCamera() { Release(); }

    // Creates the core camera when there is none; false when the core gives none.
    bool Create();
    // Deletes the core camera.
    void Release();
    LWCamera* GetCoreCamera() const { return m_camera; }

private:
    LWCamera* m_camera = nullptr;
};
