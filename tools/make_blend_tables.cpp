// Build-time tool: makes the two blend tables by the rule in screen/blend_rule.h and
// writes them as one binary file (blend table, then alpha table) together with a
// source file that puts that file's bytes into the runtime's read-only data. The
// tables then cost nothing at run time: the first 32-bit image is as quick as any.
// Usage: make_blend_tables <output .bin> <output .cpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/blend_rule.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make_blend_tables <tables.bin> <tables.cpp>\n");
        return 2;
    }
    std::vector<uint8_t> bytes(IMG_BLEND_TABLE_BYTES + IMG_ALPHA_TABLE_BYTES);
    img_fill_blend_tables(bytes.data(), bytes.data() + IMG_BLEND_TABLE_BYTES);
    FILE* bin = fopen(argv[1], "wb");
    if (!bin || fwrite(bytes.data(), 1, bytes.size(), bin) != bytes.size() || fclose(bin) != 0) {
        fprintf(stderr, "make_blend_tables: cannot write %s\n", argv[1]);
        return 1;
    }
    std::string path = argv[1];
    if (path.find_first_of("\"\\\n") != std::string::npos) {
        fprintf(stderr, "make_blend_tables: unusable path %s\n", argv[1]);
        return 1;
    }
    FILE* source = fopen(argv[2], "w");
    if (!source) {
        fprintf(stderr, "make_blend_tables: cannot write %s\n", argv[2]);
        return 1;
    }
    // The data goes in through the assembler: a 16 MB array initialiser would take
    // the compiler minutes and gigabytes.
    fprintf(source,
            "// Made by tools/make_blend_tables at build time: the blend and alpha tables.\n"
            "#include <cstdint>\n"
            "__asm__(\".section .rodata\\n\"\n"
            "        \".balign 64\\n\"\n"
            "        \".globl img_blend_table_bytes\\n\"\n"
            "        \".type img_blend_table_bytes, @object\\n\"\n"
            "        \".size img_blend_table_bytes, %u\\n\"\n"
            "        \"img_blend_table_bytes:\\n\"\n"
            "        \".incbin \\\"%s\\\"\\n\"\n"
            "        \".previous\\n\");\n",
            static_cast<unsigned>(bytes.size()), path.c_str());
    if (fclose(source) != 0) return 1;
    return 0;
}
