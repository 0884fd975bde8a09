/*
 * Hands the command line to run_program and returns its result.
 */
#include "app/program.h"

int main(int argc, char** argv) {
  return quelmarv::run_program(argc, argv);
}
