#include "console/Pages.h"

namespace gw::console {
namespace {

const char* const kHead = R"(<!DOCTYPE html>
<html lang="zh-Hant"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/static/console.css">
<link rel="icon" href="/static/icon.svg" type="image/svg+xml">
)";

const char* const kIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect width="16" height="16" rx="3" fill="#1f3a5f"/><path d="M3 5h10v6H7l-3 2v-2H3z" fill="#fff"/></svg>
)";

const char* const kDashboard = R"(<section class="cards">
<div class="card"><h2>今日</h2><table class="counts" id="today"></table></div>
<div class="card"><h2>全部</h2><table class="counts" id="all"></table></div>
<div class="card"><h2>轉送佇列</h2><table class="counts" id="queue"></table>
<p id="overdue"><a href="/messages?state=overdue" id="overdue-link">報告逾時未到：<span id="overdue-count">—</span></a>
<span id="overdue-since" class="note"></span></p></div>
<div class="card"><h2>Kannel 連線</h2><p id="link">…</p>
<table class="list" id="links" hidden><thead><tr><th>簡訊中心連線</th><th>狀態</th><th>已送出</th><th>已接收</th>
<th>失敗</th><th>排隊</th><th>每秒送出／接收</th></tr></thead><tbody id="linkrows"></tbody></table></div>
</section>
<section class="card wide"><h2>最近一小時（每分鐘）</h2><div class="chartbox"><canvas id="chart"></canvas></div>
<p id="nochart" hidden>無法載入圖表程式庫（libjs-chart.js）。</p></section>
<section class="cards">
<div class="card"><h2>傳送時間</h2><table class="counts" id="times"></table></div>
<div class="card"><h2>對話程式登入</h2><table class="counts" id="logins"></table></div>
<div class="card"><h2>閘道</h2><table class="counts" id="gateway"></table></div>
</section>
<p class="note">每 2 秒更新　<span id="updated"></span></p>
)";

const char* const kMessages = R"(<form id="search" class="card wide">
<label>電話號碼 <input name="number" inputmode="numeric" maxlength="20"></label>
<label>簡訊編號 <input name="reference" inputmode="numeric"></label>
<label>帳號 <input name="account" maxlength="64"></label>
<label>狀態 <select name="state"><option value="">全部</option><option>傳送中</option>
<option>已送達</option><option>無法送達</option>
<option value="overdue">報告逾時</option></select></label>
<label>開始時間 <input type="datetime-local" name="since"></label>
<label>結束時間 <input type="datetime-local" name="until"></label>
<button type="submit">搜尋</button> <a id="csv" href="/api/messages.csv">匯出 CSV</a>
</form>
<p id="error" class="error" hidden></p>
<table class="list"><thead><tr><th>編號</th><th>送出時間</th><th>帳號</th><th>電話號碼</th>
<th>狀態</th><th>內容</th></tr></thead><tbody id="results"></tbody></table>
<button id="more" hidden>下一頁</button>
)";

const char* const kMessage = R"(<p id="error" class="error" hidden></p>
<section class="card wide"><h2 id="title">簡訊</h2><table class="counts" id="fields"></table>
<p class="actions" id="actions" hidden><button id="retry" hidden>立即重試</button>
<span id="cancelling" hidden><input id="reason" maxlength="200" placeholder="取消原因">
<button id="cancel">取消傳送</button></span></p>
<div id="confirm" class="confirm" hidden><p id="confirmtext"></p>
<button id="confirmcancel">確定取消</button> <button id="keep">不取消</button></div>
<p id="done" class="note"></p></section>
<section class="card wide"><h2>傳送嘗試</h2><table class="list"><thead><tr><th>時間</th><th>結果</th>
<th>Kannel 的回應</th></tr></thead><tbody id="attempts"></tbody></table></section>
<section class="card wide"><h2>傳送報告</h2><table class="list"><thead><tr><th>收到時間</th><th>報告</th>
<th>報告時間</th></tr></thead><tbody id="reports"></tbody></table></section>
)";

