// The block sink of a pick render: keeps the first value of the one channel it expects.
#pragma once
#include <lw/lwchannels.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class PickBlockSink final : public LWBlockSink {
public:
    // "ClickToFocus" keeps a depth (initially 1.0), "ID" and "MatID" an id (initially 0).
    PickBlockSink(std::string expected, std::vector<std::string> channelNames);
    const char* GetClassIdentifier() const override { return "PickBlockSink"; }
    bool IsValid() const override { return true; }
    void OutputBlock(uint32_t channelIndex, uint32_t subBuffer, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t rowLength, const char* dataType, const char* bitDepth, bool flag,
                     const float* pixels) override;
    float Depth() const { return m_depth.load(); }
    int32_t Id() const { return m_id.load(); }

private:
    std::string m_expected;
    std::vector<std::string> m_channelNames;
    // Written on a worker thread, read after the render returned.
    std::atomic<float> m_depth{1.0f};
    std::atomic<int32_t> m_id{0};
};
