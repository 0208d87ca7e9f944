// The logins under attack, as figures (bench_logins runs them after its
// other cases):
//  - an honest client that logged in from its address before, logging in
//    again and again while 600 logins under made-up names, each from a fresh
//    address, are under way at any time: its share of logins accepted within
//    the dialog's bound, and the password checks the flood costs a second;
//  - 64 guesses of one name whose last bytes arrive together, three waves
//    with the back-off's wait between them: the password checks each wave
//    got, on the dialog's port and on the console's sign-in (serially the
//    rule allows 3, then 1 a wait);
//  - the console's sign-in guessed from 48 connections at once for a while,
//    once at one name and once under made-up names: the checks made and the
//    gateway's peak memory;
//  - the owner of an account, whose name is guessed at elsewhere, logging in
//    from her known address before and after another account has logged in
//    from 20,000 addresses;
//  - one guess a second under a new name each time from a shared address,
//    while a known user there logs in every 2 s (the dialog and the console).
#pragma once

#include <string>

namespace loginbench {

struct AttackOptions {
  double flood_seconds = 30;
  int known_addresses = 20000;
  double shared_seconds = 60;
  // One case only when set: flood, waves, console-flood, known or shared.
  std::string only;
};

void RunAttackCases(const AttackOptions& options);

}  // namespace loginbench
