// What the fuzz targets share: the input handed to the code the way the program receives
// it, through a file or through standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Writes the input to a file of this process (the same path every time, rewritten) and
// returns its path.
const char* input_file(const std::uint8_t* data, std::size_t size);

// Makes the input the whole of standard input: a reader sees its bytes, then the end.
void input_as_stdin(const std::uint8_t* data, std::size_t size);

// Standard input that is at its end at once, for targets whose code asks the user a
// question that the input does not answer.
void empty_stdin();

// A path of this process's own work folder (in memory where there is one), for a target
// that needs more files than its input; the folder and all below it go when the fuzzer
// ends normally.
std::string work_path(const char* name);

// A file of the source tree (examples and fixtures), by its path below the tree's root.
const char* source_file(const char* relative);

}  // namespace fuzz
