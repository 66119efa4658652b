/*
 * Gives each exit status its one-line meaning, in a table that other code walks with
 * kExitStatusCount.
 */
#include "cli/ExitStatus.h"

const ExitStatusMeaning kExitStatuses[] = {
    {kExitRan, "the run finished; or the usage text, --help or --version was asked for"},
    {kExitUnreadableInput, "the DV/feature file or the data file cannot be read, or its index is broken"},
    {kExitCommandLine, "a wrong command line: a bad flag or option, a wrong count of names"},
    {kExitOutputFailed, "an output file could not be created or written completely"},
    {kExitOutOfMemory, "the run needed more memory than the machine has"},
    {kExitOutputRefused, "an output name refused before anything was written"},
};
// Counted here because the header declares the array without a size, so sizeof cannot measure it
// elsewhere.
const size_t kExitStatusCount = sizeof kExitStatuses / sizeof kExitStatuses[0];
