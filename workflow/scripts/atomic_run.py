"""Runs a program so that its outputs appear under their final names only when it succeeded."""
import os
import re
import shutil
import subprocess
import tempfile


# What the programs' exit statuses mean, for the reason a failed run is given.
STATUS_MEANING = {1: "an input could not be read", 2: "a command-line error", 4: "out of memory"}


class RunFailed(RuntimeError):
    pass


def status_reason(program, status, text):
    """Why a run that ended with a non-zero status failed, in one line."""
    if status < 0:
        reason = "%s was killed by signal %d" % (program, -status)
    else:
        reason = "%s ended with status %d" % (program, status)
        if status in STATUS_MEANING:
            reason += " (%s)" % STATUS_MEANING[status]
    # The program's own message, where it gave one (it may follow progress text).
    message = re.search(r"(?:ERROR|Error|error)[:!] [^\n]*|^%s: [^\n]*" % re.escape(program), text, re.MULTILINE)
    return "%s: %s" % (reason, message.group(0).strip()) if message else reason


def run_atomically(command, outputs, stdout_name, check_stdout=None):
    """Runs command(temporary) with stdout to stdout_name, then moves every output into place.

    command: given a dict from each final name (outputs and stdout_name) to its temporary
    name, returns the argument list. The program runs in a fresh folder beside stdout_name,
    and the temporary names are the base names of the final ones: a format chosen by
    extension is unchanged, a file that names another output (a report that links the Pos
    file) names it right once both are in place, and each rename stays on one file system,
    where it is atomic. Input names given to the program must therefore be absolute.
    check_stdout: given the standard output text, raises ValueError when the run failed
    although it ended with status 0.
    On failure nothing is left under a final name; the standard output is kept as
    <stdout_name>.failed for the person who looks into it, and the reason, in one line,
    as <stdout_name>.reason for the table of all runs.
    """
    final_names = list(outputs) + [stdout_name]
    for name in final_names:
        os.makedirs(os.path.dirname(name) or ".", exist_ok=True)
        if os.path.lexists(name):
            os.remove(name)
    work = tempfile.mkdtemp(prefix=".partial-", dir=os.path.dirname(stdout_name) or ".")
    in_work = {name: os.path.join(work, os.path.basename(name)) for name in final_names}
    temporary = {name: os.path.basename(name) for name in final_names}
    if len(set(temporary.values())) != len(temporary):
        raise RunFailed("outputs with the same base name: %s" % ", ".join(final_names))
    try:
        arguments = command(temporary)
        with open(in_work[stdout_name], "wb") as stdout:
            try:
                status = subprocess.call(arguments, stdout=stdout, stderr=subprocess.STDOUT, cwd=work)
            except OSError as error:
                raise RunFailed("cannot run %s: %s" % (arguments[0], error))
        with open(in_work[stdout_name], errors="replace") as stdout:
            text = stdout.read()
        if status != 0:
            raise RunFailed(status_reason(os.path.basename(arguments[0]), status, text))
        missing = [name for name in outputs if not os.path.isfile(in_work[name])]
        if missing:
            raise RunFailed("%s did not write %s" % (arguments[0], ", ".join(missing)))
        if check_stdout:
            try:
                check_stdout(text)
            except ValueError as error:
                raise RunFailed(str(error))
        # Standard output last: its presence says that the outputs before it are whole.
        for name in final_names:
            os.replace(in_work[name], name)
        for leftover in (stdout_name + ".failed", stdout_name + ".reason"):
            if os.path.lexists(leftover):
                os.remove(leftover)
    except RunFailed as failure:
        if os.path.exists(in_work[stdout_name]):
            os.replace(in_work[stdout_name], stdout_name + ".failed")
        with open(stdout_name + ".reason", "w") as reason:
            reason.write(" ".join(str(failure).split()) + "\n")
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
