#!/usr/bin/env bash
# Tells snakemake how a SLURM job stands: running, success or failed. Without it a job
# killed by SLURM (time or memory limit, node failure) would be waited for forever.
# Accounting answers first where the cluster keeps it; else the controller; a job that
# the controller no longer knows has ended, and its exit record (written by job.sh)
# says how. Only a controller that cannot be reached leaves the job "running".
set -u
job=$1
state=$(sacct -j "$job" -X -n -P -o State 2>/dev/null | head -n 1)
if [ -z "$state" ]; then
  if answer=$(scontrol show job "$job" 2>&1); then
    state=$(printf '%s\n' "$answer" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -n 1)
  elif [[ $answer == *"Invalid job id"* ]]; then
    record="logs/slurm/exit/$job"
    if [ -f "$record" ] && [ "$(cat "$record")" = 0 ]; then echo success; else echo failed; fi
    exit 0
  else
    echo running
    exit 0
  fi
fi
case "${state%% *}" in
  COMPLETED) echo success ;;
  PENDING|RUNNING|REQUEUED|REQUEUE_FED|REQUEUE_HOLD|RESIZING|SUSPENDED|CONFIGURING|COMPLETING|SIGNALING|STAGE_OUT|STOPPED)
    echo running ;;
  # FAILED, CANCELLED, TIMEOUT, OUT_OF_MEMORY, NODE_FAIL, BOOT_FAIL, DEADLINE, PREEMPTED,
  # and whatever else a job that is no longer running may end as.
  *) echo failed ;;
esac
