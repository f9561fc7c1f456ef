// INPUT line editor. Placeholder until the line editor is built: no keystroke can be
// typed into a line yet, so every INPUT reads an empty line, as if Enter were pressed
// at once. The targets are cleared as the editor clears them when it starts (a string
// emptied or, fixed-length, filled with spaces; size / 8 bytes of any other target set
// to 0 unless the keep bit is set), which is also what an empty line gives them.
#include "display/input_editor.h"

#include <cstring>

#include "core/errors.h"
#include "core/number_scan.h"
#include "core/strings.h"

void basic_input(int32_t count, int32_t newline) {
    if (rt_error_pending()) return;
    if (count < 1) return;
    if (count > INPUT_TARGET_MAX) count = INPUT_TARGET_MAX;
    for (int32_t k = 1; k <= count; ++k) {
        TypeWord type = input_targets.type[k];
        void* address = input_targets.address[k];
        if (!address) continue;
        if (type & TYPE_STRING) {
            bstr_assign(static_cast<BasicString*>(address), bstr_new(0, 1));
        } else if (!(type & TYPE_KEEP)) {
            memset(address, 0, (type & TYPE_SIZE_MASK) / 8);
        }
    }
}
