// The system services behind short statements and functions: the folder statements
// (KILL, NAME, CHDIR, MKDIR, RMDIR), the environment (ENVIRON$, ENVIRON), the
// clipboard, the operating-system tag, the debug value box and four small extended
// functions.
//
// The folder statements do nothing while an error is pending; the other routines
// make no such test. File names are read with '\' as '/'.
#pragma once

#include <cstdint>

struct BasicString;

void basic_kill(BasicString* pattern);
void basic_name(BasicString* old_name, BasicString* new_name);
void basic_chdir(BasicString* path);
void basic_mkdir(BasicString* path);
void basic_rmdir(BasicString* path);

// ENVIRON$(name), ENVIRON$(n) and ENVIRON "name=value" (an empty value removes the
// variable).
BasicString* basic_environ_str(BasicString* name);
BasicString* basic_environ_str_n(int32_t n);
void basic_environ(BasicString* entry);

// The extended clipboard statement and function.
void sys_set_clipboard_text(BasicString* text);
BasicString* sys_get_clipboard_text();

// The extended operating-system function: "[LINUX][64BIT]" as a read-only string.
BasicString* sys_get_os_tag();

// A system-modal box captioned "showvalue" with STR$ of the value.
void sys_show_value_box(int64_t value);

int64_t sys_constant_next(int64_t n);
int32_t sys_constant_zero_1();
int32_t sys_constant_zero_2();
// The pending error while one is pending; error 5 for an option mask of 0 or 3;
// otherwise the full-screen mode.
int32_t disp_get_full_screen_mode_fn(int32_t option_mask);
