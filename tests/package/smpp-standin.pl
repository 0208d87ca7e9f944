#!/usr/bin/perl
# smpp-standin.pl PORT[,PORT...] SYSTEM_ID PASSWORD_FILE receipts|no-receipts|hold RELEASE_FILE
# An SMPP 3.4 SMS centre stand-in for Kannel's smpp driver, on Net::SMPP.
# Listens on each PORT (127.0.0.1); takes binds as a transceiver, or as a
# transmitter and a receiver apart (on one port or two),
# and refuses one whose system_id or password differ from SYSTEM_ID and the
# first line of PASSWORD_FILE (ESME_RINVSYSID / ESME_RINVPASWD), as a
# provider does. Numbers the messages it takes in decimal from 8 ("8", "9",
# "10", ...), answers each submit_sm with its id and, in mode "receipts",
# sends a delivery receipt named by that same id (deliver_sm, esm_class
# 0x04, "id:N ... stat:DELIVRD") on the connection that receives, a moment
# later; in mode "no-receipts" it never sends one; in mode "hold" it sends
# the receipt of id N once a line "N" is added to RELEASE_FILE, so that a
# test can tell which receipt came before which report. A line
# "mo FROM TO HEX" added to RELEASE_FILE (any mode with one) sends what a
# phone FROM sent to TO: a deliver_sm in UCS-2 (data_coding 8) whose
# short_message is the bytes HEX spells.
# Prints one line per event on standard output:
#   listening
#   bind transceiver|transmitter|receiver SYSTEM_ID ok|refused (password|system_id)
#   submit ID TO ton=N from=FROM ton=N TEXT   (TEXT as sent, other bytes as %XX)
#   receipt ID TO
#   mo FROM TO
# The password is never printed.
use strict;
use warnings;
use IO::Select;
use POSIX qw(strftime);
use Time::HiRes qw(time);
use Net::SMPP;

my ($ports, $system_id, $password_file, $mode, $release_file) = @ARGV;
die "usage: smpp-standin.pl PORT[,PORT...] SYSTEM_ID PASSWORD_FILE "
    . "receipts|no-receipts|hold RELEASE_FILE\n"
  unless defined $mode && ($mode eq 'receipts' || $mode eq 'no-receipts'
                           || ($mode eq 'hold' && defined $release_file));
open(my $pf, '<', $password_file) or die "cannot read $password_file: $!\n";
my $password = <$pf>;
close $pf;
$password = '' unless defined $password;
$password =~ s/[\r\n]+$//;
$| = 1;

use constant {
  CMD_BIND_RECEIVER    => 0x00000001,
  CMD_BIND_TRANSMITTER => 0x00000002,
  CMD_SUBMIT_SM        => 0x00000004,
  CMD_UNBIND           => 0x00000006,
  CMD_BIND_TRANSCEIVER => 0x00000009,
  CMD_ENQUIRE_LINK     => 0x00000015,
  ESME_RINVPASWD       => 0x0000000E,
  ESME_RINVSYSID       => 0x0000000F,
  RECEIPT_DELAY        => 0.3,  # seconds after the submit_sm_resp
};

my $select = IO::Select->new;
my %listener;   # listening socket -> 1
for my $port (split /,/, $ports) {
  my $l = Net::SMPP->new_listen('127.0.0.1', port => $port, smpp_version => 0x34, async => 1,
                                timeout => 1)
    or die "cannot listen on $port: $!\n";
  $select->add($l);
  $listener{$l} = 1;
}
my %kind;       # connection -> transceiver | transmitter | receiver (once bound)
my @pending;    # receipts due: [time, id, to, from]
my %held;       # mode hold: id -> [id, to, from], until released
my @mos;        # what phones sent, due now: [from, to, UTF-16BE bytes]
my $released_bytes = 0;  # how much of RELEASE_FILE was read
my $next_id = 8;
print "listening\n";

sub printable {
  my ($text) = @_;
  $text =~ s/([^\x21-\x7e])/sprintf('%%%02X', ord $1)/ge;
  return $text;
}

# The connection receipts go out on: a transceiver, else a receiver.
sub receiving {
  for my $c ($select->handles) {
    next if $listener{$c} || !$kind{$c};
    return $c if $kind{$c} ne 'transmitter';
  }
  return undef;
}

