// MikkTSpace tangent frames: an altered C++ rewrite of the algorithm by Morten S. Mikkelsen,
// whose code carries this notice:
//
//  Copyright (C) 2011 by Morten S. Mikkelsen
//
//  This software is provided 'as-is', without any express or implied
//  warranty.  In no event will the authors be held liable for any damages
//  arising from the use of this software.
//
//  Permission is granted to anyone to use this software for any purpose,
//  including commercial applications, and to alter it and redistribute it
//  freely, subject to the following restrictions:
//
//  1. The origin of this software must not be misrepresented; you must not
//     claim that you wrote the original software. If you use this software
//     in a product, an acknowledgment in the product documentation would be
//     appreciated but is not required.
//  2. Altered source versions must be plainly marked as such, and must not be
//     misrepresented as being the original software.
//  3. This notice may not be removed or altered from any source distribution.
//
// The results have to equal the published code's bit for bit, so the order of every float
// operation, the welding grid, the randomised sorts and the fallbacks follow it; the quirks
// that decide results are kept and marked. This file is built with -ffp-contract=off so no
// fused multiply-add changes a rounding. All working memory belongs to one call.
#include "base/MikkTSpace.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr unsigned kSortSeed = 39871946u;
constexpr int kCells = 2048;

// Triangle flags.
constexpr int kMarkDegenerate = 1;
constexpr int kQuadOneDegenerateTri = 2;
constexpr int kGroupWithAny = 4;
constexpr int kOrientPreserving = 8;

struct Vec3 {
    float x, y, z;
};

