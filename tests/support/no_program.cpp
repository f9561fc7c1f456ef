// Unit tests run no compiled program: the runtime's entry into it does nothing.
#include <cstdint>

void app_main(int32_t) {}
