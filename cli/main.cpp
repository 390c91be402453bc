#include "cli/driver.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
    vemo::posix_platform host;
    vemo::set_platform(host);
    return vemo::run_vemo(argc, argv);
}
