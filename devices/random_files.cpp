// RANDOM and BINARY records and FIELD. Placeholder until the random-file statements
// are built: no FIELD statement exists yet, so no string is ever bound to a record
// buffer, and a string's binding is always null when these are reached.
#include "devices/random_files.h"

#include "core/strings.h"

void file_unbind_field_string(BasicString* s) {
    s->field_binding = nullptr;
}

void file_write_back_field_string(BasicString*) {}
