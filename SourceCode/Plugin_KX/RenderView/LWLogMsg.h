// The log monitor's record of one message: its level, its own copy of the text and the local
// date and time it arrived, so that records can be copied between threads under the monitor's
// lock and compared to tell whether a new message came in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class LWLogMsg {
public:
    // A null text is stored as an empty one.
    explicit LWLogMsg(int32_t level = 0, const char* text = nullptr, int32_t year = 0, int32_t month = 0,
                      int32_t day = 0, int32_t hour = 0, int32_t minute = 0, int32_t second = 0);
    LWLogMsg(const LWLogMsg& other);
    LWLogMsg& operator=(const LWLogMsg& other);

    // As the constructor, but a text of the same size reuses the array, and a null text leaves
    // the text as it is.
    void Set(int32_t level, const char* text, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
             int32_t second);

    // Zero-terminated; never null.
    const char* Text() const { return m_text.get(); }
    // Bytes of the text, the terminator included.
    size_t TextSize() const { return m_textSize; }

    bool operator!=(const LWLogMsg& other) const;
    bool operator==(const LWLogMsg& other) const { return !(*this != other); }

    int32_t level = 0;
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;

private:
    // Copies size bytes, keeping the array when it already has that size.
    void AssignText(const char* text, size_t size);

    std::unique_ptr<char[]> m_text;
    size_t m_textSize = 0;
};
