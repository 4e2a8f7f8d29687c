// Writes the example field and piece files into a directory: make_examples OUTPUT_DIR.

#include "example_puzzles.h"

#include "core/field/file_io.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples OUTPUT_DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const kv::examples::ExampleFile& file : kv::examples::ExampleFiles()) {
        const std::filesystem::path path = dir / file.name;
        // Each file is replaced whole or not at all: a failed run leaves the old example.
        std::string error;
        const std::string_view bytes(
            reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
        if (!kv::ReplaceFile(path.string(), bytes, error)) {
            std::fprintf(stderr, "make_examples: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", path.string().c_str());
    }
    return 0;
}
