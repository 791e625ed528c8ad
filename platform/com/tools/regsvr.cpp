// regsvr [-u] LIBRARY: loads a component library and calls its DllRegisterServer
// (or DllUnregisterServer) to write (or remove) its entries in the registry store.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using RegisterFn = std::int32_t (*)();

int usage()
{
    std::fprintf(stderr, "usage: regsvr [-u] LIBRARY\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool unregister = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-u" || arg == "/u")
            unregister = true;
        else if (path.empty() && !arg.empty())
            path = arg;
        else
            return usage();
    }
    if (path.empty())
        return usage();
    // A bare name means the file in the current folder, not a library search.
    if (path.find('/') == std::string::npos)
        path = "./" + path;

    const char *entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "regsvr: %s: no such file\n", path.c_str());
        return 1;
    }
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "regsvr: %s: cannot load: %s\n", path.c_str(), dlerror());
        return 1;
    }
    auto fn = reinterpret_cast<RegisterFn>(dlsym(lib, entry));
    if (!fn) {
        std::fprintf(stderr, "regsvr: %s: no %s entry point\n", path.c_str(), entry);
        return 1;
    }
    // The library stays loaded until exit: what it keeps in statics (the registry
    // store's connection) is torn down by the process, not by an early unload.
    std::int32_t hr = fn();
    if (hr < 0) {
        std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X\n", entry, path.c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("regsvr: %s in %s succeeded\n", entry, path.c_str());
    return 0;
}
