// The plug-in's custom data types registered with a test's host, so that element parameters can
// hold their values (LWFile for light IES files, volume files and textures; colours with alpha).
#pragma once
#include "base/LWFile.h"

#include <gtest/gtest.h>
#include <kxhost/runtime.h>

// cls must outlive the registration (a static of the caller).
inline void RegisterCustomDataType(Int32 id, const char* name, CustomDataTypeClass* cls, Int32 diskLevel = 0)
{
    PluginRegistration reg;
    reg.kind = PluginKind::CustomDataType;
    reg.id = id;
    reg.name = HostString(name);
    reg.dataType = cls;
    reg.diskLevel = diskLevel;
    ASSERT_TRUE(kxhost::Runtime().RegisterPlugin(reg));
}

inline void RegisterLWFileType()
{
    static LWFileClass fileClass;
    RegisterCustomDataType(LWFILE_DATATYPE, "LWFile", &fileClass);
}
