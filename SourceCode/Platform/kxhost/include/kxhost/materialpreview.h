// The material manager's preview of one material: the host's preview scene is prepared by the
// material (1011142) and rendered by it on a host thread (1011148), asked again while it answers
// that it is not finished.
#pragma once
#include <string>

class HostBitmap;
class HostMaterial;

namespace kxhost {

class Document;

// How often the host asks a material for its preview before it gives up.
constexpr int kMaterialPreviewAttempts = 50;

// The host's preview scene file in the application folder.
std::string DefaultPreviewScenePath();

// One material's previews in the host's own preview scene, loaded once.
class MaterialPreviewSession {
public:
    MaterialPreviewSession();
    ~MaterialPreviewSession();
    // Loads the scene; false with the reason.
    bool Open(const std::string& scenePath, std::string& error);
    // Fills the bitmap (its size chosen by the caller) with the material's preview: the result
    // code of the material's last answer (0 done, 2 not finished, 6 failed), -1 when the material
    // refused the preparation. attempts receives how often the host asked.
    int Render(HostMaterial* material, HostBitmap* bitmap, int& attempts);
    Document* Scene() const { return m_scene; }

private:
    Document* m_scene = nullptr; // owned
};

} // namespace kxhost
