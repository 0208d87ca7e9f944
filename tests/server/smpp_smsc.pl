#!/usr/bin/perl
# An SMS centre stand-in for the Kannel tests, on Net::SMPP: takes Kannel's
# bind, answers every submit_sm and then reports the message as the mode
# says. Modes: "undeliverable" (submit accepted, then a delivery receipt with
# stat:UNDELIV: Kannel reports 2), "reject" (submit_sm answered with an error
# status: Kannel reports 16). Prints "listening" when ready and one line
# "submit DESTINATION" per message it is given.
use strict;
use warnings;
use Net::SMPP;

my ($port, $mode) = @ARGV;
die "usage: smpp_smsc.pl PORT undeliverable|reject\n" unless $port && $mode;
$| = 1;

use constant CMD_BIND_TRANSCEIVER => 0x00000009;
use constant CMD_SUBMIT_SM        => 0x00000004;
use constant CMD_ENQUIRE_LINK     => 0x00000015;
use constant CMD_UNBIND           => 0x00000006;
use constant STATUS_SUBMIT_FAILED => 0x00000045;  # ESME_RSUBMITFAIL

my $listener = Net::SMPP->new_listen('127.0.0.1', port => $port, smpp_version => 0x34, async => 1)
  or die "cannot listen on $port: $!\n";
print "listening\n";

my $next_id = 1;
while (my $smsc = $listener->accept) {
  while (my $pdu = $smsc->read_pdu) {
    my $cmd = $pdu->{cmd};
    if ($cmd == CMD_BIND_TRANSCEIVER) {
      $smsc->bind_transceiver_resp(seq => $pdu->{seq}, system_id => 'standin');
    } elsif ($cmd == CMD_ENQUIRE_LINK) {
      $smsc->enquire_link_resp(seq => $pdu->{seq});
    } elsif ($cmd == CMD_UNBIND) {
      $smsc->unbind_resp(seq => $pdu->{seq});
      last;
    } elsif ($cmd == CMD_SUBMIT_SM) {
      my $to = $pdu->{destination_addr};
      print "submit $to\n";
      if ($mode eq 'reject') {
        $smsc->submit_sm_resp(seq => $pdu->{seq}, status => STATUS_SUBMIT_FAILED, message_id => '');
        next;
      }
      my $id = sprintf('%08d', $next_id++);
      $smsc->submit_sm_resp(seq => $pdu->{seq}, message_id => $id);
      $smsc->deliver_sm(source_addr => $to, destination_addr => $pdu->{source_addr},
                        esm_class => 0x04,
                        short_message => "id:$id sub:001 dlvrd:000 submit date:2612181200 "
                                         . "done date:2612181201 stat:UNDELIV err:001 text:x");
    }
    # deliver_sm_resp and anything else: nothing to do
  }
}
