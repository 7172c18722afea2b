/*
 * Hands the command line to the window shell and returns its status.
 */
#include "lib/shell.hpp"

int main(int argc, char** argv) { return vzl::shell::run(argc, argv); }
