// The post-effect curve type: the ordered points of a tone curve of the post effects.
#pragma once
#include <kx/customdata.h>
#include <lw/lwtypes.h>

#include <vector>

constexpr Int32 LWPFXCURVE_DATATYPE = 1040208;
constexpr Int32 LWPFXCURVE_GUI = 1040209;
constexpr Int32 LWPFXCURVE_DISKLEVEL = 1;

struct PFXCurvePoint {
    double x = 0.0;
    double y = 0.0;
    double third = 0.0; // kept, compared, stored and interpolated with the point
    friend bool operator==(const PFXCurvePoint&, const PFXCurvePoint&) = default;
};

class PFXCurvePoints final : public CustomDataValue {
public:
    Int32 GetDataType() const override { return LWPFXCURVE_DATATYPE; }
    bool Equals(const CustomDataValue& other) const override;

    // The target holds the same points afterwards (empty when it could not grow).
    bool CopyTo(PFXCurvePoints& target) const;
    void Reset();
    static Int32 Compare(const PFXCurvePoints& a, const PFXCurvePoints& b);
    void ToLWVector2Array(LWArray<LWVector2>& out) const;
    void Assign(const LWArray<LWVector2>& curve);

    bool Write(HostDataStream& stream) const;
    bool Read(HostDataStream& stream);

    std::vector<PFXCurvePoint> points;
};

class LWPFXCurveClass final : public CustomDataTypeClass {
public:
    Int32 GetId() const override { return LWPFXCURVE_DATATYPE; }
    CustomDataValue* AllocData() override;
    void FreeData(CustomDataValue* data) override;
    bool CopyData(const CustomDataValue* source, CustomDataValue* destination) override;
    Int32 Compare(const CustomDataValue* a, const CustomDataValue* b) override;
    bool WriteData(const CustomDataValue* data, HostDataStream& stream) override;
    bool ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level) override;
    const char* GetResourceSymbol() const override { return "LWPFXCURVE"; }
    void GetDefaultProperties(BaseContainer& settings) const override;
    bool Interpolate(CustomDataValue* result, const CustomDataValue* a, const CustomDataValue* b, double mix) override;
};
