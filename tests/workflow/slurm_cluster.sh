# A one-node SLURM cluster of its own, for tests: sourced, then
#   slurm_cluster_start FOLDER   starts munged, slurmctld and slurmd in FOLDER, exports
#                                SLURM_CONF and waits for the node to be idle
#   slurm_cluster_stop           stops the daemons it started, by their PIDs
# Nothing is taken from /etc: its own munge key, socket and PID file, its own
# slurm.conf on free ports, so that it runs beside any other cluster on the machine and
# in a container without systemd. The caller sets a trap that calls slurm_cluster_stop.
slurm_cluster_pids=()

# A TCP port that nothing listens on now.
slurm_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

slurm_cluster_start() {
  local dir=$1 node node_line port1 port2
  mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
  chmod 700 "$dir/munge"
  # A key of our own: munged refuses one that others may read.
  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
  munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" 2>"$dir/munge/start.log" || return 1
  slurm_cluster_pids+=("$(cat "$dir/munge/munged.pid")")

  node=$(hostname -s)
  # The node as slurmd sees it (CPUs, memory), less its UpTime line.
  node_line=$(slurmd -C | head -n 1)
  port1=$(slurm_free_port)
  port2=$(slurm_free_port)
  while [ "$port2" = "$port1" ]; do port2=$(slurm_free_port); done
  cat >"$dir/slurm.conf" <<CONF
ClusterName=pelorintest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port1
SlurmdPort=$port2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=500
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherParams=OverMemoryKill
JobAcctGatherFrequency=1
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
MessageTimeout=5
KillWait=2
InactiveLimit=0
MinJobAge=300
$node_line NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
  slurm_cluster_conf="$dir/slurm.conf"
  export SLURM_CONF="$slurm_cluster_conf"
  slurmctld -f "$SLURM_CONF" -i || return 1
  slurmd -f "$SLURM_CONF" || return 1
  local _
  for _ in $(seq 100); do
    [ -f "$dir/slurmctld.pid" ] && [ -f "$dir/slurmd.pid" ] && break
    sleep 0.05
  done
  slurm_cluster_pids+=("$(cat "$dir/slurmctld.pid")" "$(cat "$dir/slurmd.pid")")
  slurm_cluster_watch "$$" "$dir/watcher.pid"
  for _ in $(seq 200); do
    [ "$(sinfo -h -n "$node" -o %t 2>/dev/null)" = idle ] && return 0
    sleep 0.05
  done
  echo "the test cluster's node did not become idle: $(sinfo -h -o %t 2>&1)"
  return 1
}

# The PIDs of this cluster's job processes and their slurmstepd, which outlive a stopped
# slurmd: told from other clusters' by the SLURM_CONF in their environment.
slurm_cluster_steps() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$environ" | grep -qxF "SLURM_CONF=$slurm_cluster_conf"; } 2>/dev/null || continue
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = slurmstepd ] ||
        { tr '\0' '\n' <"$environ" | grep -q '^SLURM_JOB_ID='; } 2>/dev/null; then
      echo "$pid"
    fi
  done
}

slurm_cluster_stop() {
  local pid _ steps
  [ "${#slurm_cluster_pids[@]}" -gt 0 ] || return 0
  # Jobs first, while the daemons can still end them.
  SLURM_CONF=$slurm_cluster_conf scancel --user="$(id -un)" 2>/dev/null || true
  for _ in $(seq 60); do
    [ -z "$(SLURM_CONF=$slurm_cluster_conf squeue -h -o %i 2>/dev/null)" ] && break
    sleep 0.05
  done
  steps=$(slurm_cluster_steps)
  for pid in "${slurm_cluster_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${slurm_cluster_pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done
  for pid in $steps $(slurm_cluster_steps); do kill -9 "$pid" 2>/dev/null || true; done
  [ -z "${slurm_cluster_watcher:-}" ] || kill "$slurm_cluster_watcher" 2>/dev/null || true
  slurm_cluster_pids=()
}

# A watcher outside the caller's process tree, which stops the cluster if the caller is
# killed without running its trap (a test timeout sends SIGKILL): the daemons, then every
# process that has this cluster's SLURM_CONF in its environment (the jobs, and what the
# caller started with it exported, such as a snakemake that would wait for ever).
slurm_cluster_watch() {
  local caller=$1 watcher_pid_file=$2
  (
    setsid bash -c '
      caller=$1; conf=$3; echo $$ >"$2"; shift 3
      while kill -0 "$caller" 2>/dev/null; do sleep 1; done
      for pid; do kill -9 "$pid" 2>/dev/null; done
      for _ in 1 2; do
        for environ in /proc/[0-9]*/environ; do
          pid=${environ#/proc/}; pid=${pid%/environ}
          [ "$pid" != $$ ] || continue
          { tr "\0" "\n" <"$environ" | grep -qxF "SLURM_CONF=$conf"; } 2>/dev/null && kill -9 "$pid" 2>/dev/null
        done
      done' watcher "$caller" "$watcher_pid_file" "$slurm_cluster_conf" "${slurm_cluster_pids[@]}" </dev/null >/dev/null 2>&1 &
  )
  for _ in $(seq 100); do [ -s "$watcher_pid_file" ] && break; sleep 0.02; done
  slurm_cluster_watcher=$(cat "$watcher_pid_file")
}
