// Shell commands and program launching: COMMAND$, the probe of the command
// interpreter, the interpreter's built-in words and SHELL's six forms.
//
// A command is first started as a program or document, then handed to the command
// interpreter (/bin/sh -c) for built-in words and anything that could not be
// started. Waiting forms block the program thread in bounded steps while
// shell_active tells the housekeeping thread to idle; a stop of the runtime ends the
// wait without waiting for the child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BasicString;

// COMMAND$: a new temporary copy of the command line.
BasicString* basic_command_str();

// 1 when the command interpreter runs (probed once with /bin/sh -c true), else 0.
int32_t sys_probe_cmd_exe();
// 1 when the word, upper-cased, is one of the interpreter's 46 built-in words.
int32_t sys_is_shell_builtin(const BasicString* word);
bool sys_is_shell_builtin_text(const uint8_t* text, size_t length);

// SHELL [command], visible, waiting; `command_given` 0 for the bare statement.
void basic_shell(BasicString* command, int32_t command_given);
// SHELL(command), visible, waiting: the child's exit code (1 when nothing started).
int64_t basic_shell_fn(BasicString* command);
// The hidden forms: flags bit 0 the no-wait option too, bit 1 a command was given.
void sys_run_shell_hidden(BasicString* command, int32_t flags);
int64_t sys_run_shell_hidden_fn(BasicString* command);
// Without waiting: flags bit 0 the hidden option too, bit 1 a command was given.
void sys_run_shell_nowait(BasicString* command, int32_t flags);
void sys_run_shell_hidden_nowait(BasicString* command, int32_t flags);

// Runs a program from its words (words[0] a path), visible, and waits for it as
// SHELL does. Its exit code, or -1 when it could not be started.
int32_t sys_run_program_waiting(const std::vector<std::string>& words);
