// Post-effect parameter sets of a camera.
#pragma once
#include <cstdint>

// Depth of field: the values the display-side bokeh pass reads.
class LWDOFParams {
public:
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    float GetFocusDistance() const { return m_focusDistance; }
    void SetFocusDistance(float v) { m_focusDistance = v; }
    float GetCoCRadius() const { return m_cocRadius; }
    void SetCoCRadius(float v) { m_cocRadius = v; }
    float GetPower() const { return m_power; }
    void SetPower(float v) { m_power = v; }
    float GetAspect() const { return m_aspect; }
    void SetAspect(float v) { m_aspect = v; }
    uint32_t GetBladeCount() const { return m_bladeCount; }
    void SetBladeCount(uint32_t n) { m_bladeCount = n; }
    float GetBladeAngle() const { return m_bladeAngle; }
    void SetBladeAngle(float v) { m_bladeAngle = v; }

private:
    bool m_enabled = false;
    float m_focusDistance = 100.0f;
    float m_cocRadius = 1.0f;
    float m_power = 1.0f;
    float m_aspect = 1.0f;
    uint32_t m_bladeCount = 0;
    float m_bladeAngle = 0.0f;
};
