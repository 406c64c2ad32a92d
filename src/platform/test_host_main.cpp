/*
 * Passes every argument, the program name first, to run_test_host and returns its result.
 */
#include <string>
#include <vector>

#include "platform/test_host.h"

int main(int argc, char** argv) { return velmar::run_test_host(std::vector<std::string>(argv, argv + argc)); }
