"""The job of the features, pelorin or summary rule, run by Snakemake's script directive.

A script job, not a run block: Snakemake runs a run block in a second Snakemake process
that decides again whether the job is needed, and for a job forced with -R or --forcerun
it decides that it is not, so the program was never called."""
import os
import sys

# Snakemake runs a copy of this script from elsewhere; its helpers are beside the original.
sys.path.insert(0, snakemake.scriptdir)  # noqa: F821 (given by Snakemake's script directive)
from atomic_run import RunFailed, run_atomically  # noqa: E402
from pelorin_summary import check_finder, check_run  # noqa: E402
from programs import FINDER_BUILDS, PELORIN_BUILDS, find_program  # noqa: E402
from run_table import write_summary  # noqa: E402


def features(job):
    finder = find_program(job.config.get("pelorin_features"), "pelorin-features", FINDER_BUILDS)
    if finder is None:
        raise RunFailed("pelorin-features not found: put it on PATH, build it, or set pelorin_features")
    run_atomically(
        lambda temporary: [finder] + list(job.params.options)
        + ["--threads", str(job.threads), os.path.abspath(job.input.data), temporary[job.output.dv]],
        [job.output.dv], job.output.stdout, check_stdout=check_finder)


def pelorin(job):
    program = find_program(job.config.get("pelorin"), "pelorin", PELORIN_BUILDS)
    if program is None:
        raise RunFailed("pelorin not found: put it on PATH, build it, or set pelorin")
    allow_empty = str(job.config.get("allow_empty_runs", False)).lower() == "true"
    outputs = dict(job.output.items())

    def command(temporary):
        arguments = [program] + list(job.params.settings) + ["--threads", str(job.threads)]
        if "report" in outputs:
            arguments += ["--report", temporary[outputs["report"]]]
        if "assignments" in outputs:
            arguments += ["--assignments", temporary[outputs["assignments"]]]
        return arguments + [os.path.abspath(job.input.features), os.path.abspath(job.input.data),
                            temporary[outputs["pos"]], temporary[outputs["neg"]]]

    files = [name for key, name in outputs.items() if key != "stdout"]
    run_atomically(command, files, outputs["stdout"],
                   check_stdout=lambda text: check_run(text, allow_empty=allow_empty))


def summary(job):
    write_summary(job.output.table, job.output.page, job.params.runs, job.params.outputs,
                  job.params.features_stdout)


if __name__ == "__main__":
    job = snakemake  # noqa: F821 (given by Snakemake's script directive)
    try:
        {"features": features, "pelorin": pelorin, "summary": summary}[job.rule](job)
    except RunFailed as failure:
        print("Pelorin workflow: run %s failed: %s" % (job.wildcards.get("run", "?"), failure), file=sys.stderr)
        sys.exit(1)
