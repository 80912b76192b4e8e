/*
 * Hands the process arguments to zax_main, which runs the program.
 */
#include "driver/driver.h"

int main(int argc, char **argv) {
  return zax_main(argc, argv);
}