bool Equal(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(float s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float LengthSquared(const Vec3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
float Length(const Vec3& v) { return std::sqrt(LengthSquared(v)); }
Vec3 Normalize(const Vec3& v) { return Scale(1.0f / Length(v), v); }
// Anything not above the smallest normal float counts as zero.
bool NotZero(float f) { return std::fabs(f) > FLT_MIN; }
bool NotZero(const Vec3& v) { return NotZero(v.x) || NotZero(v.y) || NotZero(v.z); }

// v without its component along the unit normal n, normalised unless it vanished.
Vec3 ProjectNormalized(const Vec3& n, const Vec3& v) {
    const Vec3 p = Sub(v, Scale(Dot(n, v), n));
    return NotZero(p) ? Normalize(p) : p;
}

struct Corner {
    Vec3 pos;
    Vec3 normal;
    Vec3 tex;  // u, v, 1
};

bool SameVertex(const Corner& a, const Corner& b) {
    return Equal(a.pos, b.pos) && Equal(a.normal, b.normal) && Equal(a.tex, b.tex);
}

struct TriInfo {
    int neighbors[3];  // triangle across edge i (corners i, i+1), -1 for none
    int group[3];      // vertex group of corner i, -1 for none
    Vec3 os, ot;       // normalised first-order derivatives, signed by orientation
    float magS, magT;  // their magnitudes before normalisation
    int face;          // original face; the two halves of a quad share it
    int flags;
    int tspaceOffset;  // first frame of the face
    unsigned char corner[4];  // face corner of each triangle corner
};

struct TSpace {
    Vec3 os;
    float magS;
    Vec3 ot;
    float magT;
    int counter;  // how many groups have written this corner (the diagonal of a quad: two)
    bool orient;
};

struct Group {
    int numTris;
    int first;  // offset of its triangle list
    int vertex;  // welded corner index shared by its triangles
    bool orient;
};

struct Edge {
    int v[3];  // smaller corner index, larger corner index, triangle
};

struct TmpVert {
    float pos[3];
    int index;  // position in the triangle list
};

unsigned NextSeed(unsigned seed) {
    const unsigned t = std::rotl(seed, static_cast<int>(seed & 31u));
    return seed + t + 3u;
}

// The published randomised quicksort. Its pivot choice decides the order of equal keys,
// which the neighbour search depends on. Both halves get the same seed, so sorting the
// smaller one first only keeps the stack shallow.
template <typename T, typename Key>
void RandomQuickSort(T* a, int left, int right, unsigned seed, Key key) {
    for (;;) {
        const int count = right - left + 1;
        if (count < 2) return;
        if (count == 2) {
            if (key(a[left]) > key(a[right])) std::swap(a[left], a[right]);
            return;
        }
        seed = NextSeed(seed);
        const int pivot = key(a[left + static_cast<int>(seed % static_cast<unsigned>(count))]);
        int l = left, r = right;
        do {
            while (key(a[l]) < pivot) ++l;
            while (key(a[r]) > pivot) --r;
            if (l <= r) {
                std::swap(a[l], a[r]);
                ++l;
                --r;
            }
        } while (l <= r);
        if (r - left < right - l) {
            RandomQuickSort(a, left, r, seed, key);
            left = l;
        } else {
            RandomQuickSort(a, l, right, seed, key);
            right = r;
        }
    }
}

// Cell of value along the welding axis. An out-of-range float-to-int conversion gives
// INT_MIN on the x86 build the reference results come from, hence cell 0 for NaN and
// huge values alike.
int GridCell(float lo, float hi, float value) {
    const float index = static_cast<float>(kCells) * ((value - lo) / (hi - lo));
    if (!(index >= 0.0f) || index >= 2147483648.0f) return 0;
    if (index >= static_cast<float>(kCells)) return kCells - 1;
    return static_cast<int>(index);
}

// Resolves which edge of a triangle joins corner indices a and b; out0/out1 get its
// corners in the triangle's winding.
void GetEdge(int* out0, int* out1, int* edge, const int tri[3], int a, int b) {
    if (tri[0] == a || tri[0] == b) {
        if (tri[1] == a || tri[1] == b) {
            *edge = 0;
            *out0 = tri[0];
            *out1 = tri[1];
        } else {
            *edge = 2;
            *out0 = tri[2];
            *out1 = tri[0];
        }
    } else {
        *edge = 1;
        *out0 = tri[1];
        *out1 = tri[2];
    }
}

TSpace Average(const TSpace& a, const TSpace& b) {
    TSpace r{};
    // Averaging two equal frames would not give the frame back exactly and would split
    // the vertex later on.
    if (a.magS == b.magS && a.magT == b.magT && Equal(a.os, b.os) && Equal(a.ot, b.ot)) {
        r.magS = a.magS;
        r.magT = a.magT;
        r.os = a.os;
        r.ot = a.ot;
    } else {
        r.magS = 0.5f * (a.magS + b.magS);
        r.magT = 0.5f * (a.magT + b.magT);
        r.os = Add(a.os, b.os);
        r.ot = Add(a.ot, b.ot);
        if (NotZero(r.os)) r.os = Normalize(r.os);
        if (NotZero(r.ot)) r.ot = Normalize(r.ot);
    }
    return r;
}

class Generator {
public:
    explicit Generator(const SMikkTSpaceContext* context)
        : context_(context), callbacks_(*context->m_pInterface) {}

    // Everything up to the results; false when there is nothing to do or memory ran out.
    bool Compute(float thresholdCos) {
        try {
            if (!ReadMesh()) return false;
            BuildTriangles();
            Weld();
            MarkDegenerates();
            MoveDegeneratesBack();
            InitTriangles();
            BuildNeighbors();
            BuildGroups();
            tspaces_.assign(static_cast<size_t>(numSlots_), TSpace{{1.0f, 0.0f, 0.0f}, 1.0f, {0.0f, 1.0f, 0.0f}, 1.0f, 0, false});
            GenerateTSpaces(thresholdCos);
            FixDegenerates();
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    void Emit() const {
        for (int f = 0; f < numFaces_; ++f) {
            const int slot = faceSlot_[static_cast<size_t>(f)];
            if (slot < 0) continue;
            const int count = faceCorners_[static_cast<size_t>(f)];
            for (int i = 0; i < count; ++i) {
                const TSpace& ts = tspaces_[static_cast<size_t>(slot + i)];
                const float tangent[3] = {ts.os.x, ts.os.y, ts.os.z};
                const float bitangent[3] = {ts.ot.x, ts.ot.y, ts.ot.z};
                if (callbacks_.m_setTSpace)
                    callbacks_.m_setTSpace(context_, tangent, bitangent, ts.magS, ts.magT, ts.orient ? 1 : 0, f, i);
                if (callbacks_.m_setTSpaceBasic)
                    callbacks_.m_setTSpaceBasic(context_, tangent, ts.orient ? 1.0f : -1.0f, f, i);
            }
        }
    }

private:
    // Corner indices travel as face * 4 + corner.
    const Corner& At(int index) const {
        return corners_[static_cast<size_t>(faceSlot_[static_cast<size_t>(index >> 2)] + (index & 3))];
    }
    int* Tri(int t) { return &triList_[static_cast<size_t>(t) * 3]; }
    const int* Tri(int t) const { return &triList_[static_cast<size_t>(t) * 3]; }
    TriInfo& Info(int t) { return tris_[static_cast<size_t>(t)]; }

    bool ReadMesh() {
        numFaces_ = callbacks_.m_getNumFaces(context_);
        // face * 4 + corner has to fit an int.
        if (numFaces_ <= 0 || numFaces_ > (INT_MAX >> 2) + 1) return false;
        faceCorners_.resize(static_cast<size_t>(numFaces_));
        faceSlot_.assign(static_cast<size_t>(numFaces_), -1);
        int64_t triangles = 0;
        int64_t slots = 0;
        for (int f = 0; f < numFaces_; ++f) {
            const int count = callbacks_.m_getNumVerticesOfFace(context_, f);
            faceCorners_[static_cast<size_t>(f)] = count;
            if (count != 3 && count != 4) continue;
            triangles += count - 2;
            faceSlot_[static_cast<size_t>(f)] = static_cast<int>(slots);
            slots += count;
        }
        if (triangles == 0 || triangles * 3 > INT_MAX) return false;
        numTris_ = static_cast<int>(triangles);
        numSlots_ = static_cast<int>(slots);

        corners_.resize(static_cast<size_t>(numSlots_));
        for (int f = 0; f < numFaces_; ++f) {
            const int slot = faceSlot_[static_cast<size_t>(f)];
            if (slot < 0) continue;
            for (int i = 0; i < faceCorners_[static_cast<size_t>(f)]; ++i) {
                Corner& c = corners_[static_cast<size_t>(slot + i)];
                float p[3], n[3], t[2];
                callbacks_.m_getPosition(context_, p, f, i);
                callbacks_.m_getNormal(context_, n, f, i);
                callbacks_.m_getTexCoord(context_, t, f, i);
                c.pos = {p[0], p[1], p[2]};
                c.normal = {n[0], n[1], n[2]};
                c.tex = {t[0], t[1], 1.0f};
            }
        }
        // The published weld seeds its bounding box with corner 0 of face 0 even when that
        // face is skipped (and leaves the first listed corner out then). The box decides the
        // cells, the cells which corner represents a welded vertex, and that the edge sort.
        if (faceSlot_[0] < 0 && faceCorners_[0] > 0) {
            float p[3];
            callbacks_.m_getPosition(context_, p, 0, 0);
            boxSeed_ = {p[0], p[1], p[2]};
            haveBoxSeed_ = true;
        }
        return true;
    }

    // Triangle list in face order; a quad is split along its shorter texture diagonal,
    // then its shorter position diagonal, 0-2 on a tie.
    void BuildTriangles() {
        triList_.resize(static_cast<size_t>(numTris_) * 3);
        tris_.assign(static_cast<size_t>(numTris_), TriInfo{});
        int t = 0;
        for (int f = 0; f < numFaces_; ++f) {
            const int slot = faceSlot_[static_cast<size_t>(f)];
            if (slot < 0) continue;
            const int i0 = f << 2, i1 = i0 | 1, i2 = i0 | 2, i3 = i0 | 3;
            auto setTri = [&](int a, int b, int c) {
                TriInfo& info = Info(t);
                info.face = f;
                info.tspaceOffset = slot;
                info.corner[0] = static_cast<unsigned char>(a & 3);
                info.corner[1] = static_cast<unsigned char>(b & 3);
                info.corner[2] = static_cast<unsigned char>(c & 3);
                int* tri = Tri(t);
                tri[0] = a;
                tri[1] = b;
                tri[2] = c;
                ++t;
            };
            if (faceCorners_[static_cast<size_t>(f)] == 3) {
                setTri(i0, i1, i2);
                continue;
            }
            const float tex02 = LengthSquared(Sub(At(i2).tex, At(i0).tex));
            const float tex13 = LengthSquared(Sub(At(i3).tex, At(i1).tex));
            bool diagonal02;
            if (tex02 < tex13) {
                diagonal02 = true;
            } else if (tex13 < tex02) {
                diagonal02 = false;
            } else {
                const float pos02 = LengthSquared(Sub(At(i2).pos, At(i0).pos));
                const float pos13 = LengthSquared(Sub(At(i3).pos, At(i1).pos));
                diagonal02 = !(pos13 < pos02);
            }
            if (diagonal02) {
                setTri(i0, i1, i2);
                setTri(i0, i2, i3);
            } else {
                setTri(i0, i1, i3);
                setTri(i1, i2, i3);
            }
        }
    }

    // Corners with equal position, normal and texture coordinate get one index.
    void Weld() {
        const int n = numTris_ * 3;
        Vec3 lo = haveBoxSeed_ ? boxSeed_ : At(triList_[0]).pos;
        Vec3 hi = lo;
        for (int i = 1; i < n; ++i) {
            const Vec3& p = At(triList_[static_cast<size_t>(i)]).pos;
            if (lo.x > p.x)
                lo.x = p.x;
            else if (hi.x < p.x)
                hi.x = p.x;
            if (lo.y > p.y)
                lo.y = p.y;
            else if (hi.y < p.y)
                hi.y = p.y;
            if (lo.z > p.z)
                lo.z = p.z;
            else if (hi.z < p.z)
                hi.z = p.z;
        }
        const Vec3 dim = Sub(hi, lo);
        int axis = 0;
        float axisLo = lo.x, axisHi = hi.x;
        if (dim.y > dim.x && dim.y > dim.z) {
            axis = 1;
            axisLo = lo.y;
            axisHi = hi.y;
        } else if (dim.z > dim.x) {
            axis = 2;
            axisLo = lo.z;
            axisHi = hi.z;
        }
        auto cellOf = [&](int i) {
            const Vec3& p = At(triList_[static_cast<size_t>(i)]).pos;
            return GridCell(axisLo, axisHi, axis == 0 ? p.x : (axis == 1 ? p.y : p.z));
        };

        std::vector<int> table, counts, offsets, filled;
        try {
            table.resize(static_cast<size_t>(n));
            counts.assign(kCells, 0);
            offsets.resize(kCells);
            filled.assign(kCells, 0);
        } catch (const std::bad_alloc&) {
            WeldQuadratic();
            return;
        }
        for (int i = 0; i < n; ++i) ++counts[static_cast<size_t>(cellOf(i))];
        offsets[0] = 0;
        for (int k = 1; k < kCells; ++k) offsets[k] = offsets[k - 1] + counts[k - 1];
        for (int i = 0; i < n; ++i) {
            const int c = cellOf(i);
            table[static_cast<size_t>(offsets[c] + filled[c]++)] = i;
        }
        int maxCount = 0;
        for (int k = 0; k < kCells; ++k) maxCount = std::max(maxCount, counts[k]);

        std::vector<TmpVert> verts;
        bool haveVerts = true;
        try {
            verts.resize(static_cast<size_t>(maxCount));
        } catch (const std::bad_alloc&) {
            haveVerts = false;
        }
        for (int k = 0; k < kCells; ++k) {
            const int entries = counts[k];
            if (entries < 2) continue;
            const int* cell = &table[static_cast<size_t>(offsets[k])];
            if (!haveVerts) {
                WeldCellQuadratic(cell, entries);
                continue;
            }
            for (int e = 0; e < entries; ++e) {
                const Vec3& p = At(triList_[static_cast<size_t>(cell[e])]).pos;
                verts[static_cast<size_t>(e)] = {{p.x, p.y, p.z}, cell[e]};
            }
            WeldSplit(verts.data(), 0, entries - 1);
        }
    }

    // Splits at the middle of the widest axis until a range holds one position, then
    // welds each corner to the first equal one before it.
    void WeldSplit(TmpVert* v, int first, int last) {
        float lo[3], hi[3];
        for (int c = 0; c < 3; ++c) lo[c] = hi[c] = v[first].pos[c];
        for (int l = first + 1; l <= last; ++l) {
            for (int c = 0; c < 3; ++c) {
                if (lo[c] > v[l].pos[c]) lo[c] = v[l].pos[c];
                if (hi[c] < v[l].pos[c]) hi[c] = v[l].pos[c];
            }
        }
        const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
        int axis = 0;
        if (dy > dx && dy > dz) axis = 1;
        else if (dz > dx) axis = 2;
        const float sep = 0.5f * (hi[axis] + lo[axis]);
        // A NaN or infinite bound would split a range into itself for ever; such corners
        // stay unwelded.
        if (!std::isfinite(sep)) return;

        if (sep >= hi[axis] || sep <= lo[axis]) {
            for (int l = first; l <= last; ++l) {
                const int i = v[l].index;
                const Corner& a = At(triList_[static_cast<size_t>(i)]);
                for (int l2 = first; l2 < l; ++l2) {
                    const int i2 = v[l2].index;
                    if (SameVertex(a, At(triList_[static_cast<size_t>(i2)]))) {
                        triList_[static_cast<size_t>(i)] = triList_[static_cast<size_t>(i2)];
                        break;
                    }
                }
            }
            return;
        }

        int l = first, r = last;
        while (l < r) {
            bool leftReady = false, rightReady = false;
            while (!leftReady && l < r) {
                leftReady = !(v[l].pos[axis] < sep);
                if (!leftReady) ++l;
            }
            while (!rightReady && l < r) {
                rightReady = v[r].pos[axis] < sep;
                if (!rightReady) --r;
            }
            if (leftReady && rightReady) {
                std::swap(v[l], v[r]);
                ++l;
                --r;
            }
        }
        if (l == r) {
            if (v[r].pos[axis] < sep) ++l;
            else --r;
        }
        if (first < r) WeldSplit(v, first, r);
        if (l < last) WeldSplit(v, l, last);
    }

    // Fallbacks when the grid's buffers cannot be had: the same welding, quadratically.
    void WeldCellQuadratic(const int* cell, int entries) {
        for (int e = 0; e < entries; ++e) {
            const int i = cell[e];
            const Corner& a = At(triList_[static_cast<size_t>(i)]);
            for (int e2 = 0; e2 < e; ++e2) {
                const int i2 = cell[e2];
                if (SameVertex(a, At(triList_[static_cast<size_t>(i2)]))) {
                    triList_[static_cast<size_t>(i)] = triList_[static_cast<size_t>(i2)];
                    break;
                }
            }
        }
    }

    void WeldQuadratic() {
        const int n = numTris_ * 3;
        for (int i = 0; i < n; ++i) {
            const Corner& a = At(triList_[static_cast<size_t>(i)]);
            for (int j = 0; j < i; ++j) {
                if (SameVertex(a, At(triList_[static_cast<size_t>(j)]))) {
                    triList_[static_cast<size_t>(i)] = triList_[static_cast<size_t>(j)];
                    break;
                }
            }
        }
    }

    void MarkDegenerates() {
        int degenerate = 0;
        for (int t = 0; t < numTris_; ++t) {
            const int* tri = Tri(t);
            const Vec3& p0 = At(tri[0]).pos;
            const Vec3& p1 = At(tri[1]).pos;
            const Vec3& p2 = At(tri[2]).pos;
            if (Equal(p0, p1) || Equal(p0, p2) || Equal(p1, p2)) {
                Info(t).flags |= kMarkDegenerate;
                ++degenerate;
            }
        }
        numGood_ = numTris_ - degenerate;
    }

    // Flags quads with exactly one degenerate half, then moves the degenerate triangles
    // behind the good ones without reordering the good ones.
    void MoveDegeneratesBack() {
        for (int t = 0; t < numTris_ - 1;) {
            if (Info(t).face == Info(t + 1).face) {
                const bool degA = (Info(t).flags & kMarkDegenerate) != 0;
                const bool degB = (Info(t + 1).flags & kMarkDegenerate) != 0;
                if (degA != degB) {
                    Info(t).flags |= kQuadOneDegenerateTri;
                    Info(t + 1).flags |= kQuadOneDegenerateTri;
                }
                t += 2;
            } else {
                ++t;
            }
        }
        int nextGood = 1;
        for (int t = 0; t < numGood_; ++t) {
            if ((Info(t).flags & kMarkDegenerate) == 0) {
                if (nextGood < t + 2) nextGood = t + 2;
                continue;
            }
            while (nextGood < numTris_ && (Info(nextGood).flags & kMarkDegenerate) != 0) ++nextGood;
            if (nextGood >= numTris_) break;  // cannot happen: numGood_ good ones exist
            const int other = nextGood++;
            std::swap(Info(t), Info(other));
            for (int i = 0; i < 3; ++i) std::swap(Tri(t)[i], Tri(other)[i]);
        }
    }

    float TexArea(int t) const {
        const int* tri = Tri(t);
        const Vec3& t1 = At(tri[0]).tex;
        const Vec3& t2 = At(tri[1]).tex;
        const Vec3& t3 = At(tri[2]).tex;
        const float t21x = t2.x - t1.x, t21y = t2.y - t1.y;
        const float t31x = t3.x - t1.x, t31y = t3.y - t1.y;
        const float area = t21x * t31y - t21y * t31x;
        return area < 0 ? -area : area;
    }

    // Per good triangle: derivatives, magnitudes, orientation, and whether it can seed a group.
    void InitTriangles() {
        for (int f = 0; f < numGood_; ++f) {
            TriInfo& info = Info(f);
            for (int i = 0; i < 3; ++i) {
                info.neighbors[i] = -1;
                info.group[i] = -1;
            }
            info.os = {0.0f, 0.0f, 0.0f};
            info.ot = {0.0f, 0.0f, 0.0f};
            info.magS = 0.0f;
            info.magT = 0.0f;
            info.flags |= kGroupWithAny;  // until shown healthy
        }
        for (int f = 0; f < numGood_; ++f) {
            TriInfo& info = Info(f);
            const int* tri = Tri(f);
            const Vec3& v1 = At(tri[0]).pos;
            const Vec3& v2 = At(tri[1]).pos;
            const Vec3& v3 = At(tri[2]).pos;
            const Vec3& t1 = At(tri[0]).tex;
            const Vec3& t2 = At(tri[1]).tex;
            const Vec3& t3 = At(tri[2]).tex;
            const float t21x = t2.x - t1.x;
            const float t21y = t2.y - t1.y;
            const float t31x = t3.x - t1.x;
            const float t31y = t3.y - t1.y;
            const Vec3 d1 = Sub(v2, v1);
            const Vec3 d2 = Sub(v3, v1);
            const float signedArea = t21x * t31y - t21y * t31x;
            const Vec3 os = Sub(Scale(t31y, d1), Scale(t21y, d2));
            const Vec3 ot = Add(Scale(-t31x, d1), Scale(t21x, d2));
            if (signedArea > 0) info.flags |= kOrientPreserving;
            if (!NotZero(signedArea)) continue;
            const float absArea = std::fabs(signedArea);
            const float lenOs = Length(os);
            const float lenOt = Length(ot);
            const float sign = (info.flags & kOrientPreserving) == 0 ? -1.0f : 1.0f;
            if (NotZero(lenOs)) info.os = Scale(sign / lenOs, os);
            if (NotZero(lenOt)) info.ot = Scale(sign / lenOt, ot);
            info.magS = lenOs / absArea;
            info.magT = lenOt / absArea;
            if (NotZero(info.magS) && NotZero(info.magT)) info.flags &= ~kGroupWithAny;
        }
        // Both halves of a healthy quad take one orientation.
        for (int t = 0; t < numGood_ - 1;) {
            if (Info(t).face != Info(t + 1).face) {
                ++t;
                continue;
            }
            TriInfo& a = Info(t);
            TriInfo& b = Info(t + 1);
            const bool degenerate = ((a.flags | b.flags) & kMarkDegenerate) != 0;
            if (!degenerate && (a.flags & kOrientPreserving) != (b.flags & kOrientPreserving)) {
                const bool useFirst = (b.flags & kGroupWithAny) != 0 || TexArea(t) >= TexArea(t + 1);
                const TriInfo& from = useFirst ? a : b;
                TriInfo& to = useFirst ? b : a;
                to.flags = (to.flags & ~kOrientPreserving) | (from.flags & kOrientPreserving);
            }
            t += 2;
        }
    }

    void BuildNeighbors() {
        std::vector<Edge> edges;
        try {
            edges.resize(static_cast<size_t>(numGood_) * 3);
        } catch (const std::bad_alloc&) {
            BuildNeighborsQuadratic();
            return;
        }
        const int entries = numGood_ * 3;
        for (int f = 0; f < numGood_; ++f) {
            const int* tri = Tri(f);
            for (int i = 0; i < 3; ++i) {
                const int a = tri[i];
                const int b = tri[i < 2 ? i + 1 : 0];
                edges[static_cast<size_t>(f * 3 + i)] = {{a < b ? a : b, !(a < b) ? a : b, f}};
            }
        }
        Edge* e = edges.data();
        auto sortBy = [e](int first, int last, int channel) {
            RandomQuickSort(e, first, last, kSortSeed, [channel](const Edge& x) { return x.v[channel]; });
        };
        sortBy(0, entries - 1, 0);
        // The published passes below never sort their last run; matching which edges end
        // up next to each other needs the same.
        int start = 0;
        for (int i = 1; i < entries; ++i) {
            if (e[start].v[0] != e[i].v[0]) {
                sortBy(start, i - 1, 1);
                start = i;
            }
        }
        start = 0;
        for (int i = 1; i < entries; ++i) {
            if (e[start].v[0] != e[i].v[0] || e[start].v[1] != e[i].v[1]) {
                sortBy(start, i - 1, 2);
                start = i;
            }
        }

        for (int i = 0; i < entries; ++i) {
            const int i0 = e[i].v[0], i1 = e[i].v[1], f = e[i].v[2];
            int a0, a1, edgeA;
            GetEdge(&a0, &a1, &edgeA, Tri(f), i0, i1);
            if (Info(f).neighbors[edgeA] != -1) continue;
            int j = i + 1;
            bool found = false;
            int edgeB = 0;
            for (; j < entries && e[j].v[0] == i0 && e[j].v[1] == i1; ++j) {
                const int t = e[j].v[2];
                int b0, b1;
                GetEdge(&b1, &b0, &edgeB, Tri(t), e[j].v[0], e[j].v[1]);  // reversed winding
                if (a0 == b0 && a1 == b1 && Info(t).neighbors[edgeB] == -1) {
                    found = true;
                    break;
                }
            }
            if (found) {
                const int t = e[j].v[2];
                Info(f).neighbors[edgeA] = t;
                Info(t).neighbors[edgeB] = f;
            }
        }
    }

    void BuildNeighborsQuadratic() {
        for (int f = 0; f < numGood_; ++f) {
            for (int i = 0; i < 3; ++i) {
                if (Info(f).neighbors[i] != -1) continue;
                const int a0 = Tri(f)[i];
                const int a1 = Tri(f)[i < 2 ? i + 1 : 0];
                for (int t = 0; t < numGood_; ++t) {
                    if (t == f) continue;
                    int j = 0;
                    for (; j < 3; ++j) {
                        const int b1 = Tri(t)[j];
                        const int b0 = Tri(t)[j < 2 ? j + 1 : 0];
                        if (a0 == b0 && a1 == b1) break;
                    }
                    if (j < 3) {
                        Info(f).neighbors[i] = t;
                        Info(t).neighbors[j] = f;
                        break;
                    }
                }
            }
        }
    }

    // Vertex groups: the triangles around one welded vertex reachable across shared edges
    // with the same orientation.
    void BuildGroups() {
        groups_.clear();
        groups_.reserve(static_cast<size_t>(numGood_) * 3);
        groupTris_.resize(static_cast<size_t>(numGood_) * 3);
        int offset = 0;
        for (int f = 0; f < numGood_; ++f) {
            for (int i = 0; i < 3; ++i) {
                TriInfo& info = Info(f);
                if ((info.flags & kGroupWithAny) != 0 || info.group[i] != -1) continue;
                const int g = static_cast<int>(groups_.size());
                groups_.push_back({0, offset, Tri(f)[i], (info.flags & kOrientPreserving) != 0});
                info.group[i] = g;
                AddToGroup(g, f);
                const int left = info.neighbors[i];
                const int right = info.neighbors[i > 0 ? i - 1 : 2];
                if (left >= 0) Spread(left, g);
                if (right >= 0) Spread(right, g);
                offset += groups_[static_cast<size_t>(g)].numTris;
            }
        }
    }

    void AddToGroup(int g, int t) {
        Group& group = groups_[static_cast<size_t>(g)];
        groupTris_[static_cast<size_t>(group.first + group.numTris)] = t;
        ++group.numTris;
    }

    // The published recursion, depth first with the same visiting order: a triangle is
    // checked when it is reached, then its left and then its right neighbour follow.
    void Spread(int start, int g) {
        stack_.clear();
        stack_.push_back(start);
        while (!stack_.empty()) {
            const int t = stack_.back();
            stack_.pop_back();
            TriInfo& info = Info(t);
            const Group& group = groups_[static_cast<size_t>(g)];
            const int* tri = Tri(t);
            int i = -1;
            if (tri[0] == group.vertex) i = 0;
            else if (tri[1] == group.vertex) i = 1;
            else if (tri[2] == group.vertex) i = 2;
            if (i < 0 || info.group[i] != -1) continue;
            if ((info.flags & kGroupWithAny) != 0 && info.group[0] == -1 && info.group[1] == -1 &&
                info.group[2] == -1) {
                // The first group to reach such a triangle sets its orientation.
                info.flags = (info.flags & ~kOrientPreserving) | (group.orient ? kOrientPreserving : 0);
            }
            if (((info.flags & kOrientPreserving) != 0) != group.orient) continue;
            AddToGroup(g, t);
            info.group[i] = g;
            const int left = info.neighbors[i];
            const int right = info.neighbors[i > 0 ? i - 1 : 2];
            if (right >= 0) stack_.push_back(right);
            if (left >= 0) stack_.push_back(left);
        }
    }

    // Splits each group into subgroups of members whose projected tangents and bitangents
    // agree within the threshold, and writes each subgroup's frame to its corners.
    void GenerateTSpaces(float thresholdCos) {
        int maxTris = 0;
        for (const Group& g : groups_) maxTris = std::max(maxTris, g.numTris);
        if (maxTris == 0) return;
        std::vector<Vec3> projOs(static_cast<size_t>(maxTris)), projOt(static_cast<size_t>(maxTris));
        std::vector<int> members;
        members.reserve(static_cast<size_t>(maxTris));
        std::vector<int> subFirst, subCount, subMembers;
        std::vector<TSpace> subSpace;

        for (int g = 0; g < static_cast<int>(groups_.size()); ++g) {
            const Group& group = groups_[static_cast<size_t>(g)];
            const int* groupTris = &groupTris_[static_cast<size_t>(group.first)];
            // Every member shares the group's vertex and so its normal.
            const Vec3& n = At(group.vertex).normal;
            for (int j = 0; j < group.numTris; ++j) {
                const TriInfo& info = Info(groupTris[j]);
                projOs[static_cast<size_t>(j)] = ProjectNormalized(n, info.os);
                projOt[static_cast<size_t>(j)] = ProjectNormalized(n, info.ot);
            }
            subFirst.clear();
            subCount.clear();
            subMembers.clear();
            subSpace.clear();

            for (int i = 0; i < group.numTris; ++i) {
                const int f = groupTris[i];
                const TriInfo& infoF = Info(f);
                int corner = -1;
                if (infoF.group[0] == g) corner = 0;
                else if (infoF.group[1] == g) corner = 1;
                else if (infoF.group[2] == g) corner = 2;
                if (corner < 0) continue;  // cannot happen: f was added with a corner set

                const Vec3& os = projOs[static_cast<size_t>(i)];
                const Vec3& ot = projOt[static_cast<size_t>(i)];
                members.clear();
                for (int j = 0; j < group.numTris; ++j) {
                    const int t = groupTris[j];
                    const TriInfo& infoT = Info(t);
                    const bool any = ((infoF.flags | infoT.flags) & kGroupWithAny) != 0;
                    const bool sameFace = infoF.face == infoT.face;  // quad halves always join
                    const float cosS = Dot(os, projOs[static_cast<size_t>(j)]);
                    const float cosT = Dot(ot, projOt[static_cast<size_t>(j)]);
                    if (any || sameFace || (cosS > thresholdCos && cosT > thresholdCos)) members.push_back(t);
                }
                const int count = static_cast<int>(members.size());
                if (count > 1) RandomQuickSort(members.data(), 0, count - 1, kSortSeed, [](int x) { return x; });

                int l = 0;
                const int subgroups = static_cast<int>(subFirst.size());
                for (; l < subgroups; ++l) {
                    if (subCount[static_cast<size_t>(l)] != count) continue;
                    const int* other = &subMembers[static_cast<size_t>(subFirst[static_cast<size_t>(l)])];
                    if (std::equal(members.begin(), members.end(), other)) break;
                }
                if (l == subgroups) {
                    subFirst.push_back(static_cast<int>(subMembers.size()));
                    subCount.push_back(count);
                    subMembers.insert(subMembers.end(), members.begin(), members.end());
                    subSpace.push_back(EvalTSpace(members, group.vertex));
                }

                TSpace& out = tspaces_[static_cast<size_t>(infoF.tspaceOffset + infoF.corner[corner])];
                const TSpace& sub = subSpace[static_cast<size_t>(l)];
                if (out.counter == 1) {
                    out = Average(out, sub);
                    out.counter = 2;
                } else {
                    out = sub;
                    out.counter = 1;
                }
                out.orient = group.orient;
            }
        }
    }

    // Angle-weighted average of the members' projected derivatives at the vertex.
    TSpace EvalTSpace(const std::vector<int>& members, int vertex) const {
        TSpace res{};
        float angleSum = 0.0f;
        for (const int f : members) {
            const TriInfo& info = tris_[static_cast<size_t>(f)];
            if ((info.flags & kGroupWithAny) != 0) continue;
            const int* tri = Tri(f);
            int i = -1;
            if (tri[0] == vertex) i = 0;
            else if (tri[1] == vertex) i = 1;
            else if (tri[2] == vertex) i = 2;
            if (i < 0) continue;  // cannot happen: members contain the vertex
            const Vec3& n = At(tri[i]).normal;
            const Vec3 os = ProjectNormalized(n, info.os);
            const Vec3 ot = ProjectNormalized(n, info.ot);
            const Vec3& p0 = At(tri[i > 0 ? i - 1 : 2]).pos;
            const Vec3& p1 = At(tri[i]).pos;
            const Vec3& p2 = At(tri[i < 2 ? i + 1 : 0]).pos;
            const Vec3 v1 = ProjectNormalized(n, Sub(p0, p1));
            const Vec3 v2 = ProjectNormalized(n, Sub(p2, p1));
            float cosine = Dot(v1, v2);
            cosine = cosine > 1 ? 1 : (cosine < -1 ? -1 : cosine);
            // acos in double, as the published code calls it.
            const float angle = static_cast<float>(std::acos(static_cast<double>(cosine)));
            res.os = Add(res.os, Scale(angle, os));
            res.ot = Add(res.ot, Scale(angle, ot));
            res.magS += angle * info.magS;
            res.magT += angle * info.magT;
            angleSum += angle;
        }
        if (NotZero(res.os)) res.os = Normalize(res.os);
        if (NotZero(res.ot)) res.ot = Normalize(res.ot);
        if (angleSum > 0) {
            res.magS /= angleSum;
            res.magT /= angleSum;
        }
        return res;
    }

    // Degenerate triangles copy the frame of the first good triangle corner with the same
    // welded index; the missing corner of a quad with one degenerate half copies a corner of
    // the good half at the same position.
    void FixDegenerates() {
        std::vector<int> firstUse;  // welded index -> first position in the good triangles
        for (int t = numGood_; t < numTris_; ++t) {
            const TriInfo& info = Info(t);
            if ((info.flags & kQuadOneDegenerateTri) != 0) continue;
            if (firstUse.empty()) {
                firstUse.assign(static_cast<size_t>(numFaces_) * 4, -1);
                for (int j = numGood_ * 3 - 1; j >= 0; --j) firstUse[static_cast<size_t>(triList_[static_cast<size_t>(j)])] = j;
            }
            for (int i = 0; i < 3; ++i) {
                const int j = firstUse[static_cast<size_t>(Tri(t)[i])];
                if (j < 0) continue;
                const TriInfo& src = Info(j / 3);
                tspaces_[static_cast<size_t>(info.tspaceOffset + info.corner[i])] =
                    tspaces_[static_cast<size_t>(src.tspaceOffset + src.corner[j % 3])];
            }
        }
        for (int t = 0; t < numGood_; ++t) {
            const TriInfo& info = Info(t);
            if ((info.flags & kQuadOneDegenerateTri) == 0) continue;
            const int present = (1 << info.corner[0]) | (1 << info.corner[1]) | (1 << info.corner[2]);
            int missing = 0;
            if ((present & 2) == 0) missing = 1;
            else if ((present & 4) == 0) missing = 2;
            else if ((present & 8) == 0) missing = 3;
            const Vec3& target = corners_[static_cast<size_t>(info.tspaceOffset + missing)].pos;
            for (int i = 0; i < 3; ++i) {
                const int c = info.corner[i];
                if (Equal(corners_[static_cast<size_t>(info.tspaceOffset + c)].pos, target)) {
                    tspaces_[static_cast<size_t>(info.tspaceOffset + missing)] =
                        tspaces_[static_cast<size_t>(info.tspaceOffset + c)];
                    break;
                }
            }
        }
    }

    const SMikkTSpaceContext* context_;
    const SMikkTSpaceInterface& callbacks_;
    int numFaces_ = 0;
    int numTris_ = 0;   // all triangles
    int numGood_ = 0;   // non-degenerate ones, first in the list after MoveDegeneratesBack
    int numSlots_ = 0;  // one frame per corner of every processed face
    std::vector<int> faceCorners_;
    std::vector<int> faceSlot_;  // first frame of a face, -1 for a skipped face
    std::vector<Corner> corners_;
    Vec3 boxSeed_{};
    bool haveBoxSeed_ = false;
    std::vector<int> triList_;  // three welded corner indices per triangle
    std::vector<TriInfo> tris_;
    std::vector<Group> groups_;
    std::vector<int> groupTris_;
    std::vector<int> stack_;
    std::vector<TSpace> tspaces_;
};

}  // namespace

int genTangSpaceDefault(const SMikkTSpaceContext* pContext) { return genTangSpace(pContext, 180.0f); }

int genTangSpace(const SMikkTSpaceContext* pContext, float fAngularThreshold) {
    if (!pContext || !pContext->m_pInterface) return 0;
    const SMikkTSpaceInterface& cb = *pContext->m_pInterface;
    if (!cb.m_getNumFaces || !cb.m_getNumVerticesOfFace || !cb.m_getPosition || !cb.m_getNormal ||
        !cb.m_getTexCoord)
        return 0;
    // Angle in single precision, cosine in double kept as a float: 180 degrees gives -1.
    const float angle = (fAngularThreshold * 3.14159265358979323846f) / 180.0f;
    const float thresholdCos = static_cast<float>(std::cos(static_cast<double>(angle)));
    Generator generator(pContext);
    if (!generator.Compute(thresholdCos)) return 0;
    generator.Emit();
    return 1;
}