const char* const kAudit = R"(<p id="error" class="error" hidden></p>
<table class="list"><thead><tr><th>時間</th><th>操作員</th><th>動作</th><th>簡訊編號</th><th>說明</th></tr>
</thead><tbody id="audit"></tbody></table>
)";

const char* const kPassword = R"(<form id="passwordform" class="card wide">
<p><label>目前的密碼 <input type="password" name="current" autocomplete="current-password" maxlength="128" required></label></p>
<p><label>新密碼 <input type="password" name="password" autocomplete="new-password" minlength="8" maxlength="128" required></label></p>
<p><label>再輸入一次新密碼 <input type="password" name="again" autocomplete="new-password" maxlength="128" required></label></p>
<p class="note">密碼為 8 到 128 位元組（一個中文字算 3 位元組）。</p>
<button type="submit" id="setpassword">變更密碼</button></form>
<p id="error" class="error" hidden></p><p id="done" class="note"></p>
)";

const char* Body(const std::string& page) {
  if (page == "dashboard") return kDashboard;
  if (page == "messages") return kMessages;
  if (page == "message") return kMessage;
  if (page == "password") return kPassword;
  return kAudit;
}

const char* Title(const std::string& page) {
  if (page == "dashboard") return "儀表板";
  if (page == "messages") return "簡訊查詢";
  if (page == "message") return "簡訊內容";
  if (page == "password") return "變更密碼";
  return "操作紀錄";
}

const char* const kCss =
    R"(body{font-family:"AR PL UMing TW","Noto Sans CJK TC",sans-serif;margin:0;background:#f4f5f7;color:#222}
