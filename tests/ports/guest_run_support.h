#pragma once
// Runs the mirvo program on one of the port guests (a system ROM from guests/) in a scratch
// folder, optionally with a host-side client started beside it, and collects what came out.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace guest_run {

struct result_t {
  int status = -1;     // the program's exit status
  std::string out;     // what the guest wrote on port E9h
  std::string log;     // the log file
  std::string client;  // the client's standard output
};

using test_support::have_tool;

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int free_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// Runs the program with the configuration `config` in `dir`. `client`, when not empty, is a
// shell command run in `dir` while the program runs, its standard input from the file
// "client.in" (`client_input`) and its output collected. Every wait is bounded.
inline result_t run_config(const test_support::scratch_dir_t &dir, const std::string &config,
                           const std::string &client = "", const std::string &client_input = "") {
  test_support::write_file(dir.file("mirvorc"), config);
  test_support::write_file(dir.file("client.in"), client_input);
  std::string cmd = "cd '" + dir.path() +
                    "' && { timeout 60 '" MIRVO_BINARY_DIR
                    "/mirvo' -q -f mirvorc < /dev/null > out.txt 2> err.txt & pid=$!; ";
  if (!client.empty()) cmd += "timeout 60 " + client + " < client.in > client.out 2>&1; ";
  cmd += "wait $pid; echo $? > status; }";
  std::system(cmd.c_str());
  result_t r;
  r.status = std::atoi(test_support::read_file(dir.file("status")).c_str());
  std::string out = test_support::read_file(dir.file("out.txt"));
  // The banner ends with a line of '='; what follows is the guest's.
  size_t banner = out.rfind("====\n");
  r.out = banner == std::string::npos ? out : out.substr(banner + 5);
  r.log = test_support::read_file(dir.file("run.log"));
  r.client = test_support::read_file(dir.file("client.out"));
  return r;
}

// Runs guests/`rom`.bin as the system ROM with the configuration lines `devices`.
inline result_t run(const test_support::scratch_dir_t &dir, const std::string &rom,
                    const std::string &devices, const std::string &client = "",
                    const std::string &client_input = "") {
  return run_config(dir,
                    "megs: 16\n"
                    "romimage: file=" MIRVO_BINARY_DIR "/guests/" +
                        rom +
                        ".bin\n"
                        "vgaromimage: file=" MIRVO_SEABIOS_DIR
                        "/vgabios-stdvga.bin\n"
                        "display_library: nogui\n"
                        "log: run.log\n"
                        "port_e9_hack: enabled=1\n"
                        "cpu: ips=50000000\n" +
                        devices,
                    client, client_input);
}

using test_support::complaints;

}  // namespace guest_run
