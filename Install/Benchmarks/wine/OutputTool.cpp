// Stands in for net in the benchmark: writes BENCHMARK_OUTPUT_MB megabytes
// (1 when unset) of 100-byte lines to its standard output, then ends.
#include <windows.h>

#include <cstdlib>
#include <string>

int main() {
    const char* megabytes = std::getenv("BENCHMARK_OUTPUT_MB");
    const unsigned long total = (megabytes ? std::strtoul(megabytes, nullptr, 10) : 1UL) * 1048576UL;
    const std::string line = std::string(98, 'x') + "\r\n";
    std::string chunk;
    while (chunk.size() + line.size() <= 65536) chunk += line;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    for (unsigned long sent = 0; sent < total; sent += static_cast<unsigned long>(chunk.size()))
        if (!WriteFile(output, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr)) return 1;
    return 0;
}