sub drop {
  my ($c) = @_;
  $select->remove($c);
  delete $kind{$c};
  close $c;
}

sub bind_answer {
  my ($c, $pdu, $kind) = @_;
  my $status = $pdu->{system_id} ne $system_id ? ESME_RINVSYSID
             : $pdu->{password} ne $password   ? ESME_RINVPASWD
             :                                   0;
  my $what = $status == 0 ? 'ok'
           : $status == ESME_RINVSYSID ? 'refused (system_id)' : 'refused (password)';
  print "bind $kind $pdu->{system_id} $what\n";
  my $answer = "bind_${kind}_resp";
  $c->$answer(seq => $pdu->{seq}, status => $status, system_id => 'standin');
  $kind{$c} = $kind if $status == 0;
}

# Mode hold: the receipts whose ids RELEASE_FILE names now fall due.
sub release {
  open(my $f, '<', $release_file) or return;
  seek($f, $released_bytes, 0);
  while (my $line = <$f>) {
    last unless $line =~ /\n$/;  # a line being written: read it next time
    $released_bytes += length $line;
    chomp $line;
    if ($line =~ /^mo (\S+) (\S+) ((?:[0-9a-f]{2})*)$/) {
      push @mos, [$1, $2, pack('H*', $3)];
      next;
    }
    my $receipt = delete $held{$line} or next;
    push @pending, [time, @$receipt];
  }
  close $f;
}

sub send_mos {
  while (@mos) {
    my $c = receiving() or last;
    my ($from, $to, $bytes) = @{shift @mos};
    $c->deliver_sm(source_addr => $from, destination_addr => $to, esm_class => 0x00,
                   data_coding => 0x08, short_message => $bytes);
    print "mo $from $to\n";
  }
}

sub send_receipts {
  release() if defined $release_file;
  send_mos();
  my $now = time;
  while (@pending && $pending[0][0] <= $now) {
    my $c = receiving() or last;  # kept until a receiver is bound
    my (undef, $id, $to, $from) = @{shift @pending};
    my $date = strftime('%y%m%d%H%M', localtime);
    $c->deliver_sm(source_addr => $to, destination_addr => $from, esm_class => 0x04,
                   short_message => "id:$id sub:001 dlvrd:001 submit date:$date "
                                    . "done date:$date stat:DELIVRD err:000 text:");
    print "receipt $id $to\n";
  }
}

while (1) {
  for my $c ($select->can_read(0.1)) {
    if ($listener{$c}) {
      my $new = $c->accept or next;
      $select->add($new);
      next;
    }
    my $pdu = $c->read_pdu;
    if (!$pdu) {
      drop($c);
      next;
    }
    my $cmd = $pdu->{cmd};
    if ($cmd == CMD_BIND_TRANSCEIVER) {
      bind_answer($c, $pdu, 'transceiver');
    } elsif ($cmd == CMD_BIND_TRANSMITTER) {
      bind_answer($c, $pdu, 'transmitter');
    } elsif ($cmd == CMD_BIND_RECEIVER) {
      bind_answer($c, $pdu, 'receiver');
    } elsif ($cmd == CMD_ENQUIRE_LINK) {
      $c->enquire_link_resp(seq => $pdu->{seq});
    } elsif ($cmd == CMD_UNBIND) {
      $c->unbind_resp(seq => $pdu->{seq});
      drop($c);
    } elsif ($cmd == CMD_SUBMIT_SM && $kind{$c} && $kind{$c} ne 'receiver') {
      my $id = $next_id++;
      my $to = $pdu->{destination_addr};
      print "submit $id $to ton=$pdu->{dest_addr_ton} from=$pdu->{source_addr} "
          . "ton=$pdu->{source_addr_ton} " . printable($pdu->{short_message}) . "\n";
      $c->submit_sm_resp(seq => $pdu->{seq}, message_id => "$id");
      push @pending, [time + RECEIPT_DELAY, $id, $to, $pdu->{source_addr}] if $mode eq 'receipts';
      $held{$id} = [$id, $to, $pdu->{source_addr}] if $mode eq 'hold';
    }
    # deliver_sm_resp, generic_nack and the rest: nothing to do
  }
  send_receipts();
}
