#!/usr/bin/env bash
# A private one-node Slurm cluster for tests, run as root without systemd:
#
#   bash scripts/slurm_one_node.sh start DIR   # DIR must not exist yet; prints the SLURM_CONF line
#   bash scripts/slurm_one_node.sh stop DIR    # cancels its jobs, stops its daemons by their PIDs
#
# Everything lives in DIR: the munge key, socket, seed and PID file, the Slurm configuration, state,
# spool, PID and log files. A fresh DIR every time: state left behind by a killed cluster made the
# next start hang. Every Slurm command honours SLURM_CONF, and jobs inherit it, so commands meant
# for this cluster run with SLURM_CONF=DIR/slurm.conf. The daemons listen on the loopback ports
# 6817 and 6818: only one such cluster can run at a time.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2
sbin() { # daemons live in /usr/sbin, which a non-login PATH may lack
  if command -v "$1" >/dev/null 2>&1; then command -v "$1"; else echo "/usr/sbin/$1"; fi
}

# Waits up to $2 tenths of a second for process $1 to end; status 1 if it is still there.
wait_gone() {
  local pid=$1 tenths=$2
  while [ "$tenths" -gt 0 ]; do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  ! kill -0 "$pid" 2>/dev/null
}

# Ends the process of PID file $1: TERM, then KILL when it does not go within 10 s.
stop_pidfile() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  case "$pid" in '' | *[!0-9]*) return 0 ;; esac
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait_gone "$pid" 100 || kill -KILL "$pid" 2>/dev/null || true
  wait_gone "$pid" 50 || true
}

# PIDs of the slurmstepd processes of this cluster: recognised by the configuration path in
# their environment, never by their name alone (another cluster's steps may run too).
stepds() {
  local conf=$1 p comm
  for p in /proc/[0-9]*; do
    # read, not cat: one fork per process of the machine is slow on a loaded machine
    comm=""
    read -r comm <"$p/comm" 2>/dev/null || true
    [ "$comm" = slurmstepd ] || continue
    if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "SLURM_CONF=$conf"; then
      echo "${p#/proc/}"
    fi
  done
}

start() {
  if [ -e "$dir" ]; then
    echo "$dir exists already: a cluster needs a fresh directory" >&2
    exit 1
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  mkdir -p "$dir/state" "$dir/spool"
  local conf="$dir/slurm.conf"

  # munged refuses a socket directory it does not trust; --force accepts the temporary one.
  "$(sbin mungekey)" -c -k "$dir/munge.key"
  "$(sbin munged)" -F --force -S "$dir/munge.socket" --key-file="$dir/munge.key" \
    --pid-file="$dir/munged.pid" --seed-file="$dir/munge.seed" --log-file="$dir/munged.log" \
    --origin=127.0.0.1 </dev/null >"$dir/munged.out" 2>&1 &
  echo $! >"$dir/munged.pidfile"
  for _ in $(seq 100); do
    [ -S "$dir/munge.socket" ] && break
    sleep 0.1
  done
  [ -S "$dir/munge.socket" ] || {
    echo "munged did not start:" >&2
    cat "$dir/munged.out" "$dir/munged.log" >&2 2>/dev/null || true
    exit 1
  }

  local cpus mem
  cpus=$(nproc)
  # Memory the node offers to jobs: 80 % of the machine, so that slurmd never finds less than
  # configured and drains the node.
  mem=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.8 }' /proc/meminfo)
  cat >"$conf" <<CONF
ClusterName=torusmc-test
SlurmctldHost=localhost
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SchedulerParameters=batch_sched_delay=0
NodeName=localhost CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$conf"
  "$(sbin slurmctld)" -D </dev/null >"$dir/slurmctld.out" 2>&1 &
  echo $! >"$dir/slurmctld.pidfile"
  "$(sbin slurmd)" -D -N localhost </dev/null >"$dir/slurmd.out" 2>&1 &
  echo $! >"$dir/slurmd.pidfile"

  local state=""
  for _ in $(seq 300); do
    state=$(sinfo -h -N -o %t 2>/dev/null | head -n1 || true)
    [ "$state" = idle ] && break
    sleep 0.1
  done
  if [ "$state" != idle ]; then
    echo "the node did not become idle (state '$state'); logs in $dir" >&2
    tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 2>/dev/null || true
    exit 1
  fi
  echo "SLURM_CONF=$conf"
}

stop() {
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  local conf="$dir/slurm.conf" pid
  export SLURM_CONF="$conf"
  if [ -f "$dir/slurmctld.pidfile" ] && kill -0 "$(cat "$dir/slurmctld.pidfile")" 2>/dev/null; then
    # Jobs still running would go on after the daemons; end them first.
    scancel --quiet --full --user=root 2>/dev/null || true
    scontrol shutdown >/dev/null 2>&1 || true
  fi
  for d in slurmctld slurmd; do
    [ -f "$dir/$d.pidfile" ] || continue
    pid=$(cat "$dir/$d.pidfile")
    wait_gone "$pid" 100 || stop_pidfile "$dir/$d.pidfile"
  done
  # Job steps outlive their job by a second or two.
  for _ in $(seq 100); do
    [ -z "$(stepds "$conf")" ] && break
    sleep 0.1
  done
  for pid in $(stepds "$conf"); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  stop_pidfile "$dir/munged.pidfile"
}

case "$action" in
start) start ;;
stop) stop ;;
*) usage ;;
esac
