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
    # cache. A benchmark of durable commits asks for fsync.
    fsync=off
    [[ ${4:-} == durable ]] && fsync=on
    as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/data/log" -w -t 60 -o \
      "-c listen_addresses=127.0.0.1 -p $port -k $dir/data -c fsync=$fsync -c max_connections=300" \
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
