// Stands in for the mail program in the sharing tests: writes its arguments,
// each followed by a NUL byte, to the file named by
// TOVIMAR_RECORDED_ARGUMENTS. The file appears complete or not at all.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("TOVIMAR_RECORDED_ARGUMENTS");
    if (!target || !*target) return 2;
    const std::string partial = std::string(target) + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::fwrite(argument.data(), 1, argument.size(), out);
        std::fputc('\0', out);
    }
    if (std::fclose(out) != 0) return 4;
    return std::rename(partial.c_str(), target) == 0 ? 0 : 5;
}
