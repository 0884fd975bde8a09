/*
 * Starts the built standin program with posix_spawn, its standard output redirected into a pipe,
 * and reads the pipe line by line. Asking for port 0 means the test learns the port only from the
 * base address the program prints. One request is then made and matched to its verbose log line.
 * Finally SIGTERM is sent, and the test reaps the child and checks its exit status.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/built_program.h"

namespace {

// fclose also closes the pipe's read descriptor that fdopen wrapped.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads up to a line feed or end of file and drops the line feed. A child that exits before
// printing gives an empty line, which fails the base check.
std::string read_line(std::FILE* from) {
  std::string line;
  for (int c; (c = std::fgetc(from)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

// The program prints its base address first, logs a request a line with --verbose, and ends
// cleanly on SIGTERM.
TEST(StandinProgram, PrintsItsBaseServesAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes stdout, and both original pipe descriptors are
  // closed. stdout is then the only writer the child holds.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = quelmarv::testing::built_program(QUELMARV_STANDIN_PROGRAM);
  // argv entries must be mutable char*, so they point into local strings that outlive the spawn.
  std::string port_flag = "--port", port = "0", verbose = "--verbose";
  char* argv[] = {program.data(), port_flag.data(), port.data(), verbose.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  const std::unique_ptr<std::FILE, FileCloser> output(::fdopen(out[0], "r"));
  // The read end is wrapped before this assertion, so it is closed whichever way the test goes.
  ASSERT_EQ(spawned, 0);

  const std::string base = read_line(output.get());
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  // Requests are made only when the base parsed, so a bad first line fails one expectation instead
  // of sending a request to garbage.
  if (base.starts_with("http://127.0.0.1:")) {
    httplib::Client client(base);
    auto res = client.Get("/u/demo");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // With --verbose each request logs one line: method, path, whether a cookie came, and the
    // status.
    EXPECT_EQ(read_line(output.get()), "GET /u/demo cookie:no 200");
  }

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  // waitpid both reaps the child and confirms that the pid is the one that ended.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
