// A stand-in for TurbulenceFD's module: an entry for its cache library's table and the
// "create_instance" export the probe finds beside it.
extern "C" {

__attribute__((visibility("default"))) void tfd_cache_path() {}

__attribute__((visibility("default"))) void* create_instance(int, const char*, int, void*)
{
    static int instance = 0;
    return &instance;
}

}
