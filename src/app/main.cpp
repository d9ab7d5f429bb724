// Program entry: everything happens in the driver.
#include "app/driver.h"

int main(int argc, char** argv) { return drel::runDriver(argc, argv); }
