// Registration of the base custom data types: the file parameter and the post-effect curve.
#pragma once

bool RegisterBaseDataTypes();
