// Program entry: start-up, option scanning and operation dispatch.
#pragma once

// zax_main runs one invocation of the program; it ends the process.
int zax_main(int argc, char **argv);
