/*
 * Checks the names of a run by looking at the file system without changing it. checkRunNames looks
 * for misplaced flags and then for unreadable inputs; the two output checks list pairs of names
 * that must differ, and refuseClash asks sameFile about them in order, stopping at the first
 * clash. kExitRan means no objection; any other status comes with message filled for the caller.
 */
#include "cli/RunFileChecks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/OutputFormat.h"
#include "MSReader.h"

namespace {

struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;  // empty for an existing file
};

FileIdentity identify(const char* name) {
  FileIdentity id;
  struct stat st;
  if (stat(name, &st) == 0) {
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
  }
  std::string path(name);
  size_t slash = path.find_last_of('/');
  // "out.ms2" gives ".", "/out.ms2" gives "/" and "runs/out.ms2" gives "runs". Without the middle
  // case the folder would be an empty name, which stat cannot find.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  id.leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name ending in a slash has no leaf and stays unknown; otherwise "a.ms2/" would get the same
  // identity as an existing file a.ms2.
  if (!id.leaf.empty() && stat(folder.c_str(), &st) == 0) {
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  return id;
}

// Why the file cannot be read, or empty when it can as far as can be told
// without reading what a run would read.
std::string whyUnreadable(const char* name, bool dataFile) {
  struct stat st;
  if (stat(name, &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "";  // a pipe or a device: opened by the run itself
  // stat needs no right to read the file itself, so it takes an open to show whether this process
  // may read it.
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return std::strerror(errno);
  std::fclose(f);
  if (!dataFile) return "";
  if (st.st_size == 0) return "it is empty";
  MSReader reader;
  if (reader.checkFileFormat(name) == unknownFormat)
    return "it is not a scan file of a kind read here (ms2, bms2, cms2, mzXML, mzData or mzML, plain or gzip)";
  return "";
}

ExitStatus inputProblem(const char* name, const char* what, bool dataFile, std::string& message) {
  const std::string why = whyUnreadable(name, dataFile);
  if (why.empty()) return kExitRan;
  message = std::string("Error: ") + what + " " + name + " cannot be read: " + why + ".";
  return kExitUnreadableInput;
}

bool looksLikeAFlag(const char* name, bool output) {
  struct stat st;
  // A lone "-" is not a flag. lstat does not follow links, so a dangling link with a dash in front
  // still counts as an existing name.
  if (name[0] != '-' || name[1] == '\0' || lstat(name, &st) == 0) return false;
  // A new output may begin with a dash when its ending is a writable format: "-a.ms2" passes,
  // "--hires" does not.
  return !output || !isWritableOutputFormat(getFileFormat(name));
}

// An output name and a file it must not be; label names the output in the message.
struct NamePair {
  const char* output;
  const char* label;
  const char* other;
  const char* what;
};

template <size_t N>
ExitStatus refuseClash(const NamePair (&pairs)[N], std::string& message) {
  for (const NamePair& p : pairs) {
    if (!sameFile(p.output, p.other)) continue;
    message = std::string("Output file (") + p.label + ") " + p.output + " is the same file as " + p.what +
              ". Choose a different name.";
    return kExitOutputRefused;
  }
  message.clear();
  return kExitRan;
}

}  // namespace

bool sameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  // Equal text settles it even where identify would learn nothing, as for a new file in a folder
  // that does not exist.
  if (std::strcmp(a, b) == 0) return true;
  FileIdentity x = identify(a), y = identify(b);
  // The leaf keeps an existing folder "runs" apart from a new "runs/out.ms2", since both carry the
  // device and inode of runs.
  return x.known && y.known && x.device == y.device && x.inode == y.inode && x.leaf == y.leaf;
}

ExitStatus checkRunNames(const char* dvFile, const char* dataFile, const char* posFile, const char* negFile,
                         std::string& message) {
  message.clear();
  const struct {
    const char* name;
    const char* what;
    bool output;
  } names[] = {{dvFile, "the DV file", false},
               {dataFile, "the data file", false},
               {posFile, "the Pos file", true},
               {negFile, "the Neg file", true}};
  // Flags come first because one placed after the names shifts them: with "a.dv b.ms2 p.ms2 n.ms2
  // --hires" the last four arguments begin at b.ms2, and an error about reading files would hide
  // the cause.
  for (const auto& n : names) {
    if (!looksLikeAFlag(n.name, n.output)) continue;
    message = std::string("Error: ") + n.name + " is taken as " + n.what +
              ": the last four arguments are always the DV file, the data file, the Pos file and the Neg file, " +
              "so every flag comes before them.";
    return kExitCommandLine;
  }
  const ExitStatus dv = inputProblem(dvFile, "the DV file", false, message);
  if (dv != kExitRan) return dv;
  return inputProblem(dataFile, "the data file", true, message);
}

ExitStatus checkOutputNames(const char* dataFile, const char* posFile, const char* negFile, const char* dvFile,
                            std::string& message) {
  const NamePair pairs[] = {
      {posFile, "pos set", dataFile, "the data file"}, {posFile, "pos set", dvFile, "the DV file"},
      {negFile, "neg set", dataFile, "the data file"}, {negFile, "neg set", dvFile, "the DV file"},
      {posFile, "pos set", negFile, "the Neg file"},
  };
  return refuseClash(pairs, message);
}

ExitStatus checkSideOutputNames(const RunOptions& options, const char* dataFile, const char* posFile,
                                const char* negFile, const char* dvFile, std::string& message) {
  // An option not given becomes null, which sameFile matches with nothing. As empty strings, two
  // absent options would have equal text and be refused.
  const char* report = options.reportFile.empty() ? nullptr : options.reportFile.c_str();
  const char* table = options.assignmentsFile.empty() ? nullptr : options.assignmentsFile.c_str();
  const NamePair pairs[] = {
      {report, "report", dataFile, "the data file"},     {report, "report", dvFile, "the DV file"},
      {report, "report", posFile, "the Pos file"},       {report, "report", negFile, "the Neg file"},
      {table, "assignments", dataFile, "the data file"}, {table, "assignments", dvFile, "the DV file"},
      {table, "assignments", posFile, "the Pos file"},   {table, "assignments", negFile, "the Neg file"},
      {report, "report", table, "the assignments file"},
  };
  return refuseClash(pairs, message);
}
