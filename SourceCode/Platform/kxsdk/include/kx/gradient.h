// The host's gradient value (custom data 1000481): colour knots, as colour-ramp parameters hold
// it. Sampling goes through InitRender, ColorAt and FreeRender, like the host's own shaders.
#pragma once
#include "kx/values.h"

#include <memory>
#include <vector>

constexpr Int32 CUSTOMDATATYPE_GRADIENT = 1000481;
// The host library that prepares gradients for sampling.
constexpr Int32 LIBRARY_GRADIENT = 1000482;

// Knot interpolations (per knot, for the segment that starts at it).
enum : Int32 {
    GRADIENT_INTERPOLATION_CUBICKNOT = 0,
    GRADIENT_INTERPOLATION_CUBICBIAS = 1,
    GRADIENT_INTERPOLATION_SMOOTHKNOT = 2,
    GRADIENT_INTERPOLATION_LINEARKNOT = 3,
    GRADIENT_INTERPOLATION_NONE = 5, // the knot's colour up to the next knot
    GRADIENT_INTERPOLATION_BLEND = 8,
};

struct GradientKnot {
    Vector color{1.0, 1.0, 1.0};
    double brightness = 1.0;
    double position = 0.0;
    double bias = 0.5; // where in the segment the halfway colour lies
    Int32 interpolation = GRADIENT_INTERPOLATION_CUBICKNOT;
    friend bool operator==(const GradientKnot&, const GradientKnot&) = default;
};

// The host's render set-up record: what a value needs to prepare itself for a render of the
// document (its colour profile and linear workflow). The document may be null.
struct InitRenderStruct {
    explicit InitRenderStruct(HostDocument* d) : document(d) {}
    HostDocument* document = nullptr;
};

class Gradient final : public CustomDataValue {
public:
    Gradient() = default;
    explicit Gradient(std::vector<GradientKnot> k) : knots(std::move(k)) {}
    Int32 GetDataType() const override { return CUSTOMDATATYPE_GRADIENT; }
    bool Equals(const CustomDataValue& other) const override
    {
        return other.GetDataType() == CUSTOMDATATYPE_GRADIENT && static_cast<const Gradient&>(other).knots == knots;
    }
    Int32 GetKnotCount() const { return Int32(knots.size()); }
    // Knots in stored order, not sorted by position.
    const GradientKnot& GetKnot(Int32 index) const { return knots[size_t(index)]; }
    // Knot edits: the index of the inserted knot (at the end); false for an index outside.
    Int32 InsertKnot(const GradientKnot& knot)
    {
        knots.push_back(knot);
        return Int32(knots.size()) - 1;
    }
    bool SetKnot(Int32 index, const GradientKnot& knot)
    {
        if (index < 0 || index >= GetKnotCount())
            return false;
        knots[size_t(index)] = knot;
        return true;
    }
    bool RemoveKnot(Int32 index)
    {
        if (index < 0 || index >= GetKnotCount())
            return false;
        knots.erase(knots.begin() + index);
        return true;
    }

    // Prepares ColorAt for a render of the record's document; false when the host refuses (the
    // value then samples black). Each InitRender needs a FreeRender.
    bool InitRender(const InitRenderStruct& irs);
    // The colour times brightness at x (clamped to the knots), in the render's linear space:
    // sRGB input colours are linearised when the document renders with linear workflow.
    Vector ColorAt(double x) const;
    void FreeRender();

    std::vector<GradientKnot> knots;

private:
    struct Render {
        std::vector<GradientKnot> sorted;
        Int32 transform = -1; // COLORTRANSFORM_* applied to each sample, -1 for none
    };
    std::shared_ptr<const Render> m_render;
};

// The host library behind InitRender: the colour transformation a render of the document needs
// (COLORTRANSFORM_*, or -1), false when it refuses.
struct HostGradientLibrary {
    Int32 version;
    Int32 size;
    bool (*initRender)(const Gradient& gradient, const InitRenderStruct& irs, Int32& transform);
};
