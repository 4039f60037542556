// A stand-in maintenance tool for Windows: it appends its command line to
// maintenancetool-calls.txt beside itself and, for --checkupdates, prints the contents of
// maintenancetool-reply.xml beside itself (nothing when there is no such file).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string besideMe(const char *name)
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    const size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "\\" + name;
}

} // namespace

int main(int argc, char *argv[])
{
    if (FILE *calls = std::fopen(besideMe("maintenancetool-calls.txt").c_str(), "a")) {
        for (int i = 1; i < argc; ++i)
            std::fprintf(calls, i > 1 ? " %s" : "%s", argv[i]);
        std::fputc('\n', calls);
        std::fclose(calls);
    }
    if (argc < 2 || std::string(argv[1]) != "--checkupdates")
        return 0;
    if (FILE *reply = std::fopen(besideMe("maintenancetool-reply.xml").c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, reply)) > 0)
            std::fwrite(buf, 1, n, stdout);
        std::fclose(reply);
    }
    return 0;
}
