// Serial speeds without a rate constant, through the kernel's termios2 interface
// (BOTHER with the speed itself). Kept apart: the kernel's <asm/termbits.h> defines
// the same names as the C library's <termios.h> and cannot share a file with it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/platform.h"

bool plat_serial_set_odd_speed(int fd, int32_t speed) {
    if (speed <= 0) return false;
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(speed);
    t.c_ospeed = static_cast<speed_t>(speed);
    return ioctl(fd, TCSETS2, &t) == 0;
}
