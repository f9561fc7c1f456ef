// The string keywords of the dialect and the six string comparisons.
//
// Every string result is a temporary. UCASE$, LCASE$, LEFT$, RIGHT$, the MID$
// function, LTRIM$ and RTRIM$ return their argument itself when nothing changes, or
// edit a writable temporary in place and return it (still registered); otherwise they
// return a new temporary and free a temporary argument. INSTR, LSET, RSET, the MID$
// statement, ASC, LEN and the comparisons only read and free nothing. Lengths and
// positions are 1-based signed 32-bit values; truth values are -1 and 0.
#pragma once

#include <cstdint>

#include "core/strings.h"

BasicString* basic_ucase_str(BasicString* s);
BasicString* basic_lcase_str(BasicString* s);
BasicString* basic_chr_str(int32_t code);
BasicString* basic_varptr_str(uint8_t type, uint16_t offset);
BasicString* basic_left_str(BasicString* s, int32_t count);
BasicString* basic_right_str(BasicString* s, int32_t count);
BasicString* basic_mid_str_fn(BasicString* s, int32_t start, int32_t length, int32_t length_given);
void basic_mid_str(BasicString* destination, int32_t start, int32_t length, BasicString* source,
                   int32_t length_given);
BasicString* basic_ltrim_str(BasicString* s);
BasicString* basic_rtrim_str(BasicString* s);
BasicString* basic_space_str(int32_t count);
BasicString* basic_string_str(int32_t count, int32_t code);
int32_t basic_instr(int32_t start, BasicString* text, BasicString* pattern, int32_t start_given);
void basic_lset(BasicString* destination, BasicString* source);
void basic_rset(BasicString* destination, BasicString* source);
int32_t basic_asc(BasicString* s);
int32_t basic_asc_at(BasicString* s, int32_t position);
int32_t basic_len(BasicString* s);

int32_t bstr_equal(BasicString* a, BasicString* b);
int32_t bstr_not_equal(BasicString* a, BasicString* b);
int32_t bstr_greater(BasicString* a, BasicString* b);
int32_t bstr_less(BasicString* a, BasicString* b);
int32_t bstr_greater_equal(BasicString* a, BasicString* b);
int32_t bstr_less_equal(BasicString* a, BasicString* b);
