// CHAIN: ending this program and starting another one that takes over the screen
// (mode, pages with their contents and state, font, destination and display pages,
// palette) and the folder to work in. The hand-over travels in a chain file
// "chainNNN.tmp" whose name follows a fixed tag at the end of the target's command
// line; the target calls rt_receive_chain first thing, which rebuilds the screen,
// deletes the file and takes the tag off COMMAND$.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BasicString;
struct ImageRecord;

// The tag before the chain file's name on the target's command line.
constexpr char kChainTag[] = "(unique-tag:=/@*$+-)";
// The size of one page record in the chain file.
constexpr size_t CHAIN_RECORD_SIZE = 176;
// The longest folder text a chain file may carry.
constexpr int32_t CHAIN_MAX_DIRECTORY = 4095;

// The names CHAIN forms from a target: the executable name (possibly followed by
// arguments), the source name, and the target folder (ending in '/'); whether that
// folder came from the target (else it is `current_directory`).
struct ChainNames {
    std::string executable;
    std::string source;
    std::string directory;
    bool directory_from_target;
};
ChainNames rt_chain_names(const std::string& target, const std::string& current_directory);

// The chain file's number for a TIMER(0.001) reading: 100 to 998.
int32_t rt_chain_file_number(double timer_value);

// CHAIN target: returns only after raising an error (53 when nothing started).
void basic_chain(BasicString* target);
// Called once by a compiled program at its start; nothing unless COMMAND$ ends with
// the tag and a chain file name.
void rt_receive_chain();

// The screen state at the current position of an open BINARY file.
void rt_write_chain_screen(int32_t file_number);
void rt_read_chain_screen(int32_t file_number);

// Reads a whole chain file by name (format word, folder, screen state, end word),
// closes it and deletes it whatever happened. True when it was read without error;
// *directory is the folder it names.
bool rt_read_chain_file(const char* name, std::string* directory);

// A page record in the chain file's layout (little-endian, fixed offsets; the
// references are written as 0).
void rt_encode_chain_record(const ImageRecord& page, uint8_t out[CHAIN_RECORD_SIZE]);
