// Registration of the base custom data types: the file parameter and the post-effect curve.
#pragma once
#include <kx/customdata.h>

// Registers one custom data type under its name with its registration flags and disk level; the
// host keeps the class (not owned) for the session.
bool RegisterCustomDataType(Int32 id, const char* name, Int32 info, CustomDataTypeClass* typeClass, Int32 diskLevel);

bool RegisterBaseDataTypes();
