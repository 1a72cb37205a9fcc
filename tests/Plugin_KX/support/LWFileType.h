// The plug-in's file data type registered with a test's host, so that element parameters can
// hold LWFile values (light IES files, volume files, textures).
#pragma once
#include "base/LWFile.h"

#include <gtest/gtest.h>
#include <kxhost/runtime.h>

inline void RegisterLWFileType()
{
    static LWFileClass fileClass;
    PluginRegistration file;
    file.kind = PluginKind::CustomDataType;
    file.id = LWFILE_DATATYPE;
    file.name = HostString("LWFile");
    file.dataType = &fileClass;
    ASSERT_TRUE(kxhost::Runtime().RegisterPlugin(file));
}