header{background:#1f3a5f;color:#fff;display:flex;align-items:center;gap:1.5em;padding:.6em 1.2em}
header a{color:#fff;text-decoration:none}header a.on{text-decoration:underline}
header .end{margin-left:auto}header .who{opacity:.8}
main{padding:1em 1.2em}h1{font-size:1.3em}
.cards{display:flex;flex-wrap:wrap;gap:1em;margin-bottom:1em}
.card{background:#fff;border-radius:6px;padding:.8em 1.1em;box-shadow:0 1px 3px #0002;min-width:14em}
.wide{margin-bottom:1em}.card h2{font-size:1em;margin:.2em 0 .6em}
table.counts td{padding:.15em .8em .15em 0}table.counts td.n{text-align:right;font-weight:bold}
table.list{border-collapse:collapse;background:#fff;width:100%}
table.list th,table.list td{border-bottom:1px solid #ddd;padding:.35em .6em;text-align:left}
table.list td.n{text-align:right}
.error{color:#b00020;font-weight:bold}.note{color:#666}.up{color:#17803d}.down{color:#b00020}
form label{margin-right:1em;display:inline-block;margin-bottom:.4em}
.confirm{border:1px solid #b00020;border-radius:6px;padding:.4em .8em;margin:.5em 0;background:#fff5f5}
.login{max-width:22em;margin:4em auto}.login label{display:block;margin:.6em 0}
.banner{background:#b00020;color:#fff;font-weight:bold;text-align:center;margin:0;padding:.5em}
body{word-break:keep-all;overflow-wrap:break-word}
header{flex-wrap:wrap;row-gap:.4em}
header a,header strong,header .who,h1,h2,th,label,button,summary,td.state,table.counts td:first-child{white-space:nowrap}
.free,details{word-break:normal;overflow-wrap:anywhere}
.chartbox{position:relative;height:20em}
@media (max-width:640px){
main{padding:.6em}header{gap:.4em 1em;padding:.5em .8em}header form{margin-left:0}
.cards{display:block}.card{min-width:0;margin-bottom:.8em;padding:.6em .7em}.chartbox{height:16em}
form label{display:block}
table.list thead{display:none}
table.list,table.list tbody,table.list tr,table.list td{display:block}
table.list tr{border-bottom:1px solid #ccc;padding:.4em 0}
table.list td,table.list td.n{border:0;padding:.1em .4em;text-align:left}
table.list td[data-label]::before{content:attr(data-label);color:#666;display:inline-block;min-width:5.5em;white-space:nowrap}
}
)";

const char* const kJs = R"JS('use strict';
(function () {
  // The session's token lives in this origin's session storage only: no
  // cookie carries it to another port, and none planted there counts.
  const SESSION = 'sorvane-console-session';
  const page = document.body.dataset.page;
  const token = sessionStorage.getItem(SESSION);
  const $ = (id) => document.getElementById(id);
  const fmt = (ms) => ms ? new Date(ms).toLocaleString('zh-TW', {hour12: false}) : '—';
  const secs = (ms) => (ms / 1000).toFixed(1) + ' 秒';
  function cell(tr, text) { const td = document.createElement('td'); td.textContent = text; tr.appendChild(td); return td; }
  // A sentence in Chinese, with the English it was made of kept beside it.
  function said(td, text, raw) {
    td.textContent = text || '—';
    if (!raw || raw === text) return td;
    const d = document.createElement('details'), s = document.createElement('summary');
    s.textContent = '原文'; d.append(s, raw); d.title = raw; td.append(' ', d);
    return td;
  }
  // [label, value, class] rows; a value [text, raw] is a sentence with its English.
  function rows(table, pairs) {
    table.replaceChildren();
    for (const [k, v, extra] of pairs) {
      const tr = document.createElement('tr'); cell(tr, k);
      const td = Array.isArray(v) ? said(cell(tr, ''), v[0], v[1]) : cell(tr, String(v));
      td.className = extra ? 'n ' + extra : 'n'; table.appendChild(tr);
    }
  }
  // Each cell named by its column's heading, for the narrow screen's cards.
  function labelCells(body) {
    const heads = Array.from(body.closest('table').querySelectorAll('thead th'), (th) => th.textContent);
    for (const tr of body.rows) Array.from(tr.cells).forEach((td, i) => { if (heads[i]) td.dataset.label = heads[i]; });
  }
  function showError(text) { const e = $('error'); if (e) { e.textContent = text; e.hidden = !text; } }
  function toLogin() { sessionStorage.removeItem(SESSION); location.replace('/login'); }
  async function api(path, options) {
    const o = Object.assign({credentials: 'omit'}, options || {});
    o.headers = Object.assign({'Authorization': 'Bearer ' + token}, o.headers || {});
    const r = await fetch(path, o);
    if (r.status === 401) { toLogin(); throw new Error('請先登入'); }
    const body = await r.json();
    if (!r.ok) throw new Error(body.error || ('HTTP ' + r.status));
    return body;
  }
  function post(path, fields) {
    return api(path, {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                      body: new URLSearchParams(fields || {}).toString()});
  }

  if (page === 'login') {
    const form = $('signin-form');
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      try {
        const r = await fetch('/api/login', {method: 'POST', credentials: 'omit',
          headers: {'X-CSRF-Token': '1', 'Content-Type': 'application/x-www-form-urlencoded'},
          body: new URLSearchParams(new FormData(form)).toString()});
        const body = await r.json();
        if (!r.ok) throw new Error(body.error || ('HTTP ' + r.status));
        sessionStorage.setItem(SESSION, body.token);
        location.replace('/dashboard');
      } catch (err) { showError(err.message); }
    });
    return;
  }
  if (!token) { toLogin(); return; }
  api('/api/session').then((s) => { document.querySelector('header .who').textContent = s.operator; }, () => {});
  $('signout').addEventListener('click', () => { post('/api/logout').finally(toLogin); });

  let chart = null;
  function drawChart(minutes) {
    if (typeof Chart === 'undefined') { $('nochart').hidden = false; return; }
    const labels = minutes.map((m) => new Date(m.minute_ms).toLocaleTimeString('zh-TW', {hour12: false, hour: '2-digit', minute: '2-digit'}));
    // Straight lines between the minutes (no curve overshoots a count), and
    // a dash and a point shape of each series' own, so that one lying on
    // another is still told apart.
    const series = [['已接收', 'accepted', '#1f77b4', [], 'circle', 4], ['已交給 Kannel', 'handed', '#ff7f0e', [7, 4], 'rect', 2],
                    ['已送達', 'delivered', '#2ca02c', [2, 3], 'triangle', 2], ['無法送達', 'failed', '#d62728', [9, 3, 2, 3], 'crossRot', 2]];
    // The widest line lies beneath the others (a higher order is drawn first).
    const datasets = series.map(([label, key, color, dash, point, width], i) => ({label, data: minutes.map((m) => m[key]),
      borderColor: color, backgroundColor: color, borderDash: dash, borderWidth: width, pointStyle: point, pointRadius: 2,
      tension: 0, order: series.length - i}));
    if (!chart) {
      chart = new Chart($('chart'), {type: 'line', data: {labels, datasets}, options: {animation: false, maintainAspectRatio: false,
        plugins: {legend: {position: 'bottom', labels: {usePointStyle: true, padding: 14, sort: (a, b) => a.datasetIndex - b.datasetIndex}}},
        scales: {x: {ticks: {maxRotation: 0, autoSkipPadding: 12}}, y: {beginAtZero: true, ticks: {precision: 0}}}}});
      document.body.dataset.chart = 'drawn';
    } else {
      chart.data.labels = labels;
      chart.data.datasets.forEach((d, i) => { d.data = datasets[i].data; });
      chart.update();
    }
  }
  function counts(c) { return [['已送達', c['已送達']], ['傳送中', c['傳送中']], ['無法送達', c['無法送達']]]; }
  function percentiles(label, p) {
    return p.count ? [[label + ' 中位數', secs(p.p50_ms)], [label + ' 90%', secs(p.p90_ms)], [label + ' 99%', secs(p.p99_ms)]]
                   : [[label, '尚無資料']];
  }
  function showLink(k) {
    const link = $('link');
    if (!k.relay) { link.textContent = '模擬模式（未轉送至 Kannel）'; link.className = ''; }
    else if (k.link_up) { link.textContent = '正常　最後回應 ' + fmt(k.last_answer_ms); link.className = 'up'; }
    else { said(link, '重試中，自 ' + fmt(k.retrying_since_ms) + '：' + k.last_error_text, k.last_error); link.className = 'down'; }
    const shown = (v) => v === null || v === undefined ? '—' : String(v);
    const rate = (v) => v === null || v === undefined ? '—' : v.toFixed(2);
    const list = $('linkrows'); list.replaceChildren(); $('links').hidden = !k.links;
    for (const l of (k.links || [])) {
      const tr = document.createElement('tr'); cell(tr, l.id); said(cell(tr, ''), l.status_name, l.status).className = l.up ? 'up' : 'down';
      for (const v of [l.sent, l.received, l.failed, l.queued]) cell(tr, shown(v)).className = 'n';
      cell(tr, rate(l.outbound_per_s) + '／' + rate(l.inbound_per_s)).className = 'n';
      list.appendChild(tr);
    }
    labelCells(list);
  }
  async function dashboard() {
    try {
      const d = await api('/api/dashboard');
      rows($('today'), counts(d.today));
      rows($('all'), counts(d.all));
      rows($('queue'), [['等待中', d.queue.waiting], ['重試中', d.queue.retrying], ['最舊', d.queue.oldest_age_ms ? secs(d.queue.oldest_age_ms) : '—']]);
      $('overdue-count').textContent = String(d.reports.overdue);
      $('overdue').className = d.reports.overdue ? 'down' : '';
      $('overdue-since').textContent = d.reports.overdue ? '自 ' + fmt(d.reports.overdue_since_ms) : '';
      showLink(d.kannel);
      drawChart(d.minutes);
      rows($('times'), percentiles('至 Kannel 接受', d.to_kannel).concat(percentiles('至傳送報告', d.to_report)));
      rows($('logins'), [['成功', d.logins.accepted], ['失敗', d.logins.refused], ['被限制', d.logins.throttled],
                         ['等待檢查', d.logins.waiting], ['限制中的位址', d.logins.addresses_waiting]]);
      const up = Math.floor((d.now_ms - d.started_ms) / 1000);
      rows($('gateway'), [['版本', d.version], ['已執行', Math.floor(up / 3600) + ' 時 ' + Math.floor(up % 3600 / 60) + ' 分 ' + (up % 60) + ' 秒'], ['連線數', d.connections]]);
      $('updated').textContent = '更新於 ' + fmt(d.now_ms);
      document.body.dataset.accepted = String(d.all['已送達'] + d.all['傳送中'] + d.all['無法送達']);
    } catch (e) { $('updated').textContent = e.message; }
  }

  function messageRow(m) {
    const tr = document.createElement('tr');
    const a = document.createElement('a'); a.href = '/messages/' + m.reference; a.textContent = m.reference;
    const td = document.createElement('td'); td.appendChild(a); tr.appendChild(td);
    cell(tr, fmt(m.submitted_ms)); cell(tr, m.account); cell(tr, m.number); cell(tr, m.state).className = 'state';
    cell(tr, m.text).className = 'free';
    return tr;
  }
  // The search is the address's query: a bookmark, a reload, back and
  // forward all show the same search; the form only shows and edits it.
  function formQuery() {
    const q = new URLSearchParams();
    for (const [k, v] of new FormData($('search'))) if (v) q.set(k, v);
    return q;
  }
  function showQuery(q) {
    for (const field of $('search').elements) {
      if (field.name) field.value = q.get(field.name) || '';
    }
    $('csv').href = '/api/messages.csv' + (q.toString() ? '?' + q.toString() : '');
  }
  // A plain link would carry no session: the export is fetched with the
  // token and its body handed to the browser as a file.
  async function exportCsv(e) {
    e.preventDefault();
    try {
      const r = await fetch($('csv').href,
                            {credentials: 'omit', headers: {'Authorization': 'Bearer ' + token}});
      if (r.status === 401) { toLogin(); return; }
      if (!r.ok) throw new Error((await r.json()).error || ('HTTP ' + r.status));
      const url = URL.createObjectURL(await r.blob());
      const a = document.createElement('a'); a.href = url; a.download = 'messages.csv';
      document.body.appendChild(a); a.click(); a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      showError('');
    } catch (err) { showError('匯出 CSV：' + err.message); }
  }
  function searchFromAddress() {
    showQuery(new URLSearchParams(location.search));
    search(false);
  }
  function searchFromForm() {
    const q = formQuery().toString();
    const address = '/messages' + (q ? '?' + q : '');
    if (address !== location.pathname + location.search) history.pushState(null, '', address);
    searchFromAddress();
  }
  let before = null, searches = 0;
  async function search(more) {
    const q = new URLSearchParams(location.search);
    if (more && before) q.set('before', before);
    try {
      const p = await api('/api/messages?' + q.toString());
      showError('');
      if (!more) $('results').replaceChildren();
      p.messages.forEach((m) => $('results').appendChild(messageRow(m)));
      labelCells($('results'));
      before = p.next_before; $('more').hidden = before === null;
    } catch (e) {
      showError(e.message);
      $('results').replaceChildren(); before = null; $('more').hidden = true;  // an error leaves no old rows
    }
    document.body.dataset.searches = String(++searches);  // answered, for whoever waits on it
  }

  const reference = page === 'message' ? location.pathname.split('/').pop() : '';
  async function message() {
    try {
      const s = await api('/api/messages/' + reference);
      const m = s.message;
      $('title').textContent = '簡訊 ' + m.reference;
      rows($('fields'), [['狀態', m.state + (m.delivered_ms ? ' ' + fmt(m.delivered_ms) : '')], ['帳號', m.account], ['電話號碼', m.number],
        ['送出時間', fmt(m.submitted_ms)], ['內容', m.text, 'free'], ['轉送狀態', m.relayed ? m.relay_state_name : '—'], ['嘗試次數', m.attempts],
        ['下次嘗試', m.next_ms ? fmt(m.next_ms) : '—'], ['最後回應', [m.answer_text, m.answer]]]);
      showActions(m);
      const at = $('attempts'); at.replaceChildren();
      s.attempts.forEach((a) => { const tr = document.createElement('tr'); cell(tr, fmt(a.at_ms)); cell(tr, a.verdict_name); said(cell(tr, ''), a.answer_text, a.answer); at.appendChild(tr); });
      labelCells(at);
      const rp = $('reports'); rp.replaceChildren();
      s.reports.forEach((r) => { const tr = document.createElement('tr'); cell(tr, fmt(r.at_ms)); cell(tr, r.kind_name); cell(tr, fmt(r.time_ms)); rp.appendChild(tr); });
      labelCells(rp);
    } catch (e) { showError(e.message); }
  }
  // Only the actions the store would take now are offered.
  function showActions(m) {
    $('retry').hidden = !m.can_retry;
    $('cancelling').hidden = !m.can_cancel;
    $('actions').hidden = !m.can_retry && !m.can_cancel;
    if (!m.can_cancel) $('confirm').hidden = true;
  }
  // A cancel is never undone: it is asked once more, with the reason.
  function askCancel() {
    const reason = $('reason').value.trim();
    if (!reason) { showError('取消原因：請填寫取消原因'); $('reason').focus(); return; }
    showError('');
    $('confirmtext').textContent = '確定取消傳送簡訊 ' + reference + '？取消後不再傳送。原因：「' + reason + '」';
    $('confirm').hidden = false;
    $('keep').focus();
  }
  async function act(action, fields, done) {
    try { await post('/api/messages/' + reference + '/' + action, fields); $('done').textContent = done; showError(''); message(); }
    catch (e) { showError(e.message); }
  }

  function auditRow(e) {
    const tr = document.createElement('tr');
    cell(tr, fmt(e.at_ms)); cell(tr, e.operator); cell(tr, e.action_name);
    const ref = cell(tr, '');
    if (e.reference > 0) {
      const a = document.createElement('a'); a.href = '/messages/' + e.reference; a.textContent = e.reference; ref.appendChild(a);
    }
    said(cell(tr, ''), e.detail_text, e.detail).className = 'free';
    return tr;
  }
  // The server checks the same; told here before the current password is spent.
  async function changePassword(e) {
    e.preventDefault();
    const f = new FormData($('passwordform'));
    const fresh = f.get('password'), bytes = new TextEncoder().encode(fresh).length;
    $('done').textContent = '';
    if (bytes < 8 || bytes > 128) { showError('新密碼：須為 8 到 128 位元組'); return; }
    if (fresh !== f.get('again')) { showError('再輸入一次新密碼：與新密碼不同'); return; }
    try {
      await post('/api/password', {current: f.get('current'), password: fresh, again: f.get('again')});
      showError(''); $('passwordform').reset(); $('done').textContent = '密碼已變更，下次登入請用新密碼';
    } catch (err) { showError(err.message); }
  }
  async function audit() {
    try {
      const a = await api('/api/audit');
      const body = $('audit'); body.replaceChildren();
      a.audit.forEach((e) => body.appendChild(auditRow(e)));
      labelCells(body);
    } catch (e) { showError(e.message); }
  }

  if (page === 'dashboard') { dashboard(); setInterval(dashboard, 2000); }
  if (page === 'messages') {
    $('search').addEventListener('submit', (e) => { e.preventDefault(); searchFromForm(); });
    $('more').addEventListener('click', () => search(true));
    $('csv').addEventListener('click', exportCsv);
    window.addEventListener('popstate', searchFromAddress);
    searchFromAddress();
  }
  if (page === 'message') {
    $('retry').addEventListener('click', () => act('retry', {}, '已排定立即重試'));
    $('cancel').addEventListener('click', askCancel);
    $('keep').addEventListener('click', () => { $('confirm').hidden = true; });
    $('confirmcancel').addEventListener('click', () => {
      $('confirm').hidden = true;
      act('cancel', {reason: $('reason').value.trim()}, '已取消傳送');
    });
    message();
  }
  if (page === 'audit') audit();
  if (page === 'password') $('passwordform').addEventListener('submit', changePassword);
})();
)JS";

}  // namespace

std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Without the script the form still posts (never a GET, which would put the
// password in the address), and the sign-in refuses it for want of the
// script's header.
std::string LoginPage() {
  return std::string(kHead) +
         "<title>登入 — Sorvane 閘道主控台</title>\n"
         "<script src=\"/static/console.js\" defer></script></head>\n"
         "<body data-page=\"login\"><main class=\"login card\"><h1>Sorvane 閘道主控台</h1>\n"
         "<p class=\"error\" id=\"error\" hidden></p>\n"
         "<form id=\"signin-form\" method=\"post\" action=\"/api/login\">\n"
         "<label>操作員 <input name=\"name\" autocomplete=\"username\" maxlength=\"64\" required "
         "autofocus></label>\n"
         "<label>密碼 <input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
         "maxlength=\"128\" required></label>\n<button type=\"submit\" "
         "id=\"signin\">登入</button></form>\n"
         "</main></body></html>\n";
}

std::string ShellPage(const std::string& page) {
  auto nav = [&page](const char* href, const char* name, const char* label) {
    std::string on = page == name ? " class=\"on\"" : "";
    return std::string("<a href=\"") + href + "\"" + on + ">" + label + "</a>";
  };
  return std::string(kHead) + "<title>" + Title(page) +
         " — Sorvane 閘道主控台</title>\n<script src=\"/static/chart.min.js\" defer></script>\n"
         "<script src=\"/static/console.js\" defer></script></head>\n<body data-page=\"" +
         EscapeHtml(page) + "\">\n<header><strong>Sorvane 閘道</strong>" +
         nav("/dashboard", "dashboard", "儀表板") + nav("/messages", "messages", "簡訊查詢") +
         nav("/audit", "audit", "操作紀錄") + nav("/password", "password", "變更密碼") +
         "<span class=\"end\"><span class=\"who\"></span> <button type=\"button\" "
         "id=\"signout\">登出"
         "</button></span></header>\n<main><h1>" +
         Title(page) + "</h1>\n" + Body(page) + "</main></body></html>\n";
}

std::string ErrorPage(const std::string& message) {
  return std::string(kHead) +
         "<title>錯誤 — Sorvane 閘道主控台</title></head>\n<body data-page=\"error\">"
         "<main><h1>錯誤</h1><p class=\"error\" id=\"error\">" +
         EscapeHtml(message) +
         "</p><p><a href=\"/dashboard\">回到儀表板</a></p></main></body></html>\n";
}

void AddBanner(std::string& html, const std::string& text) {
  auto body = html.find("<body");
  auto end = body == std::string::npos ? std::string::npos : html.find('>', body);
  if (end == std::string::npos) return;
  html.insert(end + 1,
              "\n<p class=\"banner\" id=\"banner\" role=\"alert\">" + EscapeHtml(text) + "</p>");
}

const std::string& ConsoleCss() {
  static const std::string css = kCss;
  return css;
}

const std::string& ConsoleIcon() {
  static const std::string icon = kIcon;
  return icon;
}

const std::string& ConsoleJs() {
  static const std::string js = kJs;
  return js;
}

}  // namespace gw::console
