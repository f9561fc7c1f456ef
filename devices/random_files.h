// RANDOM and BINARY records, FIELD and LOCK: what the string storage asks of them.
#pragma once

struct BasicString;

// Takes a FIELD string out of its file's FIELD list and drops its binding (called by
// bstr_free before the string goes).
void file_unbind_field_string(BasicString* s);
// Copies a FIELD string into its slice of the record buffer (after LSET and RSET).
void file_write_back_field_string(BasicString* s);
