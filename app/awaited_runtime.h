// BEEP, which the regression program calls and which is still being built on another
// branch. It is declared weak here, in this one place, so that the program links while
// it is missing; the call goes to the runtime's routine as soon as it exists. This file
// goes away once it is in the runtime.
#pragma once

[[gnu::weak]] void basic_beep();

namespace awaited {

inline void beep() {
    if (basic_beep) basic_beep();
}

}  // namespace awaited
