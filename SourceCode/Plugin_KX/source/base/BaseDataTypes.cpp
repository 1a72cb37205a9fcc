/*
 * Hands the host the description resource of the file parameter and then the two base data types,
 * each through one shared helper that fills a registration record. The sequence stops at the first
 * refusal and reports false; whatever was registered before that is not taken back here.
 */
#include "base/BaseDataTypes.h"

#include "base/LWFile.h"
#include "base/PFXCurve.h"
#include "base/Utils.h"

namespace {

constexpr Int32 kFileTypeInfo = 133;  // with sub-parameters
constexpr Int32 kCurveTypeInfo = 132;

} // namespace

bool RegisterCustomDataType(Int32 id, const char* name, Int32 info, CustomDataTypeClass* typeClass, Int32 diskLevel)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = PluginKind::CustomDataType;
    reg.id = id;
    reg.name = CStrToHostString(name);
    reg.info = info;
    reg.diskLevel = diskLevel;
    reg.dataType = typeClass;
    return host->RegisterPlugin(reg);
}

bool RegisterBaseDataTypes()
{
    HostServices* host = kx::Host();
    const HostPath* module = GetModulePath();
    // The null tests come first because both pointers are dereferenced in the last operand.
    if (!host || !module || !host->RegisterDescriptionResource(*module, LWFILE_DATATYPE, CStrToHostString("Dlwfile")))
        return false;
    // The host keeps the classes for the whole session.
    static LWFileClass fileClass;
    static LWPFXCurveClass curveClass;
    if (!RegisterCustomDataType(LWFILE_DATATYPE, "LWFile", kFileTypeInfo, &fileClass, LWFILE_DISKLEVEL))
        return false;
    return RegisterCustomDataType(LWPFXCURVE_DATATYPE, "LWPFXCurve", kCurveTypeInfo, &curveClass,
                                  LWPFXCURVE_DISKLEVEL);
}
