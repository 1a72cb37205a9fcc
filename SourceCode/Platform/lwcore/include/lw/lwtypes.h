// Value types of the renderer core.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Memory handed across the core's interface comes from this pair:
// LW_Renderer_GetGPUComputePlatforms, for example, returns a block made by LWAlloc. Its result can
// be null, so check it before writing.
void* LWAlloc(size_t size);
void LWFree(void* p);

class LWString {
public:
    LWString() = default;
    // A null pointer becomes the empty string, so the two can't be told apart afterwards.
    LWString(const char* s) : m_s(s ? s : "") {}
    LWString(std::string s) : m_s(std::move(s)) {}
    const char* c_str() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }
    size_t size() const { return m_s.size(); }
    bool empty() const { return m_s.empty(); }
    friend bool operator==(const LWString&, const LWString&) = default;

private:
    std::string m_s;
};

template <class T>
class LWArray {
public:
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void push_back(const T& v) { m_items.push_back(v); }
    void clear() { m_items.clear(); }
    // Growing fills the new elements with value-initialised T, and may move the storage, which
    // invalidates earlier pointers from data() and iterators.
    void resize(size_t n) { m_items.resize(n); }
    T& operator[](size_t i) { return m_items[i]; }
    const T& operator[](size_t i) const { return m_items[i]; }
    T* data() { return m_items.data(); }
    const T* data() const { return m_items.data(); }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    friend bool operator==(const LWArray&, const LWArray&) = default;

private:
    std::vector<T> m_items;
};

struct LWVector2 {
    float x = 0, y = 0;
    // Exact component comparison without tolerance: 0 equals -0, and a NaN component makes a
    // vector unequal even to itself.
    friend bool operator==(const LWVector2&, const LWVector2&) = default;
};
struct LWVector3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const LWVector3&, const LWVector3&) = default;
};
struct LWVector4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const LWVector4&, const LWVector4&) = default;
};
struct LWUInt4 {
    uint32_t x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const LWUInt4&, const LWUInt4&) = default;
};

// Row-major; the translation sits in row 3.
struct LWMatrix4x4 {
    // A default-constructed matrix is the identity, not zero.
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // out = this x other.
    void Multiply(LWMatrix4x4& out, const LWMatrix4x4& other) const
    {
        // The product is built in a local, so out may be this matrix or other. With row vectors,
        // this applies first: a translation by x = 1 times a scale by 2 gives row 3 x = 1 * 2 + 1
        // * 0 = 2.
        LWMatrix4x4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += m[i][k] * other.m[k][j];
                r.m[i][j] = sum;
            }
        out = r;
    }
};
