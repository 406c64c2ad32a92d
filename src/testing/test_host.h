// crm-test-host: runs the real command table on a real data directory behind
// a loopback HTTP bridge instead of the window. Built for tests only.
#pragma once

#include <string>
#include <vector>

namespace velmar {

// Parses the command line, runs setup, listens on 127.0.0.1 with a
// system-chosen port, prints "listening http://127.0.0.1:PORT" and serves
// until killed. Returns the process exit status.
int run_test_host(const std::vector<std::string>& argv);

}  // namespace velmar
