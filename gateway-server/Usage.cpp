/*
 * Holds the program's whole help text as one compile-time constant, with no logic and no state
 * that changes at run time. The text is fixed: option defaults, limits and reply wordings are
 * typed into it by hand and not taken from the constants the code checks against, so a change to
 * one of those has to be made here as well. The header has to be included although nothing else is
 * used from it: a const pointer at namespace scope has internal linkage by default, and only the
 * earlier extern declaration makes this definition visible to other source files.
 */
#include "Usage.h"

namespace gw {

// A raw string literal, so line breaks, quotes and backslashes reach the output exactly as typed,
// and indentation added to tidy the source would show up in the help. It ends at the first closing
// parenthesis directly followed by a double quote, so that pair must not occur inside the text.
// The text starts right after the opening parenthesis, giving no blank first line, and ends with a
// newline. Some figures depend on others: the --report-timeout default of 1500 is the --validity
// default of 1440 plus 60, and the password lengths repeat bounds that admin/Accounts.cpp enforces
// and words in its own error messages.
const char* const kUsage = R"(Usage:
  sorvane-gateway [OPTIONS]            run the gateway
  sorvane-gateway add-account NAME     add an account or set its password
  sorvane-gateway remove-account NAME  remove an account
  sorvane-gateway accounts             print the account names
  sorvane-gateway add-operator [--role viewer|operator] NAME
                                       add an operator of the console or set
                                       its password (and role)
  sorvane-gateway remove-operator NAME remove an operator of the console
  sorvane-gateway operators            print the operators and their roles
  sorvane-gateway list [FILTERS]       print the stored messages, newest first
  sorvane-gateway status               messages by state, the relay queue,
                                       Kannel's last answer, the store's size
  sorvane-gateway backup FILE          copy the message store to FILE (new)
  sorvane-gateway copy-store --to URI  copy the data directory's SQLite store
                                       (messages, history, replies,
                                       accounts, operators) into an empty
                                       PostgreSQL store, for a move to
                                       --store URI
  sorvane-gateway setup-kannel ...     set up Debian's Kannel for the relay
                                       (as root; see the end)
  sorvane-gateway --help | --version

Options:
  --config FILE          read settings from FILE first (see the manual page
                         gateway.conf(5)): "key = value" lines named as the
                         long options, e.g. listen = 127.0.0.1:8000; an option
                         given on the command line wins. The administrator
                         commands take it too, for its data directory; run
                         by root with neither --config nor --data, they read
                         /etc/sorvane-gateway/gateway.conf (the packaged
                         service's) when it exists
  --data DIR             data directory (accounts file and message store);
                         default $XDG_DATA_HOME/sorvane-gateway, else
                         ~/.local/share/sorvane-gateway
  --store URI            keep the message store in a PostgreSQL database, a
                         libpq connection URI: postgresql://HOST[:PORT]/DB,
                         with ?user=NAME and other libpq settings; the
                         password comes from the file PGPASSFILE or the
                         URI's passfile= names, never from the URI itself.
                         Several gateways may share one such store, and
                         its accounts and operators: the accounts commands
                         change them there, and every gateway on it sees a
                         change within 2 s. Without it, the SQLite store
                         and the accounts files of the data directory. The
                         administrator commands take it too
  --listen ADDR:PORT     IPv4 address and port to listen on (default
                         127.0.0.1:8000); port 0 picks a free port. The
                         gateway prints "listening on ADDR:PORT" when ready.
  --simulate             simulation: nothing is sent, a message counts as
                         delivered --deliver-after seconds after it was
                         accepted; the journal and the console say so. The
                         gateway runs either this or the relay mode
                         (--kannel), one of them, never by default
  --deliver-after SECS   in simulation, a message counts as delivered this
                         long after it was accepted (default 2)
  --test-numbers         the test numbers (below) keep their test answers in
                         relay mode too, and are not sent; in simulation
                         they always do
  --slow-reply SECS      how long the slow test number waits (default 20)
  --idle-timeout SECS    close a connection that starts no request, does not
                         finish a request it began, or does not take a reply
                         for this long (default 60)
  --store-wait SECS      how long a submit or query may wait while another
                         process holds the message store locked, or while a
                         PostgreSQL store does not answer; then it is
                         answered status 4 (default 5)
  --max-connections N    connections open at once (default 256); beyond, a
                         stranger's (an address no account logged in from
                         lately) makes room for one that is none, the block
                         of strangers with the most for a stranger of
                         another /24; else the one that waited longest
                         without a request (not logged in, or its frame
                         under way over 3 s) is reset, else the newcomer is
                         closed
  --max-per-address N    connections one client address may hold; more are
                         closed at once (default a quarter of
                         --max-connections, at least 16 when that allows)
  --max-files N          set the open-file limit to N (to try running out
                         of descriptors; default: raised as connections need)
  --outbox-buffer BYTES  outbox lines held back while standard output is not
                         taken; lines beyond it are dropped and counted on
                         standard error (default 1048576)
  --sync full|off        full (default): every accepted message is on disk
                         before its reply; off is for benchmarks only
  --log-messages yes|no  yes (default): each accepted message is printed on
                         standard output; no: no line shows a message's text
                         or number (for the journal; the store is the record)
  --login-threads N      threads checking passwords (default one per core, at
                         most 4); of three or more, one client address
                         gets all but one; logins of an address that logged
                         in to the account lately go first, the others get
                         all threads but one, in turns by /24 and address
  --login-queue N        logins waiting for a check, at most; a login beyond
                         them is answered 4 系統錯誤，請稍後再試 at once
                         (default 1024)
  --login-deadline SECS  a login not checked this long after it came is
                         answered 4 系統錯誤，請稍後再試, and one that could
                         not be checked by then (from the measured check
                         time and the logins ahead) is so answered at once
                         (default 10)
  --login-backoff SECS   after 3 failed logins in a row for an account, or 10
                         from an address, logins for it are refused (4, not
                         checked) for this long, doubling with each further
                         failure up to 5 minutes (default 1, at most 300);
                         checks under way count, so logins sent together
                         get no more checks than one after another; an
                         address that logged in to the account within 30
                         days is held by neither wait, only by 3 failures
                         of that account from there

Relay mode (real messages through Kannel; the gateway starts while Kannel is
not set up or not reachable, takes messages and keeps them 傳送中 until it
is, and says at warning priority what is missing):
  --kannel URL           Kannel smsbox's sendsms URL, e.g.
                         http://127.0.0.1:13013/cgi-bin/sendsms
  --kannel-user NAME     the sendsms-user of Kannel's configuration
  --kannel-password-file FILE
                         its password: the first line of FILE, which only its
                         owner may read or write (chmod 600); while FILE is
                         missing or cannot be read, messages wait and FILE
                         is looked for again at each retry
  --sender TEXT          the sender shown to the recipient (default Sorvane)
  --dlr-listen ADDR:PORT where Kannel delivers reports (default
                         127.0.0.1:8001); port 0 picks a free port. The gateway
                         prints "delivery reports on ADDR:PORT" when ready.
  --dlr-url-base URL     the address Kannel calls back at, when not the one
                         listened on (e.g. http://192.0.2.10:8001); needed
                         with a wildcard --dlr-listen 0.0.0.0:PORT
  --replies-secret-file FILE
                         what phones send to the office's number: Kannel's
                         sms-service hands each message to the report port
                         at /reply with the secret on the first line of FILE
                         (chmod 600; setup-kannel makes it); without it no
                         reply is taken
  --replies-from ADDR[,ADDR...]
                         besides the address(es) of the --kannel URL's host
                         (looked up at start and at each reload), the
                         addresses or CIDR blocks (192.0.2.0/24) Kannel's
                         smsbox may hand over replies from (by default
                         loopback, 127.0.0.0/8 and ::1); a reply from any
                         other address gets 403 and is not stored
  --country-code CC      turn a leading 0 into +CC on the way to Kannel
                         (--country-code 886: 09xxxxxxxx -> +8869xxxxxxxx)
  --validity MINUTES     a message Kannel has not accepted this long after
                         its submit is given up (無法送達) and never sent
                         again; sent to Kannel as sendsms's validity, what is
                         left of it, so the SMS centre gives up too (default
                         1440, at most 525600)
  --report-timeout MINUTES
                         a message Kannel accepted whose final delivery
                         report has not come this long after its submit is
                         overdue: a query still shows 傳送中, but status,
                         list --overdue, /metrics (sorvane_reports_overdue),
                         the console and a warning in the journal (at most
                         once a minute) show it (default 1500, that is
                         --validity and 60 more)
  --relay-window N       sendsms requests in flight at once (default 256, at
                         most 4096; each a descriptor while it lasts); twice
                         as many more are marked sending ahead, ready to go.
                         A message marked ahead and not yet sent can still be
                         cancelled on the console
  --relay-lease SECS     on a PostgreSQL store several gateways share: how
                         long a gateway's claim on the messages it sends
                         holds unless renewed (default 30, 10 to 3600). The
                         relay renews its claims every third of it; when a
                         gateway stops, its claims go to the others once
                         their lease runs out (a message whose request may
                         have reached Kannel then goes once more)
  Every accepted message is stored first, answered, and then sent to Kannel
  from the store: texts in UTF-8, GSM 7-bit when every character has a GSM
  form, else UCS-2; long texts as one concatenated message (Kannel's
  sendsms-user needs max-messages = 3 or more). Temporary failures (no
  connection, time-out, 5xx, Kannel refusing the login with 403
  "Authorization failed") are retried, first after 2 s, then at most every
  60 s; another refusal (4xx) makes the message 無法送達. Queries show 已送達 with
  the time of Kannel's delivery report (the time it came when the report's
  is not within 10 minutes of the message's life), 無法送達 after report 2
  or 16, else 傳送中. `list` shows each message's relay state, attempts,
  latest report and Kannel's last answer. Kannel's acceptance of each message is printed as
  "relay REFERENCE accepted by Kannel (attempt N): ANSWER".

The operator's console (a web page, a JSON API under /api/ and Prometheus
metrics at /metrics; off unless --console is given):
  --console ADDR:PORT    where the console listens, e.g. 127.0.0.1:8002; port 0
                         picks a free port. The gateway prints "console on
                         URL" when ready. Plain HTTP on a loopback address
                         only; any other address needs both TLS options
  --console-tls-cert FILE
                         the console's certificate chain (PEM): HTTPS
  --console-tls-key FILE its private key (PEM), which only its owner may
                         read or write (chmod 600)
  --console-host NAME    a name the console is reached by through a proxy
                         (NAME,NAME for several); besides, it answers only
                         requests naming its own address, localhost or this
                         machine's name (a page whose name was pointed at
                         the console's address gets nothing)
  --kannel-status URL    bearerbox's status page, e.g.
                         http://127.0.0.1:13000/status.xml: the dashboard
                         also shows the state of each of Kannel's links
  --kannel-status-password-file FILE
                         the status-password of bearerbox (admin-password
                         also does): the first line of FILE (chmod 600)
  Operators sign in with the names and passwords that add-operator keeps
  (Argon2id hashes in the file operators of the data directory, apart from
  the dialog's accounts); add-operator reads the password (8 to 128 bytes)
  as add-account does. --role viewer makes one that sees everything and
  scrapes /metrics but changes nothing (retry, cancel); a new operator is an
  operator unless told, an existing one keeps its role. Each changes its own
  password in the console. Failed sign-ins are throttled and logged as
  failed logins are, and sign-ins, sign-outs and failed sign-ins are in the
  console's audit list. /metrics and /api/ also take HTTP Basic with an
  operator.

list's filters (all given must hold):
  --number NUMBER        messages to this number
  --account NAME         messages of this account
  --state STATE          傳送中, 已送達 or 無法送達 (what a query answers; also
                         in-transit, delivered, undeliverable), the relay's
                         queued, sending, accepted, refused, expired or
                         cancelled, or overdue (as --overdue)
  --overdue              messages Kannel accepted whose final report is
                         overdue (--report-timeout, from the file --config
                         names)
  --since TIME           accepted at or after TIME, local time:
                         YYYY-MM-DD or "YYYY-MM-DD HH:MM[:SS]", as list and
                         status show times
  --limit N              at most N messages
  --replies              what phones sent to the office's number instead,
                         newest first: id, time received, sender, receiver,
                         time sent, coding, the message it answers, text

The administrator commands read the store on a connection of their own and
may run while the gateway runs. backup takes SQLite's online backup (the
store as it was at one commit), checks it (integrity_check), records in it
the highest reference handed out so far, and never overwrites a file (run
by root, it makes FILE as the owner of FILE's directory, reached through no
symbolic link; a failed backup removes FILE). To restore: stop the gateway,
put the file in place of messages.db (removing messages.db-wal and
messages.db-shm, keeping messages.highest), start it.
Run by root with neither --config nor --data, an administrator command
reads /etc/sorvane-gateway/gateway.conf when that file exists, and so works
on the packaged service's data (running the gateway never does). Run by root
on a data directory another user owns, a command acts as that user, so every
file keeps its owner and mode.

copy-store --to URI copies the SQLite store of the data directory (its
messages, relay rows, attempts, reports, running totals, audit, replies,
and the accounts and operators files) into the PostgreSQL store URI names, in one
transaction: all or nothing. The store must be empty (a database nobody
stored anything in; its schema is made if missing) and no gateway may run
on the data directory (copy-store holds its running.lock meanwhile). The
new store's references go on above the highest the data directory ever
handed out. Then run the gateways with --store URI.

SIGHUP reads the configuration file again and takes what can change while
the gateway runs (log-messages, the Kannel password file, the accounts
file); a changed setting that needs a restart is named on standard error.

add-account reads the password (1 to 8 bytes in CP950) without echo from the
terminal, or as one line from standard input; the account name is 1 to 8
bytes in CP950. Only an Argon2id hash of the password is stored.

Every accepted message is printed on standard output as one line: time,
account, number, reference, text. The message store (messages.db in the
data directory, with messages.highest, the highest reference handed out)
is the record; the data directory and its files are private to the user.
Each failed login is logged on standard error: time, client address,
account; never the password.

Replies (status byte, text):
  login   0 登入成功            1 帳號或密碼錯誤
          4 系統錯誤，請稍後再試 (too many logins waiting or failed, or the
                                accounts file cannot be read; try again later)
  submit  0 <message reference, a decimal number>
          2 電話號碼格式錯誤    (the number is not 9 or 10 digits)
          3 簡訊內容錯誤        (the message is empty, over 160 bytes or not CP950)
          4 系統錯誤，請稍後再試 (the message could not be stored)
  query   0 已送達 YYYYMMDD.HHMMSS (delivery time)
          1 傳送中              2 無法送達
          3 查無此簡訊          (unknown reference, another account's, other number)
          4 系統錯誤，請稍後再試
  any     9 請先登入            (submit or query before a successful login,
                                or after the account's password changed or it
                                was removed)
          255 格式錯誤          (malformed frame; the connection is closed)

Test numbers (for submits and queries):
  (in simulation, or with --test-numbers; else numbers like any other)
  ...0000      accepted but never delivered (query: 2 無法送達)
  0900000111   the reply comes only after 20 seconds (--slow-reply)
  0900000222   no reply ever; nothing is stored, and the connection is
               closed after the idle time-out
  0900000333   the connection is closed instead of a reply; nothing is stored
)";

}  // namespace gw
