// Reads a command line of the given options before four file names, as the
// driver does, into fresh settings: for tests of one long option's values.
#ifndef PELORIN_TESTS_READOPTIONS_H
#define PELORIN_TESTS_READOPTIONS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"

inline FlagOutcome readOptionsBeforeNames(std::vector<const char*> args, RunOptions& options, std::string& problem) {
  args.insert(args.begin(), "pelorin");
  for (const char* name : {"a", "b", "c", "d"}) args.push_back(name);
  cPersistPep store;
  return readFlags(static_cast<int>(args.size()), args.data(), store, options, problem);
}

// The options as one text, for the trace of a failed case.
inline std::string optionsText(const std::vector<const char*>& args) {
  std::string text = args.empty() ? "no option" : "";
  for (const char* a : args) text += (text.empty() ? "" : " ") + std::string(a);
  return text;
}

// Each case's options must give its problem (empty: the run goes on), and
// without a problem its value in the field the option sets.
template <class Case, class Value>
void expectOptionValues(const std::vector<Case>& cases, Value RunOptions::*field) {
  for (const Case& c : cases) {
    SCOPED_TRACE(optionsText(c.args));
    RunOptions options;
    std::string problem;
    const FlagOutcome outcome = readOptionsBeforeNames(c.args, options, problem);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(outcome, *c.problem ? FlagOutcome::UnknownOption : FlagOutcome::Run);
    if (!*c.problem) {
      EXPECT_EQ(options.*field, c.value);
    }
  }
}

#endif
