#!/usr/bin/env bash
# The batch script of every job: runs Snakemake's job script, then leaves its exit status
# in logs/slurm/exit/<job id>. The controller forgets a job some minutes after it ended
# (MinJobAge), and a cluster without accounting then cannot tell how it ended; the
# status script reads this record instead.
record=logs/slurm/exit/${SLURM_JOB_ID:-unknown}
# A record of an earlier job with the same id (ids start again on a rebuilt cluster).
rm -f "$record"
# A handler, not an ignored signal: the job's programs must still die of SIGTERM when the
# job is cancelled, while this script lives to record their status.
trap ':' TERM
"$1"
status=$?
mkdir -p "${record%/*}"
echo "$status" >"$record.partial" && mv "$record.partial" "$record"
exit "$status"
