#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the tests, on 127.0.0.1 only, its
# socket and log in its own directory. Run by root, the cluster is the
# postgres user's (PostgreSQL refuses to run as root).
#   pg-cluster.sh init DIR              makes the cluster in DIR/data
#   pg-cluster.sh start DIR PORT [durable]
#                                       starts it on 127.0.0.1:PORT, waits until it takes
#                                       connections; durable: with fsync (benchmarks)
#   pg-cluster.sh stop DIR              stops it at once (-m immediate: as a crash)
#   pg-cluster.sh psql DIR PORT DB SQL  runs SQL as postgres, prints the rows (-At)
# Trust authentication: the tests' cluster listens on loopback alone, for
# the length of a test run.
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
command=$1
dir=$2

as_postgres() {
  if [[ $(id -u) == 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $command in
  init)
    mkdir -p "$dir"
    chmod 755 "$dir"
    [[ $(id -u) == 0 ]] && chown postgres: "$dir"
    as_postgres "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C \
      --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    ;;
  start)
    port=$3
    # fsync off for the tests: a stop of the cluster is a crash of its
    # processes, not of the machine; what it committed stays in the page
    # cache. A benchmark of durable commits asks for a cluster set up as for
    # an office's server: every commit flushed (fsync, synchronous_commit,
    # full pages), more shared and WAL buffers than the defaults, and
    # checkpoints far enough apart that a burst of submits forces none.
    settings="-c fsync=off"
    if [[ ${4:-} == durable ]]; then
      settings="-c fsync=on -c synchronous_commit=on -c full_page_writes=on -c shared_buffers=256MB"
      settings+=" -c wal_buffers=16MB -c max_wal_size=2GB -c checkpoint_timeout=15min"
    fi
    as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/data/log" -w -t 60 -o \
      "-c listen_addresses=127.0.0.1 -p $port -k $dir/data $settings -c max_connections=300" \
      start >/dev/null || { tail -20 "$dir/data/log" >&2; exit 1; }
    ;;
  stop)
    as_postgres "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
    ;;
  psql)
    port=$3 db=$4 sql=$5
    "$bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres -d "$db" -c "$sql"
    ;;
  *)
    echo "pg-cluster.sh: unknown command $command" >&2
    exit 2
    ;;
esac
