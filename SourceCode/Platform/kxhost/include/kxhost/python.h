// The host's embedded Python: the interpreter with the built-in module "kx", and the Python
// library (LIBRARY_PYTHON) it offers modules.
#pragma once
#include <string>

namespace kxhost {

// Starts the interpreter once per process (later calls do nothing); false when it cannot start.
bool StartPython();
bool IsPythonRunning();
// Ends the interpreter, freeing every object it holds; the modules' code must still be loaded.
void FinishPython();
// Runs a script file as "__main__"; an uncaught exception prints its traceback and answers false.
bool RunPythonFile(const std::string& path);
// Runs source text in "__main__" (tests); false with the traceback printed on an exception.
bool RunPythonSource(const std::string& source);

// Python objects hold elements and node masters by a watched link: an object that goes away
// (its destructor calls ForgetWatched) makes them raise ReferenceError instead of reading it.
void ForgetWatched(const void* object);

} // namespace kxhost
