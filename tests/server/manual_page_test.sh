#!/bin/sh
# The gateway's manual pages as man shows them: the Chinese texts of
# sorvane-gateway(1) (help2man in a UTF-8 locale), its reply table in lines,
# and both pages free of man's warnings. Skipped (77) where help2man did not
# make the page.
set -u
dir=$1
page=$dir/sorvane-gateway.1
conf=$dir/gateway.conf.5
[ -f "$page" ] || { echo "no $page (help2man missing?)"; exit 77; }
status=0
shown=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$page" 2>&1)
fail() { echo "FAIL: $1"; status=1; }
for line in \
  'sorvane-gateway remove-account NAME  remove an account' \
  'login   0 登入成功            1 帳號或密碼錯誤' \
  '        4 系統錯誤，請稍後再試 (too many logins waiting or failed, or the' \
  'submit  0 <message reference, a decimal number>' \
  '        2 電話號碼格式錯誤    (the number is not 9 or 10 digits)' \
  'query   0 已送達 YYYYMMDD.HHMMSS (delivery time)' \
  '        1 傳送中              2 無法送達' \
  '        255 格式錯誤          (malformed frame; the connection is closed)' \
  '0900000222   no reply ever; nothing is stored, and the connection is' \
  'gateway.conf(5)'; do
  printf '%s\n' "$shown" | grep -qF -- "$line" || fail "sorvane-gateway(1) lacks the line: $line"
done
printf '%s\n' "$shown" | grep -q '??' && fail "sorvane-gateway(1) shows '??' where a text should be"
for p in "$page" "$conf"; do
  [ -f "$p" ] || { fail "no $p"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$p" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$p: $warnings"
done
conf_shown=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$conf" 2>&1)
for key in listen data log-messages kannel-password-file RELOADING SECRETS; do
  printf '%s\n' "$conf_shown" | grep -qF -- "$key" || fail "gateway.conf(5) lacks $key"
done
[ $status -eq 0 ] && echo "manual pages ok"
exit $status
