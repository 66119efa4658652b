// The C++ half of the pelorin Python module: one run of the program in this
// process, its standard output and error caught on the way. The Python half
// (pelorin/__init__.py) builds the command line and reads the record back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/PelorinRun.h"

namespace py = pybind11;

namespace {

// Catches what the process writes to one descriptor while it lives: the bytes go
// through a pipe into text, and on to the descriptor as it was when echo is asked,
// so that a terminal sees a long run as it goes.
class CaughtOutput {
 public:
  CaughtOutput(int fd, FILE* stream, bool echo) : fd(fd), stream(stream), echo(echo) {
    std::fflush(stream);
    int ends[2];
    if (pipe(ends) != 0) return;
    saved = dup(fd);
    if (saved < 0 || dup2(ends[1], fd) < 0) {
      close(ends[0]);
      close(ends[1]);
      if (saved >= 0) close(saved);
      saved = -1;
      return;
    }
    close(ends[1]);
    readEnd = ends[0];
    pump = std::thread([this] { drain(); });
  }
  // Puts the descriptor back; text then holds everything written to it.
  void finish() {
    if (saved < 0) return;
    std::fflush(stream);
    dup2(saved, fd);  // closes the pipe's last write end: the pump sees its end
    pump.join();
    close(readEnd);
    close(saved);
    saved = -1;
  }
  ~CaughtOutput() { finish(); }
  bool caught() const { return readEnd >= 0; }
  std::string text;

 private:
  void drain() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(readEnd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.append(buffer, static_cast<size_t>(n));
      if (echo) {
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(saved, buffer + done, static_cast<size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;
          done += w;
        }
      }
    }
  }

  int fd;
  FILE* stream;
  bool echo;
  int saved = -1;
  int readEnd = -1;
  std::thread pump;
};

// The run sets the matcher's process-wide settings: one run at a time.
std::mutex runLock;

py::tuple runProgram(const std::vector<std::string>& args, bool echoOut, bool echoErr) {
  std::vector<std::string> words;
  words.push_back("pelorin");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  int status = 0;
  bool outOfMemory = false;
  std::string out, err;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(runLock);
    CaughtOutput caughtOut(1, stdout, echoOut);
    CaughtOutput caughtErr(2, stderr, echoErr);
    try {
      status = runPelorin(static_cast<int>(words.size()), argv.data());
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    caughtErr.finish();
    caughtOut.finish();
    out.swap(caughtOut.text);
    err.swap(caughtErr.text);
  }
  if (outOfMemory) throw std::bad_alloc();
  return py::make_tuple(status, py::bytes(out), py::bytes(err));
}

}  // namespace

PYBIND11_MODULE(_pelorin, m) {
  m.doc() = "One Pelorin run in this process (see the pelorin package).";
  m.def("run_program", &runProgram, py::arg("args"), py::arg("echo_stdout"), py::arg("echo_stderr"),
        "Runs pelorin with these arguments; returns (exit status, standard output, standard error) as bytes.");
}
