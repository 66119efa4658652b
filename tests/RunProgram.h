// Runs the pelorin binary with arguments and collects its standard output and
// exit status, for tests of whole command lines.
#ifndef PELORIN_TESTS_RUNPROGRAM_H
#define PELORIN_TESTS_RUNPROGRAM_H

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

struct Result {
  std::string out;
  int status;
};

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline Result runShellCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  Result r{"", -1};
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string pelorinCommand(const std::vector<std::string>& args) {
  std::string command = quoted(PELORIN_BINARY);
  for (const std::string& a : args) command += " " + quoted(a);
  return command;
}

inline Result runPelorin(const std::vector<std::string>& args) {
  return runShellCommand(pelorinCommand(args) + " 2>/dev/null");
}

// Standard error comes with standard output, in the order the two were written;
// shellFirst runs in the same shell before it (a limit, say).
inline Result runPelorinWithStderr(const std::vector<std::string>& args, const std::string& shellFirst = "") {
  return runShellCommand(shellFirst + "exec " + pelorinCommand(args) + " 2>&1");
}

#endif
