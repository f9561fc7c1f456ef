// The process entry of every compiled program: the static initialisers, then rt_main.
#include "core/startup.h"

int main(int argc, char** argv) {
    rt_init_event_tables();
    rt_init_runtime_tables();
    rt_main(argc, argv);
}
