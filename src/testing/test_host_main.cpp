/*
 * Entry point: initializes HTTP globally, then hands every command-line argument to run_test_host.
 */
#include <string>
#include <vector>

#include "platform/https_client.h"
#include "testing/test_host.h"

int main(int argc, char** argv) {
  velmar::http_global_init();
  return velmar::run_test_host(std::vector<std::string>(argv, argv + argc));
}
